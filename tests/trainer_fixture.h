// A fresh program on the fake platform, started up and driven pass by pass.
#pragma once

#include <gtest/gtest.h>

#include "app/chord_trainer.h"
#include "fake_platform.h"

namespace ct::fake {

inline constexpr KeyCode kA = 'A', kW = 'W', kS = 'S', kD = 'D', kF = 'F', kG = 'G', kH = 'H',
                         kJ = 'J', kK = 'K', kL = 'L';

class TrainerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    trainer = std::make_unique<ChordTrainer>(platform.services());
    ASSERT_TRUE(trainer->StartUp());
  }
  // One pass of the frame loop followed by its wait for the next tick.
  ChordTrainer::Pass Pass() {
    const ChordTrainer::Pass result = trainer->RunPass();
    if (result == ChordTrainer::Pass::kContinue) {
      trainer->frameTimer->WaitForTick();
    }
    return result;
  }
  void Passes(int n) {
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(Pass(), ChordTrainer::Pass::kContinue);
    }
  }
  // The instructions end by themselves and the first free pass runs.
  void FinishInstructions() {
    platform.audio.EndVoice("Anleitung.ogg");
    Pass();
  }
  // Passes until the tune player has finished its tune.
  void PlayTuneToEnd() {
    for (int i = 0; i < 2000 && trainer->tune.playing == 1; ++i) {
      Pass();
    }
    ASSERT_EQ(trainer->tune.playing, 0);
  }
  std::multiset<int> Sounding() const { return platform.audio.SoundingTones(); }

  FakePlatform platform;
  std::unique_ptr<ChordTrainer> trainer;
};

}  // namespace ct::fake
