// Real-time priority for an audio thread, as a desktop gives it: so that a
// busy neighbour cannot make a buffer late.
// Depends on: the thread scheduler, and on Linux libdbus for rtkit.
#pragma once

#include <string>

namespace ct {

// Asks real-time priority for the calling thread: SCHED_FIFO where the
// process may set it, else from rtkit over the system D-Bus (whose address
// DBUS_SYSTEM_BUS_ADDRESS may give), else the Multimedia Class Scheduler on
// Windows. True once the thread is real-time; false, with the reason in *why,
// when nobody grants it: the thread then runs as before. Never prints.
bool MakeThisThreadRealtime(std::string* why);

// The rtkit step alone (tests drive it against a stand-in rtkit; it needs no
// privilege of the process). False with the reason where there is no rtkit.
bool MakeThisThreadRealtimeThroughRtkit(std::string* why);

// Whether the calling thread runs under a real-time policy.
bool ThisThreadIsRealtime();

}  // namespace ct
