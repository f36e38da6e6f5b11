// SDL2 backend, audio: see sdl_audio.h. The device keeper does the keeping;
// this only wires SDL's device into it.
#include "platform/sdl/sdl_audio.h"

#include <SDL.h>

#include <utility>

#include "platform/device/device_keeper.h"
#include "platform/sdl/sdl_device.h"

namespace ct {
namespace {

class Output final : public SdlAudioOutput {
 public:
  Output() : keeper_(MakeSdlDevice) {}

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
