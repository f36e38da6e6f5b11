// The exercise: command keys that start melodies, the note-by-note answer
// check, and the reward song of each level.
#pragma once

#include <array>
#include <string>

#include "core/shared_state.h"
#include "core/voices.h"
#include "instrument/instrument.h"
#include "platform/platform.h"
#include "tune/melody.h"
#include "tune/tune.h"

namespace ct {

class Exercise {
 public:
  static constexpr int32_t kMelodyDelay = 1000;  // ms per melody note
  static constexpr int32_t kRewardDelay = 250;   // ms per reward chord

  Exercise(Keyboard& keyboard, SharedState& shared, Instrument& instrument, TTune& tune,
           MelodyGenerator& melodies, Voices& voices);

  int FillRewardSongs();
  // The answer check for one pressed key code, after its tone has started.
  int analyze(KeyCode code);
  // The frame loop's step for ModeSolved.
  int StartReward();
  // Enter and the digits 1 to 5, read after the key scan.
  int HandleCommandKeys();

  std::array<std::u16string, 5> rewardSongs;

 private:
  Keyboard& keyboard_;
  SharedState& shared_;
  Instrument& instrument_;
  TTune& tune_;
  MelodyGenerator& melodies_;
  Voices& voices_;
};

}  // namespace ct
