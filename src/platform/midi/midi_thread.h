// The thread that looks for MIDI keyboards: a look about once a second, and
// in between a wake at every active-sensing deadline. It stops with a
// deadline: a thread stuck in a stalled MIDI system (a JACK server that does
// not answer) is left behind, and the program may end without it.
// Depends on: input_policy.h (standard threads only).
#pragma once

#include <chrono>
#include <memory>

#include "platform/midi/input_policy.h"

namespace ct::midi {

class MidiThread {
 public:
  static constexpr std::chrono::milliseconds kEndDeadline{500};

  // Starts looking at once.
  explicit MidiThread(std::unique_ptr<InputPolicy> policy);
  // Stop(kEndDeadline) unless stopped already.
  ~MidiThread();

  // Stops looking and closes every input. After it nothing reaches the
  // policy's out. False when the thread did not finish within `deadline`:
  // it is left behind, and the caller should end the process soon.
  bool Stop(std::chrono::milliseconds deadline);

  MidiThread(const MidiThread&) = delete;
  MidiThread& operator=(const MidiThread&) = delete;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;  // the thread keeps it while it runs
  bool stopped_ = false;
};

}  // namespace ct::midi
