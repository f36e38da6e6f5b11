// TTune: the one tune the program knows at a time, as a list of chords, played
// chord by chord with a fixed time per chord and the last chord held longer.
// The same chords and position serve the answer check.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "instrument/instrument.h"
#include "platform/platform.h"

namespace ct {

class TTune {
 public:
  // Tune strings separate chords with '_'; every other code unit is a key code.
  static constexpr char16_t kChordSeparator = u'_';

  TTune(Clock& clock, Instrument& instrument);

  int CreateNew(std::u16string_view tune, int32_t delay);
  int Start_Play();
  // Advances playback by at most one chord; returns `playing`.
  int Play();
  int start_chord(std::u16string_view chord);

  std::vector<std::u16string> chords;
  int32_t position = 0;  // chord sounding during playback; otherwise the chord to answer next
  int32_t delay = 0;     // milliseconds per chord
  int32_t lastTime = 0;  // clock reading at which the current chord began
  int32_t playing = 0;   // 1 while timed playback runs

 private:
  Clock& clock_;
  Instrument& instrument_;
};

// a - b on the wrapping millisecond clock.
inline int32_t ClockDiff(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

}  // namespace ct
