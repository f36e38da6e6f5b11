/*
 * Drives a whole ChordTrainer on fake devices, from start-up through passes of its frame loop, and
 * checks what sounds, what reaches stderr and when the program ends. The TrainerTest cases begin
 * with the trainer started and the instructions sounding; the StartUpTest cases build the platform
 * and trainer by hand, because the fakes must be set up before StartUp loads the voices. Key input
 * is placed on the fake keyboard first and takes effect in the pass that follows. Esc acts by
 * state: it gives up a voice being loaded, cuts short one that sounds, and otherwise ends the
 * program.
 */
#include <gtest/gtest.h>

#include "trainer_fixture.h"

namespace ct::fake {
namespace {

using Tones = std::multiset<int>;
using Pass = ChordTrainer::Pass;

TEST_F(TrainerTest, StartUpOpensTheDisplayAndSpeaksTheInstructions) {
  EXPECT_TRUE(platform.display.opened);
  EXPECT_TRUE(platform.display.pointerHidden);
  EXPECT_EQ(platform.timers.requestedRate, 60.0);
  EXPECT_EQ(platform.random.seeded, 100000) << "seeded from the millisecond clock";
  EXPECT_EQ(platform.audio.loaded,
            (std::vector<std::string>{"Anleitung.ogg", "Fehler.ogg", "Bravo.ogg"}));
  EXPECT_TRUE(platform.audio.VoiceSounding("Anleitung.ogg"));
  EXPECT_EQ(trainer->shared.mode, ModeFreePlay);
  EXPECT_EQ(trainer->shared.level, 0);
}

TEST(StartUpTest, WithoutADisplayTheProgramDoesNotStart) {
  FakePlatform platform;
  platform.display.available = false;
  ChordTrainer trainer(platform.services());
  EXPECT_FALSE(trainer.StartUp());
  // No channel was ever started, so StartUp gives up before the instructions are spoken.
  EXPECT_TRUE(platform.audio.channels.empty());
}

TEST_F(TrainerTest, EscDuringTheInstructionsStopsThemAndASecondEscEnds) {
  platform.keyboard.Tap(kKeyEsc);
  EXPECT_EQ(Pass(), Pass::kContinue);
  EXPECT_FALSE(platform.audio.VoiceSounding("Anleitung.ogg"));
  Passes(5);
  // The first Esc was spent on the voice. With none sounding, this one means quit.
  platform.keyboard.Tap(kKeyEsc);
  EXPECT_EQ(Pass(), Pass::kExit);
}

TEST_F(TrainerTest, AVoiceHoldsBackPianoAndCommandKeysUntilItEnds) {
  // A stays down and can still sound once the voice ends. Enter is only tapped, so by then it is
  // up again and acts through its kept press count alone.
  platform.keyboard.Press(kA);
  platform.keyboard.Tap(kKeyEnter);
  Passes(20);
  EXPECT_TRUE(Sounding().empty());
  EXPECT_EQ(trainer->tune.playing, 0);
  EXPECT_EQ(platform.keyboard.PendingPresses(kA), 1) << "the press stays counted";
  // First pass after the instructions: the key sounds, Enter starts a melody.
  FinishInstructions();
  EXPECT_EQ(trainer->shared.mode, ModeQuiz);
  EXPECT_EQ(trainer->tune.playing, 1);
  EXPECT_EQ(platform.audio.VoiceStarts("tone"), 1);
}

TEST_F(TrainerTest, EscWhileATunePlaysEndsTheProgramAtOnce) {
  FinishInstructions();
  platform.keyboard.Tap(kKeyEnter);
  Passes(10);
  // If the tune had already ended, the Esc below would only repeat the idle case, so the test
  // stops here.
  ASSERT_EQ(trainer->tune.playing, 1);
  platform.keyboard.Tap(kKeyEsc);
  EXPECT_EQ(Pass(), Pass::kExit);
}

TEST(StartUpTest, MissingVoicesAreReportedAndTheProgramRunsOnWithoutThem) {
  FakePlatform platform;
  platform.audio.missing = {"Anleitung.ogg", "Bravo.ogg"};
  ChordTrainer trainer(platform.services());
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(trainer.StartUp());
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Each report ends in one newline: two missing voices give two lines, and Fehler.ogg, which
  // loads, adds none.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
  EXPECT_NE(err.find("/prog/snd/Anleitung.ogg"), std::string::npos) << err;
  // The voice gate is open at once: keys play and Esc ends the program.
  platform.keyboard.Press('K');
  EXPECT_EQ(trainer.RunPass(), ChordTrainer::Pass::kContinue);
  EXPECT_EQ(platform.audio.SoundingTones(), (std::multiset<int>{12}));
  platform.keyboard.Tap(kKeyEsc);
  EXPECT_EQ(trainer.RunPass(), ChordTrainer::Pass::kExit);
}

// While the voices load the window still answers Esc: it gives up the voice
// being loaded (as it would cut that voice short once playing), the others
// still load, and the program runs on.
TEST(StartUpTest, EscWhileAVoiceLoadsGivesThatVoiceUp) {
  const struct {
    const char* pressedDuring;
    std::vector<std::string> sounding;  // voices the program then has
  } cases[] = {
      {"Anleitung.ogg", {"Fehler.ogg", "Bravo.ogg"}},
      {"Fehler.ogg", {"Anleitung.ogg", "Bravo.ogg"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pressedDuring);
    FakePlatform platform;
    for (const char* name : {"Anleitung.ogg", "Fehler.ogg", "Bravo.ogg"}) {
      platform.audio.slow[name] = 50;
    }
    platform.audio.onLoadAsk = [&](const std::string& name, int ask) {
      // The tenth ask puts the Esc in the middle of a load. Comparing the name keeps the other two
      // loads from tapping Esc as well.
      if (name == c.pressedDuring && ask == 10) {
        platform.keyboard.Tap(kKeyEsc);
      }
    };
    ChordTrainer trainer(platform.services());
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(trainer.StartUp());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, std::string("chordtrainer: cannot load voice /prog/snd/") + c.pressedDuring +
                       " (loading stopped); running without it\n");
    // The load that was broken off is recorded too, so three entries show that giving up one voice
    // did not skip the ones after it.
    EXPECT_EQ(platform.audio.loaded.size(), 3u);
    EXPECT_FALSE(platform.audio.loadCheck) << "no check is left behind after start-up";
    // Were the press left pending, the first RunPass below would take it as a wish to quit and
    // return kExit.
    EXPECT_EQ(platform.keyboard.PendingPresses(kKeyEsc), 0) << "the Esc was used up";
    // The std::string makes this a comparison of text; two plain char pointers would be compared
    // by address. In the Fehler.ogg case both sides are false: the pointer is null and the names
    // are equal.
    EXPECT_EQ(trainer.voices.soundError != nullptr, c.pressedDuring != std::string("Fehler.ogg"));
    EXPECT_EQ(trainer.voices.soundInstructions != nullptr,
              c.pressedDuring != std::string("Anleitung.ogg"));
    // Instructions that did load are sounding and hold the keys back, so they are ended by hand.
    // In the Anleitung.ogg case the keys are free already.
    if (trainer.voices.soundInstructions) {
      platform.audio.EndVoice("Anleitung.ogg");
    }
    // The program runs on: keys play, and the next Esc ends it.
    platform.keyboard.Press('K');
    EXPECT_EQ(trainer.RunPass(), ChordTrainer::Pass::kContinue);
    EXPECT_EQ(platform.audio.SoundingTones(), (std::multiset<int>{12}));
    platform.keyboard.Tap(kKeyEsc);
    EXPECT_EQ(trainer.RunPass(), ChordTrainer::Pass::kExit);
  }
}

// A voice that plays despite something wrong with its file gets one line too.
TEST(StartUpTest, AVoiceThatLoadsWithANoteIsReportedAndPlays) {
  FakePlatform platform;
  platform.audio.notes["Anleitung.ogg"] = "ignoring 5 bytes after the end of the recording";
  ChordTrainer trainer(platform.services());
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(trainer.StartUp());
  // The whole of stderr is compared, so the two voices without a note must add nothing.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "chordtrainer: voice /prog/snd/Anleitung.ogg: ignoring 5 bytes after the end of the "
            "recording\n");
  EXPECT_TRUE(platform.audio.VoiceSounding("Anleitung.ogg"));
}

TEST(StartUpTest, RunEndsWithStatusZeroWhenEscIsPressed) {
  FakePlatform platform;
  ChordTrainer trainer(platform.services());
  ASSERT_TRUE(trainer.StartUp());
  // Esc cuts the instructions short on the 3rd tick, the quit comes on the 10th.
  platform.timers.onTick = [&] {
    if (platform.timers.ticks == 3 || platform.timers.ticks == 10) {
      platform.keyboard.Tap(kKeyEsc);
    }
  };
  EXPECT_EQ(trainer.Run(), 0);
  // Still 10: the pass that takes the second Esc is the last one, and Run waits for no further
  // tick.
  EXPECT_EQ(platform.timers.ticks, 10);
}

// Another language's folder short of a voice: the original stands in for it,
// with one line naming what is missing, unless Esc gave that voice up.
TEST(StartUpTest, AVoiceMissingFromTheLanguagesFolderIsTakenFromTheOriginals) {
  const struct {
    const char* what;
    // Whole paths, unlike the bare names used in the tests above: a voice can be in both folders,
    // and a case must be able to remove one copy and keep the other.
    std::set<std::string> missing;
    const char* escDuring;  // the voice whose load Esc gives up, or nullptr
    // Every path tried, in order. A fallback comes straight after the path that failed, before the
    // next voice is loaded.
    std::vector<std::string> paths;
    std::string err;
  } cases[] = {
      {"one voice missing",
       {"/prog/snd/fr/Fehler.ogg"},
       nullptr,
       {"/prog/snd/fr/Anleitung.ogg", "/prog/snd/fr/Fehler.ogg", "/prog/snd/Fehler.ogg",
        "/prog/snd/fr/Bravo.ogg"},
       "chordtrainer: cannot load voice /prog/snd/fr/Fehler.ogg (file not found); using "
       "/prog/snd/Fehler.ogg instead\n"},
      {"missing in both",
       {"/prog/snd/fr/Bravo.ogg", "/prog/snd/Bravo.ogg"},
       nullptr,
       {"/prog/snd/fr/Anleitung.ogg", "/prog/snd/fr/Fehler.ogg", "/prog/snd/fr/Bravo.ogg",
        "/prog/snd/Bravo.ogg"},
       "chordtrainer: cannot load voice /prog/snd/fr/Bravo.ogg (file not found); using "
       "/prog/snd/Bravo.ogg instead\n"
       "chordtrainer: cannot load voice /prog/snd/Bravo.ogg (file not found); running without "
       "it\n"},
      {"Esc gives it up",
       {},
       "Anleitung.ogg",
       {"/prog/snd/fr/Anleitung.ogg", "/prog/snd/fr/Fehler.ogg", "/prog/snd/fr/Bravo.ogg"},
       "chordtrainer: cannot load voice /prog/snd/fr/Anleitung.ogg (loading stopped); running "
       "without it\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform platform;
    platform.voiceFolder = "/prog/snd/fr/";
    platform.fallbackVoiceFolder = "/prog/snd/";
    platform.audio.missing = c.missing;
    if (c.escDuring != nullptr) {
      platform.audio.slow[c.escDuring] = 20;
      // The name can be ignored here: only the escDuring voice is made slow, so only its load is
      // expected to reach a fifth ask.
      platform.audio.onLoadAsk = [&](const std::string&, int ask) {
        if (ask == 5) {
          platform.keyboard.Tap(kKeyEsc);
        }
      };
    }
    ChordTrainer trainer(platform.services());
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(trainer.StartUp());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.err);
    EXPECT_EQ(platform.audio.loadedPaths, c.paths);
  }
}

}  // namespace
}  // namespace ct::fake
