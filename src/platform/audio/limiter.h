// Peak limiter for the mixer's output bus.
//
// Below the threshold it is transparent (a pure delay). A louder peak is met
// with a gain that is already down when the peak leaves the limiter: the
// needed gain is looked ahead over a short window, so the attack is complete
// at the peak and the output never exceeds the threshold, without flattening
// the wave's tops the way a hard clip would. The gain then recovers smoothly.
// Process() neither allocates nor locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ct::audio {

class PeakLimiter {
 public:
  // lookahead: frames of delay (and of attack); releaseSeconds: time constant
  // of the gain's return to unity.
  PeakLimiter(int channels, int lookahead, float threshold, double releaseSeconds, int rate);

  // in and out hold frames * channels interleaved values; they may be the
  // same buffer.
  void Process(const float* in, float* out, int frames);

  int Latency() const { return lookahead_; }
  float Threshold() const { return threshold_; }

 private:
  int channels_;
  int lookahead_;
  float threshold_;
  double release_;
  int64_t frame_ = 0;

  // Running minimum of the needed gain over the last lookahead + 1 frames.
  std::vector<double> minValue_;
  std::vector<int64_t> minFrame_;
  size_t minHead_ = 0;
  size_t minSize_ = 0;

  double held_ = 1.0;  // running minimum after the release smoothing
  // Moving average of `held_` over `lookahead_` frames: the applied gain.
  std::vector<double> average_;
  size_t averagePos_ = 0;
  double averageSum_;

  std::vector<float> delay_;  // lookahead frames of input
  size_t delayPos_ = 0;
};

}  // namespace ct::audio
