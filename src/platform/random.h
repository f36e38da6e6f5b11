// The minimal standard multiplicative congruential generator (48271, 2^31-1).
#pragma once

#include <cstdint>
#include <random>

#include "platform/platform.h"

namespace ct {

class MinStdRandom final : public Random {
 public:
  void Seed(int32_t seed) override {
    // minstd_rand treats a zero seed as 1, as the generator must never hold 0.
    engine_.seed(static_cast<uint32_t>(seed) & 0x7fffffffu);
  }
  int32_t UniformInt(int32_t lo, int32_t hi) override {
    return std::uniform_int_distribution<int32_t>(lo, hi)(engine_);
  }

 private:
  std::minstd_rand engine_;
};

}  // namespace ct
