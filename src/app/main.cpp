// chordtrainer: an ear-training program that turns the keyboard into a piano.
#include <memory>

#include "app/chord_trainer.h"
#include "platform/sdl/sdl_platform.h"

int main() {
  std::unique_ptr<ct::SdlPlatform> platform = ct::SdlPlatform::Create();
  int status = 1;
  {
    ct::ChordTrainer trainer(platform->GetServices());
    if (trainer.StartUp()) {
      status = trainer.Run();
    }
  }
  // The window goes first; a stalled sound server cannot hold the exit up.
  return platform->Shutdown(status);
}
