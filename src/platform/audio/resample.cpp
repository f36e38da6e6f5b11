// Load-time resampling (see resample.h). Depends on speexdsp.
#include "platform/audio/resample.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <cstdint>

namespace ct::audio {
namespace {

// Voices are resampled once, at load. Quality 6 takes about 0.1 s for a
// half-minute voice; 8 takes twice that and 10 four times, with no audible
// gain on speech.
constexpr int kQuality = 6;

}  // namespace

int64_t ResampledFrames(int64_t frames, int inRate, int outRate) {
  if (frames <= 0 || inRate <= 0 || outRate <= 0) {
    return 0;
  }
  return (frames * static_cast<int64_t>(outRate) + inRate / 2) / static_cast<int64_t>(inRate);
}

void ResampleInto(const float* in, int64_t frames, int channels, int inRate, int outRate,
                  float* out, const std::function<void(int64_t)>& published,
                  const std::atomic<bool>* cancel) {
  const int64_t outFrames = ResampledFrames(frames, inRate, outRate);
  if (outFrames <= 0 || channels <= 0) {
    return;
  }
  const size_t width = static_cast<size_t>(channels);
  if (inRate == outRate) {
    std::copy(in, in + static_cast<size_t>(frames) * width, out);
    published(outFrames);
    return;
  }
  int err = 0;
  SpeexResamplerState* state =
      speex_resampler_init(static_cast<spx_uint32_t>(channels), static_cast<spx_uint32_t>(inRate),
                           static_cast<spx_uint32_t>(outRate), kQuality, &err);
  if (state == nullptr) {
    published(outFrames);  // silence of the right length rather than nothing
    return;
  }
  speex_resampler_skip_zeros(state);

  int64_t done = 0;
  int64_t consumed = 0;
  // After the input, zeros flush the filter's tail out.
  const int64_t flush = speex_resampler_get_input_latency(state) + 16;
  std::vector<float> zeros(static_cast<size_t>(flush) * width, 0.0f);
  int64_t zerosLeft = flush;
  // Small pieces, so that a voice can start as soon as its first ones are done.
  constexpr int64_t kChunk = 1 << 12;
  while (done < outFrames) {
    if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
      break;
    }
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
    speex_resampler_process_interleaved_float(state, src, &inLen, out + done * width, &outLen);
    if (consumed < frames) {
      consumed += inLen;
    } else {
      zerosLeft -= inLen;
    }
    done += outLen;
    if (inLen == 0 && outLen == 0) {
      break;
    }
    published(done);
  }
  speex_resampler_destroy(state);
  // Whatever the filter could not deliver stays silent; the length is final.
  published(outFrames);
}

std::vector<float> Resample(const float* in, int64_t frames, int channels, int inRate,
                            int outRate) {
  if (frames <= 0 || channels <= 0 || inRate <= 0 || outRate <= 0) {
    return {};
  }
  std::vector<float> out(
      static_cast<size_t>(ResampledFrames(frames, inRate, outRate)) * static_cast<size_t>(channels),
      0.0f);
  ResampleInto(in, frames, channels, inRate, outRate, out.data(), [](int64_t) {});
  return out;
}

StreamResampler::StreamResampler(int channels, int inRate, int outRate)
    : channels_(channels), inRate_(inRate), outRate_(outRate) {
  int err = 0;
  state_ =
      speex_resampler_init(static_cast<spx_uint32_t>(channels), static_cast<spx_uint32_t>(inRate),
                           static_cast<spx_uint32_t>(outRate), kQuality, &err);
  if (state_ != nullptr) {
    speex_resampler_skip_zeros(state_);
  }
}

StreamResampler::~StreamResampler() {
  if (state_ != nullptr) {
    speex_resampler_destroy(state_);
  }
}

void StreamResampler::Run(const float* in, int64_t frames, std::vector<float>* out, size_t limit) {
  const size_t width = static_cast<size_t>(channels_);
  constexpr int64_t kChunk = 1 << 12;
  // Room for what one chunk of input gives, with a margin for the filter.
  const int64_t room = kChunk * outRate_ / inRate_ + 64;
  piece_.resize(static_cast<size_t>(room) * width);
  while (frames > 0) {
    spx_uint32_t inLen = static_cast<spx_uint32_t>(std::min(kChunk, frames));
    spx_uint32_t outLen = static_cast<spx_uint32_t>(room);
    speex_resampler_process_interleaved_float(state_, in, &inLen, piece_.data(), &outLen);
    // Never past the final length: growing the result for frames that are
    // then cut off would copy all of it.
    const size_t take = std::min<size_t>(outLen * width, limit - std::min(limit, out->size()));
    out->insert(out->end(), piece_.begin(), piece_.begin() + static_cast<ptrdiff_t>(take));
    if (inLen == 0 && outLen == 0) {
      break;
    }
    in += static_cast<size_t>(inLen) * width;
    frames -= inLen;
  }
}

void StreamResampler::Feed(const float* in, int64_t frames, std::vector<float>* out) {
  if (frames <= 0) {
    return;
  }
  fed_ += frames;
  if (state_ != nullptr) {
    Run(in, frames, out, SIZE_MAX);
  }
}

void StreamResampler::Finish(std::vector<float>* out) {
  const size_t width = static_cast<size_t>(channels_);
  const size_t length = static_cast<size_t>(ResampledFrames(fed_, inRate_, outRate_)) * width;
  if (state_ != nullptr && fed_ > 0) {
    // Zeros push the filter's tail out.
    const int64_t flush = speex_resampler_get_input_latency(state_) + 16;
    const std::vector<float> zeros(static_cast<size_t>(flush) * width, 0.0f);
    Run(zeros.data(), flush, out, length);
  }
  // Whatever the filter could not deliver stays silent; the length is final.
  out->resize(length, 0.0f);
}

}  // namespace ct::audio
