// State shared by the program's parts: the exercise mode and level.
#pragma once

#include <cstdint>

namespace ct {

constexpr int32_t ModeQuiz = 0;      // a melody is loaded and the player is answering it
constexpr int32_t ModeSolved = 1;    // the melody has been answered; the reward song is due
constexpr int32_t ModeFreePlay = 2;  // free play; the value at start-up

// Key codes the program reads besides the piano keys.
constexpr uint16_t kKeyEnter = 13;
constexpr uint16_t kKeyEsc = 27;
constexpr uint16_t kKeyDigit1 = 0x31;
constexpr uint16_t kKeyDigit5 = 0x35;

struct SharedState {
  int32_t mode = ModeFreePlay;
  int32_t level = 0;  // 0 to 4
};

}  // namespace ct
