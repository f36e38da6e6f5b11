// Resampling through speexdsp, so that the mixer only ever reads data that is
// already at the output rate.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

struct SpeexResamplerState_;  // speexdsp's, kept out of this header

namespace ct::audio {

// Frames that `frames` input frames become: round(frames * outRate / inRate).
int64_t ResampledFrames(int64_t frames, int inRate, int outRate);

// One resampling, done piece by piece: interleaved float audio (`frames`
// frames of `channels` values) from inRate to outRate into `out`, which holds
// ResampledFrames() frames and is aligned with the input (the filter's delay
// is removed). `in` and `out` must outlive the job. Never allocates after
// construction.
class ResampleJob {
 public:
  ResampleJob(const float* in, int64_t frames, int channels, int inRate, int outRate, float* out);
  ~ResampleJob();
  ResampleJob(const ResampleJob&) = delete;
  ResampleJob& operator=(const ResampleJob&) = delete;

  // Resamples until at least `frames` output frames are final, or all are;
  // returns how many are. What the filter cannot deliver stays silent.
  int64_t RunUntil(int64_t frames);
  int64_t Done() const { return done_; }
  int64_t Total() const { return outFrames_; }

 private:
  const float* in_;
  int64_t frames_;
  size_t width_;
  float* out_;
  int64_t outFrames_;
  SpeexResamplerState_* state_ = nullptr;
  std::vector<float> zeros_;
  int64_t zerosLeft_ = 0;
  int64_t consumed_ = 0;
  int64_t done_ = 0;
  bool copy_ = false;  // equal rates: a plain copy
};

// Resamples interleaved float audio (`frames` frames of `channels` values)
// from inRate to outRate into `out`, which holds ResampledFrames() frames and
// is aligned with the input (the filter's delay is removed). After each piece
// `published(done)` is told how many leading frames of `out` are final. Stops
// early once `cancel` (if given) is set.
void ResampleInto(const float* in, int64_t frames, int channels, int inRate, int outRate,
                  float* out, const std::function<void(int64_t)>& published,
                  const std::atomic<bool>* cancel = nullptr);

// The same, all at once.
std::vector<float> Resample(const float* in, int64_t frames, int channels, int inRate, int outRate);

// The same for audio handed over piece by piece (a voice brought down to the
// output rate while it is decoded, so that it is never held at its own rate).
// The output is aligned with the input like ResampleInto's and, after
// Finish(), holds ResampledFrames(all input) frames.
class StreamResampler {
 public:
  StreamResampler(int channels, int inRate, int outRate);
  ~StreamResampler();
  StreamResampler(const StreamResampler&) = delete;
  StreamResampler& operator=(const StreamResampler&) = delete;

  // Appends what `frames` more input frames give to *out.
  void Feed(const float* in, int64_t frames, std::vector<float>* out);
  // Flushes the filter's tail into *out and trims it to its final length.
  void Finish(std::vector<float>* out);

 private:
  // Appends at most until *out holds `limit` values.
  void Run(const float* in, int64_t frames, std::vector<float>* out, size_t limit);

  SpeexResamplerState_* state_ = nullptr;
  int channels_;
  int inRate_;
  int outRate_;
  int64_t fed_ = 0;
  std::vector<float> piece_;
};

}  // namespace ct::audio
