// Resampling piece by piece, as a build without threads does while a long
// voice plays, gives exactly what resampling all at once gives.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/audio/resample.h"

namespace ct::audio {
namespace {

std::vector<float> Chirp(int64_t frames, int channels) {
  std::vector<float> x(static_cast<size_t>(frames * channels));
  for (int64_t i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) {
      // The phase grows with the square of the frame, so the pitch climbs steadily to about 0.6
      // radians a frame at frame 30000; adding c sets stereo channels one radian apart, so swapped
      // channels would show.
      x[static_cast<size_t>(i * channels + c)] =
          0.5f * static_cast<float>(std::sin(0.00001 * static_cast<double>(i * i) + c));
    }
  }
  return x;
}

TEST(ResampleJobTest, PiecesOfAnySizeAddUpToTheWholeResampling) {
  struct Case {
    int inRate, outRate, channels;
    int64_t piece;
  };
  // Pieces run from a single frame to 100000, more than the roughly 60000 frames that case
  // produces, so one call finishes it.
  const Case cases[] = {
      {22050, 48000, 1, 1},      {22050, 48000, 1, 127}, {22050, 48000, 2, 4096},
      {22050, 44100, 1, 100000}, {48000, 44100, 2, 333}, {44100, 44100, 1, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.inRate << " -> " << c.outRate << ", " << c.channels
                                    << " channels, pieces of " << c.piece);
    const int64_t frames = 30000;
    const std::vector<float> in = Chirp(frames, c.channels);
    const std::vector<float> whole = Resample(in.data(), frames, c.channels, c.inRate, c.outRate);
    // The filler lies far outside the chirp's range of -0.5 to 0.5, so a sample left unwritten
    // fails the final comparison.
    std::vector<float> pieces(whole.size(), -9.0f);
    ResampleJob job(in.data(), frames, c.channels, c.inRate, c.outRate, pieces.data());
    ASSERT_EQ(job.Total() * c.channels, static_cast<int64_t>(whole.size()));
    int64_t last = 0;
    // Targets are running totals, not increments: 333, 666, 999. A call may overshoot its target,
    // so the loop ends on frames done.
    for (int64_t want = c.piece; last < job.Total(); want += c.piece) {
      const int64_t done = job.RunUntil(want);
      ASSERT_GE(done, std::min(want, job.Total()));
      ASSERT_GE(done, last);
      last = done;
    }
    EXPECT_EQ(job.RunUntil(job.Total() + 100), job.Total());
    EXPECT_EQ(pieces, whole);
  }
}

}  // namespace
}  // namespace ct::audio
