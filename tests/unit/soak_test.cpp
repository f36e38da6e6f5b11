// A long random session on the fake platform: a million events across every
// mode and level, the clock crossing its 2^31 ms wrap, melodies solved by an
// oracle that reads the tune.
#include <gtest/gtest.h>

#include <random>

#include "trainer_fixture.h"

namespace ct::fake {
namespace {

class SoakTest : public TrainerTest {
 protected:
  // Channels the program still holds or that still sound.
  int LiveChannels() const {
    int live = 0;
    for (const auto& c : platform.audio.channels) {
      live += c->Playing() || c.use_count() > 1;
    }
    return live;
  }
};

TEST_F(SoakTest, AMillionRandomEventsLeaveNoStuckToneAndEveryMelodySolvable) {
  platform.clock.now = INT32_MAX - 600000;  // the wrap comes ten minutes in
  std::mt19937 rng(20261214);
  const std::u16string pianoKeys(Instrument::keyCodes);
  std::vector<KeyCode> keys(pianoKeys.begin(), pianoKeys.end());
  for (KeyCode k :
       {kKeyEnter, kKeyDigit1, KeyCode{0x32}, KeyCode{0x33}, KeyCode{0x34}, kKeyDigit5}) {
    keys.push_back(k);
  }
  int solved = 0, maxLive = 0;
  bool wrapped = false;
  int32_t lastClock = platform.clock.now;
  std::vector<int> solvedAtLevel(5, 0);
  for (int event = 0; event < 1000000; ++event) {
    const int kind = static_cast<int>(rng() % 100);
    if (kind < 30) {
      platform.keyboard.Press(keys[rng() % keys.size()]);
    } else if (kind < 60) {
      platform.keyboard.Release(keys[rng() % keys.size()]);
    } else if (kind < 62) {
      if (trainer->voices.VoicePlaying()) {
        platform.keyboard.Tap(kKeyEsc);  // cut a voice short; never quit
        ASSERT_EQ(Pass(), ChordTrainer::Pass::kContinue);
      }
    } else if (kind < 67) {
      for (const char* voice : {"Anleitung.ogg", "Fehler.ogg", "Bravo.ogg"}) {
        platform.audio.EndVoice(voice);
      }
    } else if (kind < 68 && trainer->shared.mode == ModeQuiz) {
      // The oracle lets the melody finish, then answers it one note a pass.
      platform.keyboard.ClearAll();
      for (int i = 0; i < 2000 && (trainer->tune.playing || trainer->voices.VoicePlaying()); ++i) {
        platform.audio.EndVoice("Fehler.ogg");
        ASSERT_EQ(Pass(), ChordTrainer::Pass::kContinue);
      }
      const int32_t level = trainer->shared.level;
      const std::vector<std::u16string> chords = trainer->tune.chords;
      for (size_t n = trainer->tune.position; n < chords.size(); ++n) {
        platform.keyboard.Tap(chords[n][0]);
        ASSERT_EQ(Pass(), ChordTrainer::Pass::kContinue);
      }
      ASSERT_EQ(trainer->shared.mode, ModeSolved) << "level " << level;
      ++solved;
      ++solvedAtLevel[static_cast<size_t>(level)];
    } else {
      ASSERT_EQ(Pass(), ChordTrainer::Pass::kContinue);
    }
    wrapped = wrapped || platform.clock.now < lastClock;
    lastClock = platform.clock.now;
    if (event % 1000 == 0) {
      maxLive = std::max(maxLive, LiveChannels());
      platform.audio.Prune();
    }
    // Once every key is up, no voice speaks and no tune plays, the next pass
    // leaves nothing sounding.
    if (event % 5000 == 0) {
      platform.keyboard.ReleaseAll();
      for (const char* voice : {"Anleitung.ogg", "Fehler.ogg", "Bravo.ogg"}) {
        platform.audio.EndVoice(voice);
      }
      for (int i = 0; i < 2000 && (trainer->tune.playing || trainer->shared.mode == ModeSolved);
           ++i) {
        ASSERT_EQ(Pass(), ChordTrainer::Pass::kContinue);
      }
      ASSERT_EQ(Pass(), ChordTrainer::Pass::kContinue);
      ASSERT_TRUE(platform.audio.SoundingTones().empty()) << "event " << event;
    }
  }
  EXPECT_TRUE(wrapped);
  EXPECT_LE(maxLive, 64);
  for (int level = 0; level < 5; ++level) {
    EXPECT_GT(solvedAtLevel[static_cast<size_t>(level)], 0) << level;
  }
  RecordProperty("melodies_solved", solved);
  RecordProperty("max_live_channels", maxLive);
}

}  // namespace
}  // namespace ct::fake
