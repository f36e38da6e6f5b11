// The output bus's peak limiter on its own: transparent when quiet, never over
// the threshold when loud, and smooth in both directions.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "platform/audio/limiter.h"

namespace ct {
namespace {

constexpr int kRate = 48000;

std::vector<float> Sine(double amplitude, double seconds, double freq = 441.0) {
  std::vector<float> x(static_cast<size_t>(seconds * kRate));
  for (size_t n = 0; n < x.size(); ++n) {
    x[n] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * freq * n / kRate));
  }
  return x;
}

TEST(PeakLimiterTest, QuietSoundPassesAsAPureDelay) {
  audio::PeakLimiter limiter(1, 48, 0.98f, 0.08, kRate);
  const std::vector<float> in = Sine(0.97, 0.5);
  std::vector<float> out(in.size());
  limiter.Process(in.data(), out.data(), static_cast<int>(in.size()));
  const size_t delay = static_cast<size_t>(limiter.Latency());
  for (size_t n = 0; n < delay; ++n) {
    ASSERT_EQ(out[n], 0.0f);
  }
  for (size_t n = delay; n < in.size(); ++n) {
    ASSERT_EQ(out[n], in[n - delay]) << n;
  }
}

TEST(PeakLimiterTest, LoudPassageStaysBelowTheThresholdAndRecoversSmoothly) {
  // Quiet, three times too loud, quiet again; in uneven blocks, in place.
  std::vector<float> in = Sine(0.5, 0.5);
  for (float v : Sine(3.0, 0.5)) {
    in.push_back(v);
  }
  for (float v : Sine(0.5, 1.0)) {
    in.push_back(v);
  }
  audio::PeakLimiter limiter(1, 48, 0.98f, 0.08, kRate);
  std::vector<float> out = in;
  for (size_t done = 0; done < out.size(); done += 333) {
    const int n = static_cast<int>(std::min<size_t>(333, out.size() - done));
    limiter.Process(out.data() + done, out.data() + done, n);
  }

  const size_t delay = static_cast<size_t>(limiter.Latency());
  double peak = 0.0, biggestGainStep = 0.0, previousGain = 1.0;
  for (size_t n = delay; n < out.size(); ++n) {
    peak = std::max(peak, std::abs(static_cast<double>(out[n])));
    const double source = in[n - delay];
    if (std::abs(source) > 0.2) {  // the gain is only readable where there is signal
      const double gain = out[n] / source;
      biggestGainStep = std::max(biggestGainStep, std::abs(gain - previousGain));
      previousGain = gain;
    }
  }
  EXPECT_LE(peak, limiter.Threshold());
  EXPECT_GT(peak, 0.95) << "limited, not muted";
  // 1 -> 1/3 over the 48-frame look-ahead is about 0.014 a frame; a clip or
  // an instant jump would be far larger. Readings are up to ~40 frames apart.
  EXPECT_LT(biggestGainStep, 0.2);
  // Half a second after the loud passage the gain is back to unity.
  const size_t late = static_cast<size_t>(1.5 * kRate);
  for (size_t n = late; n < out.size(); ++n) {
    ASSERT_NEAR(out[n], in[n - delay], 0.005) << n;
  }
}

TEST(PeakLimiterTest, StereoChannelsShareOneGain) {
  audio::PeakLimiter limiter(2, 48, 0.98f, 0.08, kRate);
  const std::vector<float> loud = Sine(2.0, 0.2), quiet = Sine(0.1, 0.2);
  std::vector<float> in, out(loud.size() * 2);
  for (size_t n = 0; n < loud.size(); ++n) {
    in.push_back(loud[n]);
    in.push_back(quiet[n]);
  }
  limiter.Process(in.data(), out.data(), static_cast<int>(loud.size()));
  const size_t delay = static_cast<size_t>(limiter.Latency());
  for (size_t n = delay + 4800; n < loud.size(); ++n) {
    if (std::abs(quiet[n - delay]) > 0.05 && std::abs(loud[n - delay]) > 0.5) {
      ASSERT_NEAR(out[2 * n] / loud[n - delay], out[2 * n + 1] / quiet[n - delay], 1e-4) << n;
    }
  }
}

}  // namespace
}  // namespace ct
