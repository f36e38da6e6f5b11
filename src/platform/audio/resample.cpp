// Load-time resampling (see resample.h). Depends on speexdsp.
#include "platform/audio/resample.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <cstdint>

namespace ct::audio {
namespace {

// Small pieces, so that a voice can start as soon as its first ones are done.
constexpr int64_t kChunk = 1 << 12;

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

ResampleJob::ResampleJob(const float* in, int64_t frames, int channels, int inRate, int outRate,
                         float* out)
    : in_(in),
      frames_(frames),
      width_(static_cast<size_t>(std::max(channels, 0))),
      out_(out),
      outFrames_(channels > 0 ? ResampledFrames(frames, inRate, outRate) : 0) {
  if (outFrames_ <= 0) {
    return;
  }
  if (inRate == outRate) {
    copy_ = true;
    return;
  }
  int err = 0;
  state_ =
      speex_resampler_init(static_cast<spx_uint32_t>(channels), static_cast<spx_uint32_t>(inRate),
                           static_cast<spx_uint32_t>(outRate), kQuality, &err);
  if (state_ == nullptr) {
    done_ = outFrames_;  // silence of the right length rather than nothing
    return;
  }
  speex_resampler_skip_zeros(state_);
  // After the input, zeros flush the filter's tail out.
  zerosLeft_ = speex_resampler_get_input_latency(state_) + 16;
  zeros_.assign(static_cast<size_t>(zerosLeft_) * width_, 0.0f);
}

ResampleJob::~ResampleJob() {
  if (state_ != nullptr) {
    speex_resampler_destroy(state_);
  }
}

int64_t ResampleJob::RunUntil(int64_t frames) {
  if (copy_ && done_ < outFrames_) {
    std::copy(in_, in_ + static_cast<size_t>(frames_) * width_, out_);
    done_ = outFrames_;
  }
  while (done_ < std::min(frames, outFrames_)) {
    const float* src;
    int64_t available;
    if (consumed_ < frames_) {
      src = in_ + static_cast<size_t>(consumed_) * width_;
      available = std::min(kChunk, frames_ - consumed_);
    } else if (zerosLeft_ > 0) {
      src = zeros_.data();
      available = zerosLeft_;
    } else {
      done_ = outFrames_;  // the length is final
      break;
    }
    spx_uint32_t inLen = static_cast<spx_uint32_t>(available);
    // No further than asked: a player of the job pays as it goes.
    spx_uint32_t outLen =
        static_cast<spx_uint32_t>(std::min(kChunk, std::min(frames, outFrames_) - done_));
    speex_resampler_process_interleaved_float(state_, src, &inLen, out_ + done_ * width_, &outLen);
    if (consumed_ < frames_) {
      consumed_ += inLen;
    } else {
      zerosLeft_ -= inLen;
    }
    done_ += outLen;
    if (inLen == 0 && outLen == 0) {
      done_ = outFrames_;
      break;
    }
  }
  return done_;
}

void ResampleInto(const float* in, int64_t frames, int channels, int inRate, int outRate,
                  float* out, const std::function<void(int64_t)>& published,
                  const std::atomic<bool>* cancel) {
  ResampleJob job(in, frames, channels, inRate, outRate, out);
  if (job.Total() <= 0) {
    return;
  }
  while (job.Done() < job.Total()) {
    if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
      break;
    }
    published(job.RunUntil(job.Done() + kChunk));
  }
  // Whatever was not resampled stays silent; the length is final.
  published(job.Total());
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
