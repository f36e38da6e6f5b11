/*
 * Builds the quiz melody as a string that TTune splits into chords: the shared level picks the
 * chord sequence, and a random walk over places within those chords picks one key from each.
 */
#include "tune/melody.h"

#include <algorithm>

#include "tune/tune.h"

namespace ct {

MelodyGenerator::MelodyGenerator(Random& random, SharedState& shared)
    : random_(random), shared_(shared) {}

std::vector<int> MelodyGenerator::Progression(int32_t level) {
  std::vector<int> chords = {0};
  if (level >= 1) {
    chords.push_back(1);
  }
  if (level >= 2) {
    chords.push_back(3);
  }
  if (level >= 3) {
    chords.push_back(2);
  }
  if (level >= 4) {
    chords.push_back(4);
    chords.push_back(1);
  }
  // Every level closes on 2, 0, so level 3 gives 0, 1, 3, 2, 2, 0.
  chords.push_back(2);
  chords.push_back(0);
  return chords;
}

std::u16string MelodyGenerator::MakeMelody() {
  shared_.mode = ModeQuiz;
  const std::vector<int> progression = Progression(shared_.level);
  // Positions are 1-based places within a chord string.
  int32_t p = random_.UniformInt(1, 4);
  std::u16string melody;
  melody += cadenceChords[0][static_cast<size_t>(p - 1)];
  melody += TTune::kChordSeparator;
  for (size_t c = 1; c < progression.size(); ++c) {
    const std::u16string_view chord = cadenceChords[static_cast<size_t>(progression[c])];
    const int32_t length = static_cast<int32_t>(chord.size());
    int32_t q;
    // Redraws until the place changes; the key can still repeat, since L is place 4 in chord 1 and
    // place 5 in chord 2.
    do {
      q = p + random_.UniformInt(-2, 2);
      // From place 5 into a four-key chord, draws of 3 to 7 become 3 or 4.
      q = std::max(1, std::min(length, q));
    } while (q == p);
    p = q;
    melody += chord[static_cast<size_t>(p - 1)];
    if (c + 1 < progression.size()) {
      melody += TTune::kChordSeparator;
    }
  }
  return melody;
}

}  // namespace ct
