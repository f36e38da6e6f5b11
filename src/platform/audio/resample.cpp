// Load-time resampling (see resample.h). Depends on speexdsp.
#include "platform/audio/resample.h"

#include <speex/speex_resampler.h>

#include <algorithm>

namespace ct::audio {
namespace {

// Voices are resampled once, at load. Quality 6 takes about 0.1 s for a
// half-minute voice; 8 takes twice that and 10 four times, with no audible
// gain on speech.
constexpr int kQuality = 6;

}  // namespace

std::vector<float> Resample(const float* in, int64_t frames, int channels, int inRate,
                            int outRate) {
  if (frames <= 0 || channels <= 0 || inRate <= 0 || outRate <= 0) {
    return {};
  }
  const size_t width = static_cast<size_t>(channels);
  if (inRate == outRate) {
    return std::vector<float>(in, in + static_cast<size_t>(frames) * width);
  }
  const int64_t outFrames =
      (frames * static_cast<int64_t>(outRate) + inRate / 2) / static_cast<int64_t>(inRate);
  std::vector<float> out(static_cast<size_t>(outFrames) * width, 0.0f);

  int err = 0;
  SpeexResamplerState* state =
      speex_resampler_init(static_cast<spx_uint32_t>(channels), static_cast<spx_uint32_t>(inRate),
                           static_cast<spx_uint32_t>(outRate), kQuality, &err);
  if (state == nullptr) {
    return out;  // silence of the right length rather than nothing
  }
  speex_resampler_skip_zeros(state);

  int64_t done = 0;
  int64_t consumed = 0;
  // After the input, zeros flush the filter's tail out.
  const int64_t flush = speex_resampler_get_input_latency(state) + 16;
  std::vector<float> zeros(static_cast<size_t>(flush) * width, 0.0f);
  int64_t zerosLeft = flush;
  constexpr int64_t kChunk = 1 << 14;
  while (done < outFrames) {
    const float* src;
    int64_t available;
    if (consumed < frames) {
      src = in + static_cast<size_t>(consumed) * width;
      available = std::min(kChunk, frames - consumed);
    } else if (zerosLeft > 0) {
      src = zeros.data();
      available = zerosLeft;
    } else {
      break;
    }
    spx_uint32_t inLen = static_cast<spx_uint32_t>(available);
    spx_uint32_t outLen = static_cast<spx_uint32_t>(std::min(kChunk, outFrames - done));
    speex_resampler_process_interleaved_float(state, src, &inLen, out.data() + done * width,
                                              &outLen);
    if (consumed < frames) {
      consumed += inLen;
    } else {
      zerosLeft -= inLen;
    }
    done += outLen;
    if (inLen == 0 && outLen == 0) {
      break;
    }
  }
  speex_resampler_destroy(state);
  return out;
}

}  // namespace ct::audio
