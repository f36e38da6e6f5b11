// MIDI keyboards on a JACK server, through libjack directly: one client of
// the program's, one input port of it per keyboard ("keyboard", "keyboard-2",
// ...), connected to the keyboard's output port.
//
// Implements: the ports listed are the server's MIDI output ports; a
// connection is alive while our port is connected to the keyboard's, cut
// while both are there unconnected, gone once the keyboard's port was
// unregistered since the last look (even if one of its name is back: a quick
// replug). The server going is seen through libjack's shutdown callback.
// Never starts a server; without one it tries after 1 s, 2 s, then every 4 s.
// libjack's own messages are kept off stderr.
// Cost: while a keyboard is open, one process callback a period (each open
// keyboard a look at its port's event count, each message its bytes handed
// to the sink there); with none open the client is not active and costs
// nothing per period.
// Limits: at most kMaxInputs keyboards at once. A stalled server holds the
// looking thread in libjack (MidiThread leaves it behind at exit).
// Depends on: libjack, input_policy.h.
#pragma once

#include <memory>
#include <string>

#include "platform/midi/input_policy.h"

namespace ct::midi {

std::unique_ptr<PortLister> MakeJackLister(std::string client);

}  // namespace ct::midi
