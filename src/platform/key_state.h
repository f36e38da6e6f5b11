// The state of the program's keys as the backends feed it: presses counted
// since the last reading, and which keys are down. One class for every
// backend (SDL, the web page) and every source of presses (the computer
// keyboard, a MIDI keyboard): a backend only turns its events into Press and
// Release of key codes.
//
// Not thread-safe: a backend calls it on the program's thread only (events
// from other threads are queued to it first).
#pragma once

#include <array>
#include <cstdint>

#include "platform/platform.h"

namespace ct {

// Where a press came from. A key is down while any source holds it; a press
// counts only when it goes down from up for every source.
enum class KeySource : uint8_t { kComputer = 1, kMidi = 2 };

class KeyState {
 public:
  static constexpr int kCodeCount = 256;

  // The key went down from this source. Counts a press when no source held
  // it; a source pressing a key it already holds (auto-repeat) counts nothing.
  void Press(KeyCode code, KeySource source = KeySource::kComputer) {
    if (code >= kCodeCount) {
      return;
    }
    const auto bit = static_cast<uint8_t>(source);
    if (holders_[code] == 0) {
      ++Counts(source)[code];
    }
    holders_[code] = static_cast<uint8_t>(holders_[code] | bit);
  }
  // The source let the key go; it stays down while another source holds it.
  void Release(KeyCode code, KeySource source = KeySource::kComputer) {
    if (code < kCodeCount) {
      holders_[code] = static_cast<uint8_t>(holders_[code] & ~static_cast<uint8_t>(source));
    }
  }
  // Focus lost or gained: the window may have missed key-ups, so the
  // computer keyboard holds nothing and has no presses pending. A MIDI
  // keyboard's note-offs arrive whatever the focus: its notes stay.
  void Clear() {
    const auto bit = static_cast<uint8_t>(KeySource::kComputer);
    Counts(KeySource::kComputer).fill(0);
    for (uint8_t& holders : holders_) {
      holders = static_cast<uint8_t>(holders & ~bit);
    }
  }
  // Presses since the last call for this code; resets the count.
  int TakePresses(KeyCode code) {
    if (code >= kCodeCount) {
      return 0;
    }
    int count = 0;
    for (auto& counts : counts_) {
      count += counts[code];
      counts[code] = 0;
    }
    return count;
  }
  bool IsDown(KeyCode code) const { return code < kCodeCount && holders_[code] != 0; }

 private:
  using Table = std::array<int, kCodeCount>;
  // Presses pending, kept per source so that a focus change forgets the
  // computer keyboard's alone.
  Table& Counts(KeySource source) { return counts_[source == KeySource::kComputer ? 0 : 1]; }

  std::array<Table, 2> counts_{};
  std::array<uint8_t, kCodeCount> holders_{};
};

}  // namespace ct
