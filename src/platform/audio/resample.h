// Resampling through speexdsp, so that the mixer only ever reads data that is
// already at the output rate.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

namespace ct::audio {

// Frames that `frames` input frames become: round(frames * outRate / inRate).
int64_t ResampledFrames(int64_t frames, int inRate, int outRate);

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
