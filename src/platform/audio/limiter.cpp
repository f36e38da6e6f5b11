// Peak limiter (see limiter.h).
//
// Why it cannot overshoot: the sample leaving at frame n entered at m = n - L.
// The applied gain is the mean of L held values h[j], j = n-L+1 .. n, and each
// h[j] is at most the minimum of the needed gain over frames j-L .. j, a
// window that contains m. So the gain never exceeds the gain m needs.
#include "platform/audio/limiter.h"

#include <algorithm>
#include <cmath>

namespace ct::audio {

PeakLimiter::PeakLimiter(int channels, int lookahead, float threshold, double releaseSeconds,
                         int rate)
    : channels_(std::max(1, channels)),
      lookahead_(std::max(1, lookahead)),
      threshold_(threshold),
      release_(1.0 - std::exp(-1.0 / (std::max(1e-4, releaseSeconds) * std::max(1, rate)))),
      minValue_(static_cast<size_t>(lookahead_) + 1),
      minFrame_(static_cast<size_t>(lookahead_) + 1),
      average_(static_cast<size_t>(lookahead_), 1.0),
      averageSum_(lookahead_),
      delay_(static_cast<size_t>(lookahead_) * static_cast<size_t>(channels_), 0.0f) {}

void PeakLimiter::Process(const float* in, float* out, int frames) {
  const size_t width = static_cast<size_t>(channels_);
  const size_t capacity = minValue_.size();
  const size_t length = average_.size();
  for (int f = 0; f < frames; ++f, ++frame_) {
    const float* x = in + static_cast<size_t>(f) * width;
    float peak = 0.0f;
    for (size_t c = 0; c < width; ++c) {
      peak = std::max(peak, std::fabs(x[c]));
    }
    // Aim a hair under the threshold so that float rounding of the product
    // cannot carry a peak over it.
    const double ceiling = threshold_ * (1.0 - 1e-6);
    const double needed = peak > ceiling ? ceiling / static_cast<double>(peak) : 1.0;

    // Monotonic queue: drop larger values from the back, expired ones from
    // the front.
    while (minSize_ > 0 && minValue_[(minHead_ + minSize_ - 1) % capacity] >= needed) {
      --minSize_;
    }
    const size_t tail = (minHead_ + minSize_) % capacity;
    minValue_[tail] = needed;
    minFrame_[tail] = frame_;
    ++minSize_;
    while (minFrame_[minHead_] < frame_ - lookahead_) {
      minHead_ = (minHead_ + 1) % capacity;
      --minSize_;
    }
    const double lowest = minValue_[minHead_];

    // Down at once, back up smoothly; never above `lowest`.
    held_ = lowest < held_ ? lowest : held_ + (lowest - held_) * release_;

    averageSum_ += held_ - average_[averagePos_];
    average_[averagePos_] = held_;
    if (++averagePos_ == length) {
      averagePos_ = 0;
      // Re-add from scratch once per turn so rounding cannot drift.
      averageSum_ = 0.0;
      for (double v : average_) {
        averageSum_ += v;
      }
    }
    const float gain = static_cast<float>(std::min(1.0, averageSum_ / static_cast<double>(length)));

    float* delayed = delay_.data() + delayPos_ * width;
    float* y = out + static_cast<size_t>(f) * width;
    for (size_t c = 0; c < width; ++c) {
      const float sample = delayed[c];
      delayed[c] = x[c];  // read x before y: in and out may alias
      y[c] = sample * gain;
    }
    if (++delayPos_ == static_cast<size_t>(lookahead_)) {
      delayPos_ = 0;
    }
  }
}

}  // namespace ct::audio
