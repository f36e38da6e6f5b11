#include "tune/tune.h"

#include <cmath>

namespace ct {

TTune::TTune(Clock& clock, Instrument& instrument) : clock_(clock), instrument_(instrument) {}

int TTune::CreateNew(std::u16string_view tune, int32_t newDelay) {
  delay = newDelay;
  chords.clear();
  const size_t n = tune.size();
  if (n > 0) {
    // A chord's first code unit is never taken as a separator, so no chord is
    // empty: "A__B" gives "A" and "_B", "_A" gives "_A", "A_" gives "A".
    size_t s = 0;
    for (;;) {
      size_t e = s + 1;
      while (e < n && tune[e] != kChordSeparator) {
        ++e;
      }
      chords.emplace_back(tune.substr(s, e - s));
      if (e + 1 >= n) {
        break;
      }
      s = e + 1;
    }
  }
  position = 0;
  return 0;
}

int TTune::Start_Play() {
  instrument_.StopAllTones();
  position = -1;
  playing = 1;
  lastTime = ClockDiff(clock_.Milliseconds(), delay);  // the first chord is due at once
  return 0;
}

int TTune::Play() {
  if (playing != 1) {
    return playing;
  }
  if (ClockDiff(clock_.Milliseconds(), lastTime) < delay) {
    return playing;
  }
  ++position;
  if (position < static_cast<int32_t>(chords.size())) {
    start_chord(chords[static_cast<size_t>(position)]);
    lastTime = clock_.Milliseconds();
    if (position == static_cast<int32_t>(chords.size()) - 1) {
      // The last chord is held an extra 0.9 x delay. The product is taken at
      // full precision and the sum truncated toward zero, then wrapped like
      // the clock itself.
      const double end = static_cast<double>(lastTime) + static_cast<double>(0.9f) * delay;
      lastTime = static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(std::trunc(end))));
    }
  } else {
    playing = 0;
    position = 0;
    instrument_.StopAllTones();
  }
  return playing;
}

int TTune::start_chord(std::u16string_view chord) {
  instrument_.StopAllTones();
  for (const char16_t u : chord) {
    instrument_.StartTone(instrument_.ToneOf(u));
  }
  return 0;
}

}  // namespace ct
