// MIDI keyboards through RtMidi: the ALSA sequencer on Linux (ports other
// clients may read from), WinMM on Windows (every input device, which
// Windows opens for one program at a time). Each keyboard gets an RtMidiIn of
// its own, so each has its own decoder and its notes can be let go when it
// leaves. RtMidi's complaints go to its error callback, never to stderr.
//
// Implements: ALSA without /dev/snd/seq lists nothing (ALSA would complain on
// stderr at every look). A connection stays alive while its port is listed;
// on ALSA, also while our subscription to the keyboard's port exists (cut in
// a patchbay otherwise).
// Depends on: RtMidi (librtmidi), alsa-lib on Linux, input_policy.h.
#pragma once

#include <memory>
#include <string>

#include "platform/midi/input_policy.h"

namespace ct::midi {

#if defined(__LINUX_ALSA__)
std::unique_ptr<PortLister> MakeAlsaLister(std::string client);
#endif
#if defined(__WINDOWS_MM__)
std::unique_ptr<PortLister> MakeWinMmLister(std::string client);
#endif

}  // namespace ct::midi
