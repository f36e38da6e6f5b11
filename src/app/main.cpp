// chordtrainer: an ear-training program that turns the keyboard into a piano.
#include <memory>

#include "app/chord_trainer.h"
#include "platform/sdl/sdl_platform.h"

int main() {
  std::unique_ptr<ct::SdlPlatform> platform = ct::SdlPlatform::Create();
  ct::ChordTrainer trainer(platform->GetServices());
  if (!trainer.StartUp()) {
    return 1;
  }
  return trainer.Run();
}
