// Which MIDI ports are keyboards to open, and the name a person reads for one.
// Free of any MIDI library, so the rules are tested without a sequencer.
//
// Port names are as RtMidi lists them: "client:port c:p" on the ALSA
// sequencer (RtMidi lists only ports other clients may read from and skips
// client 0, the system's timer and announce ports), "client:port" on JACK
// (outputs of MIDI type only), the device's name on Windows.
#pragma once

#include <string>
#include <string_view>

namespace ct::midi {

enum class PortSystem { kAlsa, kJack, kWindows };

// Whether a listed port is a keyboard to open: not one of our own client's,
// not the ALSA sequencer's System client nor its Midi Through loop.
bool IsKeyboardPort(PortSystem system, std::string_view port, std::string_view ownClient);

// The keyboard's name for the messages: the ALSA client and port numbers left off.
std::string KeyboardName(PortSystem system, std::string_view port);

}  // namespace ct::midi
