// SDL2 backend, audio: see sdl_audio.h. The device keeper does the keeping;
// this only chooses the device it keeps: our own PipeWire stream where a
// PipeWire server runs, else our own PulseAudio stream where a PulseAudio
// server runs, else SDL's.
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
#ifdef CT_HAVE_PULSE
#include "platform/pulse/pulse_device.h"
#endif

namespace ct {
namespace {

// Chosen afresh at start and after each loss, so a server that (re)starts is
// found. SDL 2.26's own PipeWire driver hands the graph its own buffer size
// whatever the cycle asks for (tones break at a quantum of 1024 and up), so
// it serves only when the user names it in SDL_AUDIODRIVER. SDL's PulseAudio
// driver needs a 21 ms buffer to hold a tone under load, our own stream a
// fraction of that; on PipeWire's PulseAudio layer the native stream is the
// shorter path still. A driver named in SDL_AUDIODRIVER is SDL's to serve.
std::unique_ptr<AudioDevice> MakeDevice() {
  const char* chosen = std::getenv("SDL_AUDIODRIVER");
  const bool ours = chosen == nullptr || *chosen == '\0';
#ifdef CT_HAVE_PIPEWIRE
  if (ours && PipeWireServerRuns()) {
    return std::make_unique<PipeWireDevice>();
  }
#endif
#ifdef CT_HAVE_PULSE
  if (ours && PulseServerRuns()) {
    return std::make_unique<PulseDevice>();
  }
#endif
  (void)ours;
  return MakeSdlDevice();
}

class Output final : public SdlAudioOutput {
 public:
  Output() : keeper_(MakeDevice) {}

  // On the program's thread, before the keeper's thread exists: everything
  // here changes SDL state that SDL does not lock.
  void Start() {
    HushSoundLibraries();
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
