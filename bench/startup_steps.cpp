// Where the program's start-up time goes: the steps of ChordTrainer::StartUp,
// taken one by one in the same order on the real SDL platform, each timed on
// std::chrono::steady_clock, up to the first buffer of the instructions
// handed to the audio device.
//
// Usage: startup_steps [instructions.ogg]
// The instructions default to the program's own (snd/Anleitung.ogg in the
// source tree); the error and praise voices are always the program's own.
// Runs with SDL's dummy audio driver, and SDL's dummy video driver when there
// is no DISPLAY, unless SDL_AUDIODRIVER / SDL_VIDEODRIVER say otherwise.
// Keep the steps in step with ChordTrainer::StartUp.
#include <SDL.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "app/chord_trainer.h"
#include "platform/sdl/sdl_platform.h"

namespace {

using Clock = std::chrono::steady_clock;

class StepTimer {
 public:
  StepTimer() : start_(Clock::now()), last_(start_) {}
  void Step(const char* name) {
    const Clock::time_point now = Clock::now();
    std::printf("%-40s %8.2f ms  (at %8.2f ms)\n", name, Ms(now - last_), Ms(now - start_));
    last_ = now;
  }
  void StepAt(const char* name, Clock::time_point at) {
    std::printf("%-40s %8.2f ms  (at %8.2f ms)\n", name, Ms(at - last_), Ms(at - start_));
    last_ = at;
  }

 private:
  static double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
  }
  Clock::time_point start_;
  Clock::time_point last_;
};

ct::SoundRef Load(ct::TAudioDriver& audio, const std::string& path) {
  std::string error;
  ct::SoundRef sound = audio.LoadSound(path, 0, &error);
  if (!sound) {
    std::fprintf(stderr, "startup_steps: cannot load %s (%s)\n", path.c_str(), error.c_str());
  }
  return sound;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string voices = CT_VOICES;
  const std::string instructions = argc > 1 ? argv[1] : voices + "Anleitung.ogg";
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  if (std::getenv("DISPLAY") == nullptr) {
    setenv("SDL_VIDEODRIVER", "dummy", 0);
  }

  StepTimer timer;
  std::unique_ptr<ct::SdlPlatform> platform = ct::SdlPlatform::Create();
  timer.Step("SDL start and audio device");
  std::atomic<bool> heard{false};
  std::atomic<int64_t> heardAt{0};
  platform->SetRenderObserver([&](const ct::SdlPlatform::RenderedBuffer& buffer) {
    if (heard.load(std::memory_order_relaxed)) {
      return;
    }
    for (int i = 0; i < buffer.frames * buffer.channels; ++i) {
      if (std::fabs(buffer.samples[i]) > 1e-4f) {
        heardAt.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        heard.store(true, std::memory_order_release);
        return;
      }
    }
  });
  ct::Services services = platform->GetServices();
  ct::ChordTrainer trainer(services);

  if (!services.display.OpenDisplay()) {
    return 1;
  }
  timer.Step("open the display");
  services.display.HidePointer();
  services.random.Seed(services.clock.Milliseconds());
  trainer.instrument.BuildToneSample();
  trainer.frameTimer = services.timers.CreateTimer(ct::ChordTrainer::kTicksPerSecond);
  trainer.instrument.BuildToneOfCode();
  timer.Step("pointer, seed, tone sample, timer");
  trainer.instrument.MakeToneSound();
  timer.Step("tone sound (band-limited loop tables)");
  trainer.instrument.CreateToneChannels();
  trainer.exercise.FillRewardSongs();
  trainer.voices.soundInstructions = Load(services.audio, instructions);
  timer.Step("instructions: decode and resample");
  trainer.voices.soundError = Load(services.audio, voices + "Fehler.ogg");
  trainer.voices.soundBravo = Load(services.audio, voices + "Bravo.ogg");
  timer.Step("error and praise voices");
  trainer.voices.PlayVoice(trainer.voices.soundInstructions);
  timer.Step("instructions started");
  while (!heard.load(std::memory_order_acquire)) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  timer.StepAt("first instructions buffer handed",
               Clock::time_point(Clock::duration(heardAt.load(std::memory_order_relaxed))));
  std::printf("video driver %s, audio driver %s\n", SDL_GetCurrentVideoDriver(),
              SDL_GetCurrentAudioDriver());
  platform->SetRenderObserver(nullptr);
  return 0;
}
