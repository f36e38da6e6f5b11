// SDL2 backend, audio: see sdl_audio.h. The device keeper does the keeping;
// this only chooses the device it keeps: our own PipeWire stream where a
// PipeWire server runs, else SDL's.
#include "platform/sdl/sdl_audio.h"

#include <SDL.h>

#include <cstdlib>
#include <utility>

#include "platform/device/device_keeper.h"
#include "platform/sdl/os_helpers.h"
#include "platform/sdl/sdl_device.h"
#ifdef CT_HAVE_PIPEWIRE
#include "platform/pipewire/pipewire_device.h"
#endif

namespace ct {
namespace {

// Chosen afresh at start and after each loss, so a server that (re)starts is
// found. SDL 2.26's own PipeWire driver hands the graph its own buffer size
// whatever the cycle asks for (tones break at a quantum of 1024 and up), so
// it serves only when the user names it in SDL_AUDIODRIVER.
std::unique_ptr<AudioDevice> MakeDevice() {
#ifdef CT_HAVE_PIPEWIRE
  const char* chosen = std::getenv("SDL_AUDIODRIVER");
  if ((chosen == nullptr || *chosen == '\0') && PipeWireServerRuns()) {
    return std::make_unique<PipeWireDevice>();
  }
#endif
  return MakeSdlDevice();
}

class Output final : public SdlAudioOutput {
 public:
  Output() : keeper_(MakeDevice) {}

  void Start() {
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "chordtrainer");
    // SDL's own device thread (PulseAudio, ALSA) asks for real-time priority
    // where the system grants it (rtkit on a desktop), as PipeWire's does: a
    // busy neighbour then no longer starves the buffer. It blocks between
    // buffers, far inside rtkit's CPU-time budget.
    SDL_SetHint(SDL_HINT_THREAD_FORCE_REALTIME_TIME_CRITICAL, "1");
    keeper_.Open();
    keeper_.Run();
  }

  TAudioDriver& Driver() override { return keeper_.Driver(); }
  void Wake() override { keeper_.KeyDown(); }

  void SetRenderObserver(RenderObserver observer) override {
    if (!observer) {
      keeper_.SetObserver(nullptr);
      return;
    }
    keeper_.SetObserver([observer = std::move(observer)](const float* samples, int frames) {
      observer(SdlRenderedBuffer{samples, frames, DeviceKeeper::kChannels, DeviceKeeper::kRate});
    });
  }

  bool Close(std::chrono::milliseconds deadline) override { return keeper_.Close(deadline); }

 private:
  DeviceKeeper keeper_;
};

}  // namespace

std::unique_ptr<SdlAudioOutput> SdlAudioOutput::Create() {
  auto output = std::make_unique<Output>();
  output->Start();
  return output;
}

}  // namespace ct
