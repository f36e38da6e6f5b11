// The random melody of one exercise: one note from each chord of a fixed
// progression, each close to the previous note's place in its chord.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/shared_state.h"
#include "platform/platform.h"

namespace ct {

class MelodyGenerator {
 public:
  // Key codes in rising pitch. Chord 4's fourth note sounds tone index 0, so
  // it holds the key that plays that tone ("A"), which lets the player answer it.
  static constexpr std::array<std::u16string_view, 5> cadenceChords = {u"ADGK", u"SFHL", u"SFGJL",
                                                                       u"ETHKP", u"WFHAP"};

  MelodyGenerator(Random& random, SharedState& shared);

  // Indexes into cadenceChords for a level 0 to 4.
  static std::vector<int> Progression(int32_t level);

  std::u16string MakeMelody();

 private:
  Random& random_;
  SharedState& shared_;
};

}  // namespace ct
