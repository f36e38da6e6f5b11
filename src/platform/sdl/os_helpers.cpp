// POSIX and Windows versions of the backend's operating-system helpers.
#include "platform/sdl/os_helpers.h"

#include <SDL.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#ifndef _WIN32
#include <dlfcn.h>
#endif

namespace ct {

int32_t SteadyMilliseconds() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  return static_cast<int32_t>(static_cast<uint32_t>(ms));
}

#ifdef _WIN32

// No sound library here writes on stderr (a GUI program may have none).
void HushSoundLibraries() {}

// Windows has one video driver worth the name, and SDL picks it.
const char* VideoDriverChoice() {
  return nullptr;
}

constexpr char kSeparator = '\\';
bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

#else

// ALSA's own error handler prints to stderr; ours drops the message. SDL
// loads the library by name; so do we, and we keep our reference, so the
// handler stays with the library for as long as the process runs.
extern "C" {
static void DropAlsaMessage(const char*, int, const char*, int, const char*, ...) {}
}

void HushSoundLibraries() {
  static std::once_flag once;
  std::call_once(once, [] {
    void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (alsa == nullptr) {
      return;  // no ALSA here: nothing to hush
    }
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    using SetHandler = int (*)(Handler);
    auto set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler"));
    if (set != nullptr) {
      set(DropAlsaMessage);
    }
  });
}

// Only drivers that show a window to a person: without a display SDL would
// settle for its invisible offscreen one and the program would run deaf to the
// keyboard. An SDL_VIDEODRIVER in the environment still wins. Wayland is left
// out where its library could only complain on stderr.
const char* VideoDriverChoice() {
  const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
  const bool mayWayland = runtimeDir != nullptr && *runtimeDir != '\0';
  return mayWayland ? "x11,wayland,KMSDRM" : "x11,KMSDRM";
}

constexpr char kSeparator = '/';
bool IsSeparator(char c) {
  return c == '/';
}

#endif

std::string VoiceFolder() {
  std::string folder;
  if (char* base = SDL_GetBasePath()) {
    folder = base;
    SDL_free(base);
  }
  if (!folder.empty() && !IsSeparator(folder.back())) {
    folder += kSeparator;
  }
  return folder + "snd" + kSeparator;
}

}  // namespace ct
