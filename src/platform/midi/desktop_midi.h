// The desktop's MIDI keyboards: the looking thread with every MIDI system of
// this build (the ALSA sequencer and JACK on Linux, WinMM on Windows).
//
// Implements: notes arrive on the systems' threads (JACK's process callback,
// RtMidi's threads), are folded onto the piano keys there under a lock, and
// handed to `out` as key changes. Stderr lines as "chordtrainer: ...".
// Limits: with no MIDI system at all (no /dev/snd/seq, no JACK server) it
// says nothing and keeps looking; it never starts a JACK server.
// Depends on: midi_thread.h, jack_lister.h, rtmidi_lister.h.
#pragma once

#include <memory>

#include "platform/midi/midi_map.h"
#include "platform/midi/midi_thread.h"

namespace ct::midi {

// `out` is called on the systems' threads and the looking thread, one call
// at a time, and never after the thread's Stop has returned.
std::unique_ptr<MidiThread> StartDesktopMidi(Keys::Out out);

}  // namespace ct::midi
