// MIDI keyboards on the desktop through RtMidi: every input there is, opened
// and looked for again about once a second.
//
// Implements: on Linux the ALSA sequencer (ports other clients may read from)
// and JACK (MIDI output ports); on Windows WinMM (every input device, which
// Windows opens for one program at a time). Our own ports and the ALSA
// System and Midi Through clients are left out (port_filter.h). One stderr
// line when a keyboard comes, one when it goes, one when it cannot be opened.
// Limits: with no MIDI system at all (no /dev/snd/seq, no JACK server) it
// says nothing and keeps looking. It never starts a JACK server, and libjack's
// and RtMidi's own messages are kept off stderr (RtMidi writes them to
// std::cerr, which the program does not use: std::cerr is pointed at nothing).
// Events arrive on RtMidi's threads and are handed to the sink there.
// Depends on: RtMidi (librtmidi), libjack on Linux, midi_map.h.
#pragma once

#include <functional>
#include <memory>

#include "platform/midi/midi_map.h"

namespace ct::midi {

class RtMidiInputs {
 public:
  // Called on RtMidi's threads (and the looking thread, for an input that
  // went), so it must be safe from any thread.
  using Sink = std::function<void(const InputEvent&)>;

  // Starts looking for keyboards on a thread of its own.
  static std::unique_ptr<RtMidiInputs> Start(Sink sink);
  // Stops looking and closes every input; the sink is not called after it.
  ~RtMidiInputs();

  RtMidiInputs(const RtMidiInputs&) = delete;
  RtMidiInputs& operator=(const RtMidiInputs&) = delete;

  struct State;

 private:
  explicit RtMidiInputs(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace ct::midi
