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
// Notes arrive on RtMidi's threads; they are folded onto the piano keys
// there (under a lock) and handed on as key changes.
// Depends on: RtMidi (librtmidi), libjack on Linux, midi_map.h.
#pragma once

#include <functional>
#include <memory>

#include "platform/midi/midi_map.h"

namespace ct::midi {

class RtMidiInputs {
 public:
  // Where the piano keys' changes go (Keys::Out), called on RtMidi's threads
  // and on the looking thread (for the notes of an input that went), one
  // call at a time: a queue to the program's thread.
  static std::unique_ptr<RtMidiInputs> Start(Keys::Out out);
  // Stops looking and closes every input; out is not called after it.
  ~RtMidiInputs();

  RtMidiInputs(const RtMidiInputs&) = delete;
  RtMidiInputs& operator=(const RtMidiInputs&) = delete;

  struct State;

 private:
  explicit RtMidiInputs(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace ct::midi
