/*
 * Checks piano key presses against the loaded tune and starts new tunes, tracking progress in the
 * shared mode and the tune's position. A completed answer sets ModeSolved; StartReward then plays
 * the level's song, which needs FillRewardSongs to have run, and returns to ModeFreePlay.
 */
#include "exercise/exercise.h"

namespace ct {

Exercise::Exercise(Keyboard& keyboard, SharedState& shared, Instrument& instrument, TTune& tune,
                   MelodyGenerator& melodies, Voices& voices)
    : keyboard_(keyboard),
      shared_(shared),
      instrument_(instrument),
      tune_(tune),
      melodies_(melodies),
      voices_(voices) {}

int Exercise::FillRewardSongs() {
  // \u00C0 and \u00DE are the keys of tone indexes 16 and 17 (Ö and Ä).
  rewardSongs = {
      u"DGK_FHK_GJ_DGK",
      u"ADGK\u00C0_SFHKL_GJL_ADGK",
      u"ADG_SFG_SFJ_DGK_THKL_GK\u00C0_FJL_DGK",
      u"DGK_FHK_GJ_HK_ADGK\u00C0_SFHL_FGJL_ADGK",
      u"DGK_FHKL_THKP_GK\u00C0_ZJL\u00DE_HK\u00C0_SFHL_DGK_FHK_SGK_WFGJ_ADGK",
  };
  return 0;
}

int Exercise::analyze(KeyCode code) {
  const std::u16string& chord = tune_.chords.at(static_cast<size_t>(tune_.position));
  if (code == chord[0]) {
    ++tune_.position;
    // With three chords, the third right key makes position 3 and ends the melody; the reset to 0
    // keeps at() in range.
    if (tune_.position >= static_cast<int32_t>(tune_.chords.size())) {
      voices_.PlayVoice(voices_.soundBravo);
      shared_.mode = ModeSolved;
      tune_.position = 0;
    }
  } else {
    // Also silences the wrong key's own tone, which ScanKeys started before this check.
    instrument_.StopAllTones();
    voices_.PlayVoice(voices_.soundError);
    tune_.position = 0;
  }
  return 0;
}

int Exercise::StartReward() {
  tune_.CreateNew(rewardSongs[static_cast<size_t>(shared_.level)], kRewardDelay);
  tune_.Start_Play();
  shared_.mode = ModeFreePlay;
  return 0;
}

int Exercise::HandleCommandKeys() {
  if (keyboard_.PressCount(kKeyEnter) != 0) {
    // Outside free play, Enter starts the loaded tune without making a new melody.
    if (shared_.mode == ModeFreePlay) {
      tune_.CreateNew(melodies_.MakeMelody(), kMelodyDelay);
    }
    tune_.Start_Play();
    return 0;
  }
  // Digits are read by their held state: a digit still held when a melody
  // ends starts another.
  for (KeyCode digit = kKeyDigit1; digit <= kKeyDigit5; ++digit) {
    if (keyboard_.IsDown(digit)) {
      // Key 5 gives 0x35 - 0x31 = 4, the last index of rewardSongs.
      shared_.level = digit - kKeyDigit1;
      tune_.CreateNew(melodies_.MakeMelody(), kMelodyDelay);
      tune_.Start_Play();
      return 0;
    }
  }
  return 0;
}

}  // namespace ct
