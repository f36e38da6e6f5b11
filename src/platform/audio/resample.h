// Load-time resampling through speexdsp, so that the mixer only ever reads
// data that is already at the output rate.
#pragma once

#include <cstdint>
#include <vector>

namespace ct::audio {

// Resamples interleaved float audio (`frames` frames of `channels` values)
// from inRate to outRate. The result holds round(frames * outRate / inRate)
// frames, aligned with the input (the filter's delay is removed).
std::vector<float> Resample(const float* in, int64_t frames, int channels, int inRate, int outRate);

}  // namespace ct::audio
