// POSIX and Windows versions of the backend's operating-system helpers.
#include "platform/sdl/os_helpers.h"

#include <SDL.h>

#include <chrono>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/voice_language.h"
#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/stat.h>
#endif

namespace ct {

int32_t SteadyMilliseconds() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  return static_cast<int32_t>(static_cast<uint32_t>(ms));
}

namespace {

// SDL's own log output, for every category but audio.
SDL_LogOutputFunction sdlOutput = nullptr;
void* sdlOutputData = nullptr;

// SDL's audio drivers log their own remarks while a device is opened (the
// disk driver's "You are using the SDL disk i/o audio driver!", say); our
// one line says what matters, so those are dropped and the rest passed on.
void SDLCALL LogAllButAudio(void* data, int category, SDL_LogPriority priority,
                            const char* message) {
  if (category != SDL_LOG_CATEGORY_AUDIO && sdlOutput != nullptr) {
    sdlOutput(data, category, priority, message);
  }
}

void HushSdlAudioLog() {
  static std::once_flag once;
  std::call_once(once, [] {
    SDL_LogGetOutputFunction(&sdlOutput, &sdlOutputData);
    SDL_LogSetOutputFunction(LogAllButAudio, sdlOutputData);
  });
}

}  // namespace

#ifdef _WIN32

// No sound library here writes on stderr (a GUI program may have none); only
// SDL's own audio remarks are kept back.
void HushSoundLibraries() {
  HushSdlAudioLog();
}

// Windows has one video driver worth the name, and SDL picks it.
const char* VideoDriverChoice() {
  return nullptr;
}

constexpr char kSeparator = '\\';
bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

// The manifest makes UTF-8 the process's code page, so the A function reads
// the base path as SDL gives it.
bool IsFolder(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string Narrow(const wchar_t* tag) {
  std::string out;
  for (; *tag != L'\0'; ++tag) {
    out += *tag < 128 ? static_cast<char>(*tag) : '?';
  }
  return out;
}

// The user's UI languages, most preferred first ("fr-CA", "en-US"); the one
// default UI language where the list cannot be had.
std::vector<std::string> UserLanguages() {
  std::vector<std::string> languages;
  ULONG count = 0;
  ULONG size = 0;
  if (GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size) && size > 0) {
    std::vector<wchar_t> names(size + 1, L'\0');
    if (GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, names.data(), &size)) {
      // One name after another, each ended by a NUL, the list by a second one.
      for (const wchar_t* name = names.data(); *name != L'\0'; name += std::wcslen(name) + 1) {
        languages.push_back(Narrow(name));
      }
    }
  }
  if (languages.empty()) {
    wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
    const LCID locale = MAKELCID(GetUserDefaultUILanguage(), SORT_DEFAULT);
    if (LCIDToLocaleName(locale, name, LOCALE_NAME_MAX_LENGTH, 0) > 0) {
      languages.push_back(Narrow(name));
    }
  }
  return languages;
}

// LANGUAGE, as gettext reads it on Windows too, is the way to choose from a
// command prompt without changing the account's display language.
std::string SystemVoiceLanguage(const HasVoices& hasVoices) {
  const char* asked = std::getenv("LANGUAGE");
  if (asked != nullptr && NamesALanguage(asked)) {
    return VoiceLanguageOfEnvironment(
        [](const char* name) {
          return std::string_view(name) == "LANGUAGE" ? std::getenv(name) : nullptr;
        },
        hasVoices);
  }
  return VoiceLanguageOfList(UserLanguages(), hasVoices);
}

bool PipeWireServerRuns() {
  return false;
}

bool PulseServerRuns() {
  return false;
}

#else

// ALSA's own error handler prints to stderr; ours drops the message. SDL
// loads the library by name; so do we, and we keep our reference, so the
// handler stays with the library for as long as the process runs.
extern "C" {
static void DropAlsaMessage(const char*, int, const char*, int, const char*, ...) {}
}

void HushSoundLibraries() {
  HushSdlAudioLog();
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

bool IsFolder(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// As gettext programs do: LANGUAGE, LC_ALL, LC_MESSAGES, LANG.
std::string SystemVoiceLanguage(const HasVoices& hasVoices) {
  return VoiceLanguageOfEnvironment([](const char* name) { return std::getenv(name); }, hasVoices);
}

bool IsSocket(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::status(path, error).type() == std::filesystem::file_type::socket;
}

bool PipeWireServerRuns() {
  const char* remote = std::getenv("PIPEWIRE_REMOTE");
  if (remote != nullptr && *remote != '\0') {
    return true;
  }
  const char* dir = std::getenv("PIPEWIRE_RUNTIME_DIR");
  if (dir == nullptr || *dir == '\0') {
    dir = std::getenv("XDG_RUNTIME_DIR");
  }
  if (dir == nullptr || *dir == '\0') {
    return false;
  }
  return IsSocket(std::filesystem::path(dir) / "pipewire-0");
}

bool PulseServerRuns() {
  const char* server = std::getenv("PULSE_SERVER");
  if (server != nullptr && *server != '\0') {
    return true;
  }
  const char* runtime = std::getenv("PULSE_RUNTIME_PATH");
  if (runtime != nullptr && *runtime != '\0') {
    return IsSocket(std::filesystem::path(runtime) / "native");
  }
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  if (dir != nullptr && *dir != '\0' && IsSocket(std::filesystem::path(dir) / "pulse" / "native")) {
    return true;
  }
  return IsSocket("/run/pulse/native") || IsSocket("/var/run/pulse/native");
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

VoiceFolders ChooseVoiceFolders() {
  const std::string originals = VoiceFolder();
  const std::string language =
      SystemVoiceLanguage([&](const std::string& code) { return IsFolder(originals + code); });
  if (language.empty()) {
    return {originals, ""};
  }
  return {VoiceFolderOf(originals, language, kSeparator), originals};
}

}  // namespace ct
