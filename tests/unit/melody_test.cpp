#include "tune/melody.h"

#include <gtest/gtest.h>

#include "fake_platform.h"

namespace ct::fake {
namespace {

std::u16string_view Chord(int index) {
  return MelodyGenerator::cadenceChords[static_cast<size_t>(index)];
}

int PositionIn(std::u16string_view chord, char16_t code) {
  const size_t at = chord.find(code);
  return at == std::u16string_view::npos ? 0 : static_cast<int>(at) + 1;
}

TEST(MelodyTest, ProgressionGrowsWithTheLevel) {
  const std::vector<std::vector<int>> expected = {
      {0, 2, 0}, {0, 1, 2, 0}, {0, 1, 3, 2, 0}, {0, 1, 3, 2, 2, 0}, {0, 1, 3, 2, 4, 1, 2, 0}};
  for (int level = 0; level < 5; ++level) {
    EXPECT_EQ(MelodyGenerator::Progression(level), expected[static_cast<size_t>(level)]) << level;
  }
}

// Over many seeds and every level: the length, each note from its chord, and
// consecutive notes from different places in their chords.
TEST(MelodyTest, MelodiesFollowTheProgressionInSmallSteps) {
  const size_t lengths[] = {5, 7, 9, 11, 15};
  for (int level = 0; level < 5; ++level) {
    for (int seed = 1; seed <= 400; ++seed) {
      FakeRandom random;
      random.Seed(seed * 7919);
      SharedState shared{ModeFreePlay, level};
      MelodyGenerator generator(random, shared);
      const std::u16string melody = generator.MakeMelody();
      ASSERT_EQ(shared.mode, ModeQuiz);
      ASSERT_EQ(melody.size(), lengths[level]);
      const std::vector<int> progression = MelodyGenerator::Progression(level);
      int previous = 0;
      for (size_t n = 0; n < progression.size(); ++n) {
        if (n > 0) {
          ASSERT_EQ(melody[2 * n - 1], u'_');
        }
        const int position = PositionIn(Chord(progression[n]), melody[2 * n]);
        ASSERT_NE(position, 0) << "level " << level << " seed " << seed << " note " << n;
        ASSERT_NE(position, previous) << "level " << level << " seed " << seed << " note " << n;
        ASSERT_LE(std::abs(position - previous), n == 0 ? 99 : 2);
        previous = position;
      }
    }
  }
}

TEST(MelodyTest, ClampingIsUpperBoundFirstAndRedrawsUntilThePlaceChanges) {
  struct Case {
    int level;
    std::deque<int32_t> draws;
    std::u16string melody;
  };
  const std::vector<Case> cases = {
      // Position 4 of "ADGK", then +2 clamps to 5 in "SFGJL"; then +2 clamps to
      // 4 in "ADGK" (upper bound first).
      {0, {4, 2, 2}, u"K_L_K"},
      // Position 5 of "SFGJL" into "ADGK" gives "G" or "K", never a fifth place.
      {0, {4, 1, -2}, u"K_L_G"},
      // Position 4 of "SFGJL" into "ADGK": every draw that lands on 4 is drawn again.
      {0, {3, 1, 0, 1, 2, -1}, u"G_J_G"},
      // A draw below place 1 clamps to 1; landing back on the same place redraws.
      {0, {1, -2, -1, 1, -2}, u"A_F_A"},
      // Level 4 reaches chord 4, whose fourth place is the key of tone 0.
      {4, {4, 0, -1, 1, -1, 1, 0, -2, 2, 0, -1}, u"K_H_K_G_A_F_J_G"},
  };
  for (const Case& c : cases) {
    FakeRandom random;
    random.script = c.draws;
    SharedState shared{ModeFreePlay, c.level};
    MelodyGenerator generator(random, shared);
    EXPECT_EQ(generator.MakeMelody(), c.melody);
    EXPECT_TRUE(random.script.empty()) << "every scripted draw is used";
  }
}

}  // namespace
}  // namespace ct::fake
