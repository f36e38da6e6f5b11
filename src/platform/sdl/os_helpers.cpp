// POSIX and Windows versions of the backend's operating-system helpers.
#include "platform/sdl/os_helpers.h"

#include <SDL.h>
#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace ct {

int32_t SteadyMilliseconds() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  return static_cast<int32_t>(static_cast<uint32_t>(ms));
}

#ifdef _WIN32

QuietStderr::QuietStderr() {
  std::fflush(stderr);
  const int err = _fileno(stderr);
  // A program without a console may have no stderr at all: nothing to hush.
  saved_ = err >= 0 ? _dup(err) : -1;
  const int null = _open("NUL", _O_WRONLY);
  if (saved_ >= 0 && null >= 0) {
    _dup2(null, err);
  }
  if (null >= 0) {
    _close(null);
  }
}

QuietStderr::~QuietStderr() {
  std::fflush(stderr);
  if (saved_ >= 0) {
    _dup2(saved_, _fileno(stderr));
    _close(saved_);
  }
}

// Windows has one video driver worth the name, and SDL picks it.
const char* VideoDriverChoice() {
  return nullptr;
}

constexpr char kSeparator = '\\';
bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

#else

QuietStderr::QuietStderr() {
  std::fflush(stderr);
  saved_ = dup(STDERR_FILENO);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (saved_ >= 0 && null >= 0) {
    dup2(null, STDERR_FILENO);
  }
  if (null >= 0) {
    close(null);
  }
}

QuietStderr::~QuietStderr() {
  std::fflush(stderr);
  if (saved_ >= 0) {
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }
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
