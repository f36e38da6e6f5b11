// One fuzz input as a tune string of arbitrary 16-bit code units: loaded,
// played to its end, and every code unit judged as an answer. Shared by the
// libFuzzer target and the unit test that replays kept inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/chord_trainer.h"
#include "fake_platform.h"

namespace ct::fake {

inline void RunTuneInput(const uint8_t* data, size_t size) {
  std::u16string tune;
  for (size_t i = 0; i + 1 < size; i += 2) {
    tune += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  }
  FakePlatform platform;
  platform.clock.now = INT32_MAX - 3000;  // playback crosses the clock's wrap
  ChordTrainer trainer(platform.services());
  trainer.StartUp();
  const int32_t delay = size > 0 ? data[0] % 64 : 0;
  trainer.tune.CreateNew(tune, delay);
  trainer.tune.Start_Play();
  for (int i = 0; i < 100000 && trainer.tune.Play() == 1; ++i) {
    platform.clock.Advance(16);
  }
  if (trainer.tune.playing != 0 || !platform.audio.SoundingTones().empty()) {
    __builtin_trap();  // a tune must end, and end silent
  }
  if (trainer.tune.chords.empty()) {
    return;
  }
  trainer.shared.mode = ModeQuiz;
  for (const char16_t code : tune) {
    if (trainer.shared.mode != ModeQuiz) {
      trainer.shared.mode = ModeQuiz;
    }
    trainer.exercise.analyze(code);
  }
}

}  // namespace ct::fake
