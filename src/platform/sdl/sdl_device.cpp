// SDL2 backend, audio device: see sdl_device.h.
#include "platform/sdl/sdl_device.h"

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/device/device_keeper.h"
#include "platform/device/realtime.h"
#include "platform/sdl/os_helpers.h"

namespace ct {
namespace {

constexpr int kRate = DeviceKeeper::kRate;
constexpr int kChannels = DeviceKeeper::kChannels;

// Device buffer per driver, in frames at 48 kHz; see docs/performance.md for
// the measurements behind them (gaps under load against key-to-sound time).
#ifdef CT_AUDIO_BUFFER_FRAMES
constexpr int kForcedFrames = CT_AUDIO_BUFFER_FRAMES;  // measuring builds only
#else
constexpr int kForcedFrames = 0;
#endif
struct DriverBuffer {
  const char* driver;
  int frames;
};
constexpr DriverBuffer kBuffers[] = {{"pipewire", 256}, {"pulseaudio", 1024}, {"alsa", 512}};
constexpr int kOtherFrames = 256;

int BufferFrames(const std::string& driver) {
  if (kForcedFrames > 0) {
    return kForcedFrames;
  }
  for (const DriverBuffer& choice : kBuffers) {
    if (driver == choice.driver) {
      return choice.frames;
    }
  }
  return kOtherFrames;
}

// PipeWire where it runs (where our own stream is not built in, which then
// serves PipeWire), then PulseAudio, then ALSA: those of them this SDL has.
// Not ALSA where a PulseAudio socket is there: a server that is starting
// refuses SDL's PulseAudio driver for a moment, and ALSA's default device
// would then reach the same server through its PulseAudio plugin, with a
// larger buffer behind it; failing the open lets the keeper try again.
// Empty where it has none of them (SDL's own order then).
std::string PreferredDrivers() {
  std::vector<const char*> wanted;
#ifndef CT_HAVE_PIPEWIRE
  if (PipeWireServerRuns()) {
    wanted.push_back("pipewire");
  }
#endif
  wanted.push_back("pulseaudio");
  if (!PulseServerRuns()) {
    wanted.push_back("alsa");
  }
  std::string list;
  for (const char* name : wanted) {
    for (int i = 0; i < SDL_GetNumAudioDrivers(); ++i) {
      if (std::strcmp(SDL_GetAudioDriver(i), name) == 0) {
        if (!list.empty()) {
          list += ',';
        }
        list.append(name);
      }
    }
  }
  return list;
}

class SdlDevice final : public AudioDevice {
 public:
  ~SdlDevice() override {
    Close();
    if (audioUp_) {
      SDL_AudioQuit();
    }
  }

  std::string Name() const override { return driver_; }

  bool Open(Feed feed, std::string* why) override {
    if (!audioUp_ && !StartAudio(why)) {
      return false;
    }
    feed_ = std::move(feed);
    rtAsked_ = false;  // SDL starts a thread for each device it opens
    SDL_AudioSpec want;
    std::memset(&want, 0, sizeof want);
    want.freq = kRate;
    want.format = AUDIO_F32SYS;
    want.channels = kChannels;
    want.samples = static_cast<Uint16>(BufferFrames(driver_));
    want.callback = OnAudio;
    want.userdata = this;
    // No changes allowed: SDL converts, so the mixer's rate never changes.
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
    if (device_ == 0) {
      *why = SDL_GetError();
      return false;
    }
    SDL_PauseAudioDevice(device_, 0);
    return true;
  }

  void Close() override {
    if (device_ != 0) {
      SDL_CloseAudioDevice(device_);  // waits for a callback under way
      device_ = 0;
    }
  }

  bool Gone(std::string* why) override {
    if (device_ != 0 && SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED) {
      *why = "the device went away";
      return true;
    }
    return false;
  }

  // These two only stand in for a device; closing the disk driver would also
  // start its file afresh.
  bool MaySleep() const override { return driver_ != "disk" && driver_ != "dummy"; }

  // A PipeWire stream takes about 10 ms to open and link, so it is worth
  // opening while the key's tick is awaited. A fresh PulseAudio stream plays
  // its first buffer at once, but one opened early has filled its whole
  // buffer with silence by the time the tone comes (measured: first tone after
  // the pause 12.6 ms median opened late, 33.7 ms opened early).
  bool WakeEarly() const override { return driver_ == "pipewire"; }

 private:
  // Starts SDL's audio, choosing the driver afresh. This runs on the device
  // keeper's thread while the program's thread runs SDL's video and events,
  // so it uses SDL 2.26's audio entry points only, which touch the audio
  // module's own state: SDL_AudioInit takes the driver list as an argument
  // (no SDL_SetHint, whose list SDL does not lock), and unlike
  // SDL_InitSubSystem(AUDIO) it leaves alone the subsystem counts, the event
  // subsystem, the log and D-Bus set-up that the program's thread started.
  // SDL's errors are per thread. The hints SDL reads here were all set on the
  // program's thread before this thread began (see SdlAudioOutput::Create).
  bool StartAudio(std::string* why) {
    HushSoundLibraries();  // done once, first on the program's thread
    const char* chosen = std::getenv("SDL_AUDIODRIVER");
    const std::string drivers = chosen != nullptr && *chosen != '\0' ? chosen : PreferredDrivers();
    audioUp_ = SDL_AudioInit(drivers.empty() ? nullptr : drivers.c_str()) == 0;
    if (!audioUp_) {
      *why = SDL_GetError();
      return false;
    }
    const char* name = SDL_GetCurrentAudioDriver();
    driver_ = name != nullptr ? name : "";
    return true;
  }

  static void SDLCALL OnAudio(void* userdata, Uint8* stream, int len) {
    auto* self = static_cast<SdlDevice*>(userdata);
    if (!self->rtAsked_) {
      // SDL's audio thread runs at normal priority: ask for real-time, as a
      // desktop's sound server's own threads have it. Without it, as before.
      self->rtAsked_ = true;
      std::string why;
      MakeThisThreadRealtime(&why);
    }
    self->feed_(reinterpret_cast<float*>(stream),
                len / static_cast<int>(sizeof(float) * kChannels));
  }

  bool audioUp_ = false;
  std::string driver_;
  SDL_AudioDeviceID device_ = 0;
  Feed feed_;             // set before the device opens, read by its callback only
  bool rtAsked_ = false;  // the same
};

}  // namespace

std::unique_ptr<AudioDevice> MakeSdlDevice() {
  return std::make_unique<SdlDevice>();
}

}  // namespace ct
