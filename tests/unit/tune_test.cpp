/*
 * Plays tunes against a fake clock and a fake audio device and checks which tones sound at what
 * time. CreateNew cuts a string into chords, Start_Play arms the playback, and repeated calls of
 * Play start each chord when it is due and return 0 once nothing is playing. The tune's position
 * ties these together: it is -1 after Start_Play, moves as chords start and is 0 again after the
 * end.
 */
#include <gtest/gtest.h>

#include "trainer_fixture.h"

namespace ct::fake {
namespace {

using Tones = std::multiset<int>;
using Chords = std::vector<std::u16string>;

// The members are built in the order of their declaration, so platform and shared must stay above
// instrument, and instrument above tune, since each constructor takes those before it.
class TuneTest : public ::testing::Test {
 protected:
  TuneTest()
      : instrument(platform.keyboard, platform.audio, shared), tune(platform.clock, instrument) {
    instrument.BuildToneSample();
    instrument.BuildToneOfCode();
    instrument.MakeToneSound();
  }
  // Calls Play once per 16 ms tick until playback ends; returns the clock
  // offsets (from Start_Play) at which chords started, and the end time.
  std::vector<int32_t> PlayTimed(int32_t* endedAt) {
    const int32_t start = platform.clock.now;
    std::vector<int32_t> starts;
    // A chord already started by the caller is not recorded, so the list begins with the next one.
    int32_t shown = tune.position;
    // The limit of 10000 ticks, 160 seconds of fake time, turns a tune that never ends into a
    // failure instead of a hang.
    for (int i = 0; i < 10000; ++i) {
      // The end is tested before the position, because the return to position 0 would otherwise be
      // recorded as one more chord.
      if (tune.Play() == 0) {
        *endedAt = ClockDiff(platform.clock.now, start);
        return starts;
      }
      if (tune.position != shown) {
        shown = tune.position;
        // ClockDiff keeps the offset right when the clock wraps between start and now.
        starts.push_back(ClockDiff(platform.clock.now, start));
      }
      platform.clock.Advance(16);
    }
    ADD_FAILURE() << "the tune never ended";
    return starts;
  }
  // In a multiset a tone sounding on two channels appears twice, so comparing with a single entry
  // also rules out doubled channels.
  Tones Sounding() const { return platform.audio.SoundingTones(); }

