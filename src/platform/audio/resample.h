// Resampling through speexdsp, so that the mixer only ever reads data that is
// already at the output rate.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

struct SpeexResamplerState_;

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

}  // namespace ct::audio
