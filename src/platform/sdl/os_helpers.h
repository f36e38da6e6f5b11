// The few services the SDL2 backend takes from the operating system itself:
// a steady millisecond clock, a way to hush the sound libraries' own
// complaints, the video drivers worth trying and the folders of the voices in
// the system's language. The only file of the backend that knows whether it
// runs on POSIX or on Windows.
// Depends on: SDL2 (base path), the C++ library's steady clock, POSIX dlopen
// and stat, or the user's UI languages (kernel32) on Windows.
#pragma once

#include <cstdint>
#include <string>

namespace ct {

// Milliseconds of a steady clock, wrapping as a signed 32-bit value.
int32_t SteadyMilliseconds();

// Keeps the sound libraries that SDL may load from writing their own lines on
// stderr while a device is looked for (ALSA's about cards that are not there,
// SDL's audio drivers' own remarks): our one line says what matters. Only those libraries are
// hushed, never stderr itself, so a line the program writes meanwhile is never lost. Any thread;
// the first call does it.
void HushSoundLibraries();

// Whether a PipeWire server listens for this user: its socket, found the way
// libpipewire looks for it; nothing is loaded or connected. Never on Windows.
bool PipeWireServerRuns();

// Whether a PulseAudio server may answer: PULSE_SERVER names one, or its
// socket is where libpulse looks first (PULSE_RUNTIME_PATH, the user's runtime
// folder, the system-wide one); nothing is loaded or connected. A PipeWire
// server's PulseAudio layer counts too. Never on Windows.
bool PulseServerRuns();

// The value for SDL_HINT_VIDEODRIVER, or nullptr where SDL's own choice is right.
const char* VideoDriverChoice();

// The snd folder beside the program, ending in a path separator: the
// originals (German).
std::string VoiceFolder();

// The voices in the system's language (the locale on POSIX, the user's UI
// languages on Windows; see platform/voice_language.h): the folder to load
// them from, and the originals' folder for a file missing from it (empty when
// the chosen folder is the originals' own).
struct VoiceFolders {
  std::string chosen;
  std::string fallback;
};
VoiceFolders ChooseVoiceFolders();

}  // namespace ct
