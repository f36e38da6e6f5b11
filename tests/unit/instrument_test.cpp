/*
 * Checks how keys become tones, first on a bare Instrument and then through whole trainer passes.
 * A bare Instrument needs the Build call for whatever sample or table the test reads. The tests
 * that press keys first end the instructions, since a sounding voice holds the piano back, then
 * change the fake keyboard and run a pass to have the change scanned. Results are compared as a
 * multiset, so a tone sounding twice would show.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "trainer_fixture.h"

namespace ct::fake {
namespace {

using Tones = std::multiset<int>;

TEST(ToneTest, ToneSampleIsOneCycleOfTheWaveInUnsigned8Bit) {
  FakePlatform platform;
  SharedState shared;
  Instrument instrument(platform.keyboard, platform.audio, shared);
  instrument.BuildToneSample();
  // 25 frames at 11025 frames a second repeat 441 times a second, which is the pitch of tone 0.
  ASSERT_EQ(instrument.toneSample->frames, 25);
  EXPECT_EQ(instrument.toneSample->rate, 11025);
  EXPECT_EQ(instrument.toneSample->format, 1);
  // The wave starts at its middle value of 120 and swings between 239 and 0, so it is not centred
  // on 128.
  const std::vector<uint8_t> expected = {120, 149, 176, 201, 220, 233, 239, 238, 229,
                                         213, 192, 164, 136, 107, 76,  51,  29,  12,
                                         2,   0,   5,   17,  36,  59,  86};
  EXPECT_EQ(instrument.toneSample->samples, expected);
}

TEST(ToneTest, EveryKeyCodeMapsToItsToneAndAnyOtherCodeToToneZero) {
  FakePlatform platform;
  SharedState shared;
  Instrument instrument(platform.keyboard, platform.audio, shared);
  instrument.BuildToneOfCode();
  // Tone 0 is both the tone of A and the answer for an unmapped code, so ToneOf alone cannot tell
  // the two apart.
  const std::vector<std::pair<uint16_t, int>> cases = {
      {'A', 0},  {'W', 1},  {'S', 2},   {'E', 3},   {'D', 4},   {'F', 5},   {'T', 6},
      {'G', 7},  {'Z', 8},  {'H', 9},   {'U', 10},  {'J', 11},  {'K', 12},  {'O', 13},
      {'L', 14}, {'P', 15}, {0xC0, 16}, {0xDE, 17}, {0xBB, 18}, {0xBF, 19}, {'I', 0},
      {'Y', 0},  {'_', 0},  {0, 0},     {255, 0},   {256, 0},   {0xFFFF, 0}};
  for (const auto& [code, tone] : cases) {
    EXPECT_EQ(instrument.ToneOf(code), tone) << "code " << code;
  }
}

TEST(ToneTest, ToneRatesAreSemitonesAndPlayAtWholeHertz) {
  for (int i = 0; i < 20; ++i) {
    const float rate = Instrument::Rate(i);
    EXPECT_NEAR(rate, std::pow(2.0, i / 12.0), 1e-6) << i;
  }
  // The frame rates the platform derives by truncation.
  const std::vector<std::pair<int, int>> hertz = {{0, 11025}, {8, 17501}, {12, 22050}, {19, 33037}};
  for (const auto& [i, frames] : hertz) {
    // Tone 19 tells truncation from rounding: 11025 times 2.99661 is about 33037.67 and must give
    // 33037.
    EXPECT_EQ(static_cast<int>(Instrument::Rate(i) * 11025.0f), frames) << i;
  }
}

TEST_F(TrainerTest, ToneSoundLoopsTheSampleBytesUnchanged) {
  const auto& sound = static_cast<FakeSound&>(*trainer->instrument.toneSound);
  EXPECT_EQ(sound.flags, 3);
  EXPECT_EQ(sound.bytes.size(), 25u);
  EXPECT_EQ(sound.bytes[0], 120);
  EXPECT_EQ(platform.audio.toneRate, 11025);
}

TEST_F(TrainerTest, AHeldKeySoundsItsToneUntilReleased) {
  FinishInstructions();
  platform.keyboard.Press(kK);
  Pass();
  EXPECT_EQ(Sounding(), Tones({12}));
  Passes(10);
  EXPECT_EQ(Sounding(), Tones({12}));
  EXPECT_EQ(platform.audio.VoiceStarts("tone"), 1) << "holding does not restart the tone";
  platform.keyboard.Release(kK);
  Pass();
  EXPECT_TRUE(Sounding().empty());
}

TEST_F(TrainerTest, AKeyTappedBetweenTwoScansSoundsForOnePass) {
  FinishInstructions();
  // The key is up again before the scan, so only its counted press makes it sound. The second pass
  // finds neither a press nor a held key.
  platform.keyboard.Tap(kA);
  Pass();
  EXPECT_EQ(Sounding(), Tones({0}));
  Pass();
  EXPECT_TRUE(Sounding().empty());
}

TEST_F(TrainerTest, HeldKeysSoundTogetherInFreePlay) {
  FinishInstructions();
  platform.keyboard.Press(kA);
  Pass();
  platform.keyboard.Press(kK);
  platform.keyboard.Press(0xBF);
  Pass();
  EXPECT_EQ(Sounding(), Tones({0, 12, 19}));
  platform.keyboard.Release(kK);
  Pass();
  EXPECT_EQ(Sounding(), Tones({0, 19}));
}

TEST_F(TrainerTest, APressInQuizSilencesTheOtherTones) {
  FinishInstructions();
  trainer->shared.mode = ModeQuiz;
  trainer->tune.CreateNew(u"A_S_D", 1000);
  platform.keyboard.Press(kA);
  Pass();
  // S goes down one pass after A, so this scan sees a single new press.
  platform.keyboard.Press(kS);
  Pass();
  EXPECT_EQ(Sounding(), Tones({2})) << "A is still held but silenced";
}

TEST_F(TrainerTest, SeveralPressesGatheredBetweenScansCountAsOne) {
  FinishInstructions();
  for (int i = 0; i < 3; ++i) {
    platform.keyboard.Tap(kD);
  }
  platform.keyboard.Press(kD);
  Pass();
  EXPECT_EQ(Sounding(), Tones({4}));
  EXPECT_EQ(platform.audio.VoiceStarts("tone"), 1);
}

TEST_F(TrainerTest, ARepeatedPressRestartsTheTone) {
  FinishInstructions();
  platform.keyboard.Press(kG);
  Pass();
  // Sounding() reads {7} before and after the restart, so the old channel is kept: its stopped
  // flag is what shows that the tone began anew.
  auto first = platform.audio.channels.back();
  platform.keyboard.Release(kG);
  platform.keyboard.Press(kG);
  Pass();
  EXPECT_TRUE(first->stopped);
  EXPECT_EQ(Sounding(), Tones({7}));
}

}  // namespace
}  // namespace ct::fake