  FakePlatform platform;
  SharedState shared;
  Instrument instrument;
  TTune tune;
};

TEST_F(TuneTest, TuneStringsSplitIntoChordsAtUnderscores) {
  // An underscore separates only when the current chord already has a character; otherwise it
  // becomes the chord's first one. In A__B the first underscore ends A and the second opens _B. A
  // separator at the end adds no empty chord.
  const std::vector<std::pair<std::u16string, Chords>> cases = {
      {u"", {}},
      {u"A", {u"A"}},
      {u"DGK_FHK_GJ_DGK", {u"DGK", u"FHK", u"GJ", u"DGK"}},
      {u"A__B", {u"A", u"_B"}},
      {u"_A", {u"_A"}},
      {u"A_", {u"A"}},
      {u"_", {u"_"}},
      {u"__", {u"_"}},
      {u"A_B_", {u"A", u"B"}},
      {u"A___B", {u"A", u"_", u"B"}},
  };
  for (const auto& [text, chords] : cases) {
    // A stale position shows that CreateNew resets it.
    tune.position = 7;
    tune.CreateNew(text, 250);
    EXPECT_EQ(tune.chords, chords) << "tune of length " << text.size();
    EXPECT_EQ(tune.position, 0);
    EXPECT_EQ(tune.delay, 250);
  }
}

TEST_F(TuneTest, EachChordSoundsAtItsTimeAndTheLastIsHeldLonger) {
  tune.CreateNew(u"A_DGK_K", 1000);
  tune.Start_Play();
  tune.Play();
  EXPECT_EQ(Sounding(), Tones({0}));
  int32_t ended = 0;
  // Each wait counts from the tick on which the previous chord really started: the second chord is
  // due at 1000 and starts at 1008, so the third is due at 2008 and starts at 2016. The end is due
  // at 2016 + 1899 = 3915 and falls on tick 3920.
  const std::vector<int32_t> starts = PlayTimed(&ended);
  // Chord changes fall on 16 ms ticks: the first tick at or after each due time.
  EXPECT_EQ(starts, (std::vector<int32_t>{1008, 2016}));
  // The last chord holds 1000 + 900 ms less the truncated fraction: 1899 ms.
  EXPECT_EQ(ended, 2016 + 1904);
  EXPECT_TRUE(Sounding().empty());
  EXPECT_EQ(tune.position, 0);
}

TEST_F(TuneTest, ChordsSoundTogetherAndReplaceThePreviousChord) {
  tune.CreateNew(u"DGK_FHK", 250);
  tune.Start_Play();
  tune.Play();
  EXPECT_EQ(Sounding(), Tones({4, 7, 12}));
  // Exactly the delay is enough for the change. Tone 12 belongs to both chords and must still
  // sound just once.
  platform.clock.Advance(250);
  tune.Play();
  EXPECT_EQ(Sounding(), Tones({5, 9, 12}));
}

TEST_F(TuneTest, AOneChordTuneEndsAtLeast1899MsLaterOr1900WhileTheClockIsNegative) {
  // The figures fit an end time just under 1900 ms ahead, cut toward zero: from 5000 it becomes
  // 6899, from -5000 it becomes -3100.
  for (const auto& [clock, hold] :
       std::vector<std::pair<int32_t, int32_t>>{{5000, 1899}, {-5000, 1900}}) {
    platform.clock.now = clock;
    tune.CreateNew(u"K", 1000);
    tune.Start_Play();
    EXPECT_EQ(tune.Play(), 1);
    EXPECT_EQ(Sounding(), Tones({12}));
    platform.clock.Advance(hold - 1);
    EXPECT_EQ(tune.Play(), 1) << "clock " << clock;
    platform.clock.Advance(1);
    EXPECT_EQ(tune.Play(), 0) << "clock " << clock;
    EXPECT_TRUE(Sounding().empty());
  }
}

TEST_F(TuneTest, PlaybackRunsAcrossTheClockWrap) {
  // The wrap falls between the second chord at 1008 and the third at 2016. A hold of 1899 or 1900
  // ms ends on the same tick, so the expected end equals that of a run without a wrap.
  platform.clock.now = INT32_MAX - 1500;
  tune.CreateNew(u"A_S_D", 1000);
  tune.Start_Play();
  int32_t ended = 0;
  tune.Play();
  const std::vector<int32_t> starts = PlayTimed(&ended);
  EXPECT_EQ(starts, (std::vector<int32_t>{1008, 2016}));
  EXPECT_EQ(ended, 2016 + 1904);
}

TEST_F(TuneTest, ATuneWithNoChordsEndsAtOnceInSilence) {
  tune.CreateNew(u"", 1000);
  tune.Start_Play();
  EXPECT_EQ(tune.Play(), 0);
  // Not even a silent channel may have been created.
  EXPECT_TRUE(platform.audio.channels.empty());
}

TEST_F(TuneTest, PlayWhileIdleChangesNothing) {
  tune.CreateNew(u"A_S", 1000);
  // Outside playback the position counts the notes the player has answered, so an idle Play must
  // not reset it.
  tune.position = 1;
  EXPECT_EQ(tune.Play(), 0);
  EXPECT_EQ(tune.position, 1);
  EXPECT_TRUE(platform.audio.channels.empty());
}

TEST_F(TuneTest, StartPlaySilencesWhatSoundsAndRestartsFromTheFirstChord) {
  instrument.StartTone(3);
  tune.CreateNew(u"A_S", 1000);
  tune.position = 1;  // the player had answered the first note
  tune.Start_Play();
  EXPECT_TRUE(Sounding().empty());
  // At -1 no chord has started yet; the first one waits for the next Play.
  EXPECT_EQ(tune.position, -1);
  tune.Play();
  EXPECT_EQ(Sounding(), Tones({0}));
}

TEST_F(TuneTest, CodesThatAreNoPianoKeySoundToneZero) {
  // Both codes fall back to tone 0, which makes this chord name one tone twice.
  tune.CreateNew(std::u16string(u"I") + char16_t{0x1234}, 1000);
  tune.Start_Play();
  tune.Play();
  EXPECT_EQ(Sounding(), Tones({0})) << "a tone named twice in a chord sounds once";
}

TEST_F(TuneTest, AToneNamedTwiceInAChordLeavesNothingSoundingAfterTheTune) {
  tune.CreateNew(u"AA_S", 250);
  tune.Start_Play();
  tune.Play();
  EXPECT_EQ(Sounding(), Tones({0}));
  int32_t ended = 0;
  // Running through to the end exposes a second channel for tone 0 that was started but never
  // stopped.
  PlayTimed(&ended);
  EXPECT_TRUE(Sounding().empty());
}

}  // namespace
}  // namespace ct::fake
