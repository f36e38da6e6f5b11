/*
 * Drives the trainer's melody exercise one pass at a time on a fake platform, setting keys and
 * ending voices by hand, then checking mode, level, tune and sounding tones. A digit or Enter
 * starts a melody in ModeQuiz, and right answers advance tune.position. The last one brings
 * ModeSolved with the praise voice, and the end of that voice brings ModeFreePlay with the reward
 * song. The tests set up their keys first and then run a pass, so keys set before the same pass
 * are handled together. The last test checks the reward songs alone, without the fixture.
 */
#include <gtest/gtest.h>

#include "trainer_fixture.h"

namespace ct::fake {
namespace {

using Tones = std::multiset<int>;

class ExerciseTest : public TrainerTest {
 protected:
  void SetUp() override {
    TrainerTest::SetUp();
    FinishInstructions();
  }
  // Holds digit d for one pass: level d-1, a new melody, played to its end.
  void ChooseLevelAndListen(int digit) {
    // Digit 3 gives kKeyDigit1 + 2, which selects level 2. The key is released before the melody
    // plays out, because a digit still held at its end would start another one.
    const KeyCode key = static_cast<KeyCode>(kKeyDigit1 + digit - 1);
    platform.keyboard.Press(key);
    Pass();
    platform.keyboard.Release(key);
    PlayTuneToEnd();
  }
  // Takes only the first code of each chord, so it gives the full tune only while each chord is a
  // single note, as in a melody. Every chord must be non-empty.
  std::u16string Melody() const {
    std::u16string notes;
    for (const auto& chord : trainer->tune.chords) {
      notes += chord[0];
    }
    return notes;
  }
  // Runs exactly one pass, so a key the test pressed or tapped just before is handled in the same
  // pass as this answer.
  void Answer(KeyCode key) {
    platform.keyboard.Tap(key);
    Pass();
  }
  // The result always differs from the right key: 'A' gives 'S', anything else gives 'A'.
  static KeyCode WrongFor(KeyCode right) { return right == 'A' ? 'S' : 'A'; }
};

TEST_F(ExerciseTest, EnterAtStartUpPlaysALevelZeroMelodyOneNoteASecond) {
  platform.keyboard.Tap(kKeyEnter);
  Pass();
  EXPECT_EQ(trainer->shared.mode, ModeQuiz);
  EXPECT_EQ(trainer->tune.chords.size(), 3u);
  EXPECT_EQ(trainer->tune.delay, 1000);
  PlayTuneToEnd();
}

TEST_F(ExerciseTest, PianoKeysRestWhileTheMelodyPlays) {
  platform.keyboard.Tap(kKeyEnter);
  Pass();
  Pass();  // first note
  const Tones first = Sounding();
  platform.keyboard.Press('P');
  Passes(10);
  EXPECT_EQ(Sounding(), first);
  // Equality with the first note's tones already excludes a new tone; this names the one P must
  // not have added.
  EXPECT_EQ(Sounding().count(15), 0u);
}

TEST_F(ExerciseTest, RightNotesAdvanceAndTheLastBringsPraiseThenTheRewardSong) {
  ChooseLevelAndListen(3);
  ASSERT_EQ(trainer->shared.level, 2);
  const std::u16string melody = Melody();
  ASSERT_EQ(melody.size(), 5u);
  // Stops one short of the end: of five notes, four are answered here and move the position to 1,
  // 2, 3 and 4. The fifth resets it to 0 and changes the mode, so it is checked apart.
  for (size_t n = 0; n + 1 < melody.size(); ++n) {
    Answer(melody[n]);
    EXPECT_EQ(trainer->tune.position, static_cast<int32_t>(n + 1));
    EXPECT_EQ(platform.audio.VoiceStarts("Fehler.ogg"), 0);
  }
  Answer(melody.back());
  EXPECT_EQ(trainer->shared.mode, ModeSolved);
  EXPECT_EQ(trainer->tune.position, 0);
  EXPECT_TRUE(platform.audio.VoiceSounding("Bravo.ogg"));
  const int lastTone = trainer->instrument.ToneOf(melody.back());
  Passes(5);
  EXPECT_EQ(Sounding(), Tones({lastTone})) << "the last note rings through the praise";

  platform.audio.EndVoice("Bravo.ogg");
  Pass();
  EXPECT_EQ(trainer->shared.mode, ModeFreePlay);
  EXPECT_EQ(trainer->tune.chords.size(), 8u);
  EXPECT_EQ(trainer->tune.delay, 250);
  Pass();
  EXPECT_EQ(Sounding(), Tones({0, 4, 7})) << "first chord of the level-2 song: ADG";
  PlayTuneToEnd();
  EXPECT_TRUE(Sounding().empty());
}

TEST_F(ExerciseTest, AWrongNoteSilencesSpeaksTheErrorAndRestartsTheAnswer) {
  ChooseLevelAndListen(1);
  const std::u16string melody = Melody();
  Answer(melody[0]);
  Answer(melody[1]);
  ASSERT_EQ(trainer->tune.position, 2);
  // Held rather than tapped, so the silence checked next can't come merely from the key being let
  // go.
  platform.keyboard.Press(WrongFor(melody[2]));
  Pass();
  EXPECT_TRUE(Sounding().empty());
  EXPECT_TRUE(platform.audio.VoiceSounding("Fehler.ogg"));
  EXPECT_EQ(trainer->tune.position, 0);
  EXPECT_EQ(trainer->shared.mode, ModeQuiz);
  platform.keyboard.ReleaseAll();
  platform.audio.EndVoice("Fehler.ogg");
  // The whole melody is needed again, since the two right notes before the mistake no longer
  // count.
  for (const char16_t note : melody) {
    Answer(note);
  }
  EXPECT_EQ(trainer->shared.mode, ModeSolved);
}

TEST_F(ExerciseTest, EnterInQuizReplaysTheSameMelodyFromItsFirstNote) {
  ChooseLevelAndListen(2);
  const std::u16string melody = Melody();
  Answer(melody[0]);
  platform.keyboard.Tap(kKeyEnter);
  Pass();
  // A tune playing again shows that Enter replayed it; the comparison after it ends shows that no
  // new melody was drawn.
  EXPECT_EQ(trainer->tune.playing, 1);
  PlayTuneToEnd();
  EXPECT_EQ(Melody(), melody);
  EXPECT_EQ(trainer->tune.position, 0);
  EXPECT_EQ(trainer->shared.mode, ModeQuiz);
}

TEST_F(ExerciseTest, AHeldDigitChangesTheLevelAndStartsANewMelody) {
  ChooseLevelAndListen(1);
  ChooseLevelAndListen(5);
  EXPECT_EQ(trainer->shared.level, 4);
  EXPECT_EQ(Melody().size(), 8u);
  // Still held when its melody ends, a digit starts another: four notes of
  // level 1 take 4.9 s, so 6.4 s of holding hears a fifth note.
  const int before = platform.audio.VoiceStarts("tone");
  // This is digit 2, so level 1. It stays down through all the passes, unlike in
  // ChooseLevelAndListen.
  platform.keyboard.Press(kKeyDigit1 + 1);
  Passes(400);
  EXPECT_EQ(trainer->shared.level, 1);
  EXPECT_EQ(trainer->tune.playing, 1);
  EXPECT_GE(platform.audio.VoiceStarts("tone") - before, 5);
}

TEST_F(ExerciseTest, AKeyPressedWhileTheMelodyPlaysIsTheFirstAnswerAfterIt) {
  platform.keyboard.Press(kKeyDigit1);
  Pass();
  platform.keyboard.Release(kKeyDigit1);
  // Read before the melody has played, because the test must know the first note in time to tap it
  // during playback. ChooseLevelAndListen would play to the end first.
  const std::u16string melody = Melody();
  Passes(3);
  platform.keyboard.Tap(melody[0]);
  PlayTuneToEnd();
  Pass();
  EXPECT_EQ(trainer->tune.position, 1);
}

TEST_F(ExerciseTest, TwoKeysInOneScanAreJudgedInToneOrder) {
  platform.random.script = {3};  // the melody starts on G
  ChooseLevelAndListen(1);
  ASSERT_EQ(Melody()[0], u'G');
  // A wrong key of a lower tone is judged first and restarts the answer; the
  // right first note, judged after it, then advances it.
  platform.keyboard.Tap('G');
  platform.keyboard.Tap('A');
  Pass();
  EXPECT_EQ(platform.audio.VoiceStarts("Fehler.ogg"), 1);
  // The position tells the two orders apart. A then G: the error leaves 0 and G moves it to 1. G
  // then A would go to 1 and back to 0. G is tapped first so that tap order can't give the
  // expected result.
  EXPECT_EQ(trainer->tune.position, 1);
}

TEST_F(ExerciseTest, TwoWrongKeysInOneScanEachSpeakAndTheGateFollowsTheSecond) {
  ChooseLevelAndListen(1);
  platform.keyboard.Tap('W');  // no melody note: W and # are not in "ADGK"
  platform.keyboard.Tap(0xBF);
  Pass();
  auto voices = platform.audio.Sounding("Fehler.ogg");
  ASSERT_EQ(voices.size(), 2u);
  // The second ends first: the gate opens although the first still sounds.
  voices[1]->ended = true;
  platform.keyboard.Tap(kKeyEnter);
  Pass();
  // The first voice must still sound here, or the replay would not show that the second voice
  // alone decides.
  EXPECT_TRUE(voices[0]->Playing());
  EXPECT_EQ(trainer->tune.playing, 1);
}

TEST_F(ExerciseTest, EscDuringThePraiseStopsItAndTheRewardFollowsNextPass) {
  ChooseLevelAndListen(1);
  for (const char16_t note : Melody()) {
    Answer(note);
  }
  ASSERT_TRUE(platform.audio.VoiceSounding("Bravo.ogg"));
  platform.keyboard.Tap(kKeyEsc);
  Pass();
  EXPECT_FALSE(platform.audio.VoiceSounding("Bravo.ogg"));
  // Esc only ends the voice in this pass. The mode changes in the next one, so the two passes are
  // checked separately.
  EXPECT_EQ(trainer->shared.mode, ModeSolved);
  Pass();
  EXPECT_EQ(trainer->shared.mode, ModeFreePlay);
  EXPECT_EQ(trainer->tune.chords[0], u"DGK");
}

TEST_F(ExerciseTest, ADigitHeldAsTheMelodyIsSolvedSkipsTheRewardSong) {
  ChooseLevelAndListen(1);
  const std::u16string melody = Melody();
  for (size_t n = 0; n + 1 < melody.size(); ++n) {
    Answer(melody[n]);
  }
  // Pressed without a pass of its own, so the level change and the last right note fall into the
  // same pass. The new melody wins: the mode is ModeQuiz again, not ModeSolved.
  platform.keyboard.Press(kKeyDigit1 + 2);
  Answer(melody.back());
  platform.keyboard.Release(kKeyDigit1 + 2);
  EXPECT_EQ(trainer->shared.mode, ModeQuiz);
  EXPECT_EQ(trainer->shared.level, 2);
  platform.audio.EndVoice("Bravo.ogg");
  Pass();
  EXPECT_EQ(trainer->tune.delay, 1000) << "the new melody plays, not the reward song";
}

TEST_F(ExerciseTest, EnterAsTheMelodyIsSolvedGivesWayToTheRewardSong) {
  ChooseLevelAndListen(1);
  const std::u16string melody = Melody();
  for (size_t n = 0; n + 1 < melody.size(); ++n) {
    Answer(melody[n]);
  }
  // Enter shares the pass with the last note. It starts a tune while the mode is already
  // ModeSolved, and the reward song replaces that tune once the praise ends, as the delay of 250
  // shows.
  platform.keyboard.Tap(kKeyEnter);
  Answer(melody.back());
  EXPECT_EQ(trainer->shared.mode, ModeSolved);
  EXPECT_EQ(trainer->tune.playing, 1);
  platform.audio.EndVoice("Bravo.ogg");
  Pass();
  EXPECT_EQ(trainer->tune.delay, 250);
  EXPECT_EQ(trainer->shared.mode, ModeFreePlay);
}

TEST_F(ExerciseTest, AfterTheRewardEnterStartsANewMelodyAtTheSameLevel) {
  ChooseLevelAndListen(4);
  for (const char16_t note : Melody()) {
    Answer(note);
  }
  platform.audio.EndVoice("Bravo.ogg");
  Pass();
  PlayTuneToEnd();
  platform.keyboard.Tap(kKeyEnter);
  Pass();
  EXPECT_EQ(trainer->shared.mode, ModeQuiz);
  // Digit 4 chose level 3, and Enter keeps it, which gives six notes again.
  EXPECT_EQ(trainer->shared.level, 3);
  EXPECT_EQ(trainer->tune.chords.size(), 6u);
}

TEST(RewardSongTest, EachLevelHasItsSongOfChords) {
  FakePlatform platform;
  ChordTrainer trainer(platform.services());
  trainer.exercise.FillRewardSongs();
  // Lengths in characters, which fit one per tone and one between chords: the first song has 11
  // tones in 4 chords, so 11 + 3 = 14.
  const size_t lengths[] = {14, 20, 32, 34, 53};
  const std::vector<std::vector<std::vector<int>>> tones = {
      {{4, 7, 12}, {5, 9, 12}, {7, 11}, {4, 7, 12}},
      {{0, 4, 7, 12, 16}, {2, 5, 9, 12, 14}, {7, 11, 14}, {0, 4, 7, 12}},
      {{0, 4, 7},
       {2, 5, 7},
       {2, 5, 11},
       {4, 7, 12},
       {6, 9, 12, 14},
       {7, 12, 16},
       {5, 11, 14},
       {4, 7, 12}},
      {{4, 7, 12},
       {5, 9, 12},
       {7, 11},
       {9, 12},
       {0, 4, 7, 12, 16},
       {2, 5, 9, 14},
       {5, 7, 11, 14},
       {0, 4, 7, 12}},
      {{4, 7, 12},
       {5, 9, 12, 14},
       {6, 9, 12, 15},
       {7, 12, 16},
       {8, 11, 14, 17},
       {9, 12, 16},
       {2, 5, 9, 14},
       {4, 7, 12},
       {5, 9, 12},
       {2, 7, 12},
       {1, 5, 7, 11},
       {0, 4, 7, 12}},
  };
  // Must run before the ToneOf calls below, which turn key codes into the tone indexes of the
  // table.
  trainer.instrument.BuildToneOfCode();
  for (size_t level = 0; level < 5; ++level) {
    EXPECT_EQ(trainer.exercise.rewardSongs[level].size(), lengths[level]) << level;
    // The tune itself splits the song into chords, so this checks the song text and its parsing
    // together.
    trainer.tune.CreateNew(trainer.exercise.rewardSongs[level], 250);
    std::vector<std::vector<int>> got;
    for (const auto& chord : trainer.tune.chords) {
      std::vector<int> indexes;
      for (const char16_t code : chord) {
        indexes.push_back(trainer.instrument.ToneOf(code));
      }
      got.push_back(indexes);
    }
    // Compares vectors, not sets, so the order of chords and of the tones within each chord counts
    // too.
    EXPECT_EQ(got, tones[level]) << level;
  }
}

}  // namespace
}  // namespace ct::fake
