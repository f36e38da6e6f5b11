// The piano tone as the mixer renders it: pitch, purity, DC, clicks, and how
// chords add up.
#include <gtest/gtest.h>

#include "audio_analysis.h"

namespace ct {
namespace {

using namespace audio_test;

constexpr int kRate = 48000;

struct Rig {
  explicit Rig(int rate = kRate, int channels = 2)
      : rate(rate), channels(channels), driver(MixerDriver::Create(rate, channels)) {
    tone = driver->LoadSound(ToneSample(), kToneFlags);
  }
  std::vector<float> Render(double seconds) {
    return audio_test::Render(*driver, channels, static_cast<int64_t>(seconds * rate));
  }
  int rate;
  int channels;
  std::unique_ptr<MixerDriver> driver;
  SoundRef tone;
};

TEST(MixerToneTest, QuotedKeyPitchesFollowFromWholeHertzRates) {
  // The reference the pitch tests measure against gives the three pitches
  // quoted for the program's keys.
  EXPECT_DOUBLE_EQ(TonePitch(0), 441.0);
  EXPECT_DOUBLE_EQ(TonePitch(8), 700.04);
  EXPECT_DOUBLE_EQ(TonePitch(19), 1321.48);
}

TEST(MixerToneTest, EveryKeySoundsWithinAHundredthOfACentOfItsPitch) {
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    Rig rig;
    ChannelRef channel = StartTone(*rig.tone, i);
    const std::vector<float> out = rig.Render(1.1);
    const std::vector<double> left = ChannelOf(out, 2, 0, kRate / 10);
    const std::vector<double> right = ChannelOf(out, 2, 1, kRate / 10);
    EXPECT_EQ(left, right) << "a mono tone sits in the centre";
    EXPECT_NEAR(Cents(MeasureFrequency(left, kRate), TonePitch(i)), 0.0, 0.01);
  }
}

TEST(MixerToneTest, NewRateTakesEffectAtOnceOnASoundingTone) {
  Rig rig;
  ChannelRef channel = rig.tone->Play();
  rig.Render(0.2);
  channel->SetRate(2.0f);
  const std::vector<float> out = rig.Render(1.0);
  EXPECT_TRUE(channel->Playing());
  // From the very next frame: the first 256 frames already hold 882 Hz.
  std::vector<double> left = ChannelOf(out, 2, 0);
  EXPECT_NEAR(Cents(MeasureFrequency(left, kRate), 882.0), 0.0, 0.01);
  left.resize(256);
  double crossings = 0;
  for (size_t n = 1; n < left.size(); ++n) {
    crossings += (left[n - 1] < 0.0) != (left[n] < 0.0);
  }
  EXPECT_NEAR(crossings, 2.0 * 882.0 * 256 / kRate, 1.0);
}

TEST(MixerToneTest, PitchHoldsAtOtherDeviceRates) {
  for (int rate : {44100, 22050}) {
    for (int i : {0, 7, 19}) {
      SCOPED_TRACE(testing::Message() << rate << " Hz, tone " << i);
      Rig rig(rate, 1);
      ChannelRef channel = StartTone(*rig.tone, i);
      const std::vector<float> out = rig.Render(1.1);
      EXPECT_NEAR(Cents(MeasureFrequency(ChannelOf(out, 1, 0, rate / 10), rate), TonePitch(i)), 0.0,
                  0.01);
    }
  }
}

TEST(MixerToneTest, ToneHasNoImagesOrAliasesAboveMinus100Db) {
  struct Case {
    int rate;
    int channels;
  };
  // At 22050 and 8000 Hz the top harmonics of the high keys would fold back
  // if they were not left out.
  for (const Case c : {Case{48000, 2}, Case{44100, 2}, Case{22050, 1}, Case{8000, 1}}) {
    for (int i : {0, 3, 8, 12, 16, 19}) {
      SCOPED_TRACE(testing::Message() << c.rate << " Hz, tone " << i);
      Rig rig(c.rate, c.channels);
      ChannelRef channel = StartTone(*rig.tone, i);
      const std::vector<float> out = rig.Render(65536.0 / c.rate + 0.05);
      const SpurReport spurs = Spurs(
          ChannelOf(out, c.channels, 0, static_cast<size_t>(0.05 * c.rate)), c.rate, TonePitch(i));
      EXPECT_LT(spurs.worstDb, -100.0);
      EXPECT_LT(spurs.totalDb, -100.0);
    }
  }
}

TEST(MixerToneTest, ChordOutputHasNoDc) {
  Rig rig;
  std::vector<ChannelRef> chord;
  for (int i : {0, 4, 7, 12, 16}) {
    chord.push_back(StartTone(*rig.tone, i));
  }
  const std::vector<double> left = ChannelOf(rig.Render(1.5), 2, 0, kRate / 10);
  // A window-weighted mean: the tones leak nothing into it, a DC offset would.
  const std::vector<double> w = Window(left.size());
  double sum = 0.0, weight = 0.0;
  for (size_t n = 0; n < left.size(); ++n) {
    sum += left[n] * w[n];
    weight += w[n];
  }
  // The sample's own offset (8 steps below its zero level) would be -0.013
  // per tone.
  EXPECT_NEAR(sum / weight, 0.0, 1e-6);
}

TEST(MixerToneTest, ToneStartsAndStopsWithoutAClick) {
  // Stops at several points of the wave, for a low, middle and high key.
  for (int i : {0, 12, 19}) {
    for (int stopAt : {4800, 4811, 4823, 4840}) {
      SCOPED_TRACE(testing::Message() << "tone " << i << ", stop at frame " << stopAt);
      Rig rig;
      std::vector<float> out(static_cast<size_t>(9600) * 2);
      rig.driver->Render(out.data(), 100);  // silence before the key
      ChannelRef channel = StartTone(*rig.tone, i);
      rig.driver->Render(out.data() + 200, stopAt - 100);
      ASSERT_TRUE(channel->Playing());
      channel->Stop();
      EXPECT_FALSE(channel->Playing());
      rig.driver->Render(out.data() + 2 * stopAt, 9600 - stopAt);
      const std::vector<double> x = ChannelOf(out, 2, 0);

      const double steady = MaxBend(x, 2400, 4800);
      ASSERT_GT(steady, 0.0);
      EXPECT_LE(MaxBend(x, 0, 400), 1.5 * steady) << "start";
      EXPECT_LE(MaxBend(x, static_cast<size_t>(stopAt), static_cast<size_t>(stopAt) + 400),
                1.5 * steady)
          << "stop";
      // Silent within 3 ms of the stop, and for good.
      const size_t silentFrom = static_cast<size_t>(stopAt) + kRate * 3 / 1000;
      for (size_t n = silentFrom; n < x.size(); ++n) {
        ASSERT_EQ(x[n], 0.0) << "frame " << n;
      }
    }
  }
}

TEST(MixerToneTest, FiveNoteChordPassesUntouched) {
  // The chord must equal the sum of its tones played one by one: nothing
  // limited, nothing clipped.
  const int notes[] = {0, 4, 7, 12, 16};
  Rig together;
  std::vector<ChannelRef> chord;
  for (int i : notes) {
    chord.push_back(StartTone(*together.tone, i));
  }
  const std::vector<float> mixed = together.Render(3.0);

  std::vector<double> sum(mixed.size(), 0.0);
  for (int i : notes) {
    Rig alone;
    ChannelRef channel = StartTone(*alone.tone, i);
    const std::vector<float> out = alone.Render(3.0);
    for (size_t n = 0; n < out.size(); ++n) {
      sum[n] += out[n];
    }
  }
  double peak = 0.0, worst = 0.0;
  for (size_t n = 0; n < mixed.size(); ++n) {
    peak = std::max(peak, std::abs(static_cast<double>(mixed[n])));
    worst = std::max(worst, std::abs(mixed[n] - sum[n]));
  }
  EXPECT_GT(peak, 0.5) << "the chord is loud";
  EXPECT_LT(peak, 0.98);
  EXPECT_LT(worst, 1e-5);
}

TEST(MixerToneTest, TwentyTonesAreLimitedWithoutClipping) {
  Rig rig;
  std::vector<ChannelRef> all;
  for (int i = 0; i < 20; ++i) {
    all.push_back(StartTone(*rig.tone, i));
  }
  const std::vector<float> out = rig.Render(3.0);
  double peak = 0.0;
  int flatRun = 0, longestFlatRun = 0;
  for (size_t n = 0; n < out.size(); ++n) {
    const double v = std::abs(static_cast<double>(out[n]));
    peak = std::max(peak, v);
    // A hard clip shows as neighbouring samples stuck at the same top value.
    const bool flat = n >= 2 && v > 0.9 && out[n] == out[n - 2];
    flatRun = flat ? flatRun + 1 : 0;
    longestFlatRun = std::max(longestFlatRun, flatRun);
  }
  EXPECT_LE(peak, 1.0);
  EXPECT_GT(peak, 0.9) << "limited, not muted";
  EXPECT_EQ(longestFlatRun, 0);
}

}  // namespace
}  // namespace ct
