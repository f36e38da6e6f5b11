// Band-limited loop tables: one period of a periodic wave (a looping sample of
// a few frames, such as the program's 25-frame tone) turned into tables that a
// 64-bit phase accumulator reads at any pitch without images or aliasing.
//
// The period's DFT is taken, the DC term dropped, and the band-limited
// periodic function evaluated into a table of 2^bits points (plus one guard
// point), read with linear interpolation. Harmonics that would reach the
// output's Nyquist frequency are left out by keeping several tables: the first
// holds every harmonic the period has (K = frames / 2), each next one half as
// many (K/2, K/4, ..., 1). A channel reads the richest table whose top harmonic
// stays below Nyquist at its pitch, so near the top of the range it may lose
// up to half of its harmonics but never aliases.
#pragma once

#include <cstdint>
#include <vector>

namespace ct::audio {

// Longest period that gets band-limited tables; longer loops are resampled.
constexpr int kMaxLoopTableFrames = 1024;

struct LoopBand {
  int harmonics = 0;          // highest harmonic present
  std::vector<float> values;  // (1 << LoopTables::bits) + 1 points, last = first
};

struct LoopTables {
  int frames = 0;               // length of the period in frames
  int bits = 0;                 // log2 of the table length
  std::vector<LoopBand> bands;  // harmonics descending; empty for a silent period
};

// `period` holds `frames` samples (1 <= frames <= kMaxLoopTableFrames).
LoopTables BuildLoopTables(const float* period, int frames);

// The band for a channel playing the period at `frameRate` frames per second,
// i.e. a fundamental of frameRate / frames Hz, on an output of `outputRate`:
// the richest band whose top harmonic lies strictly below outputRate / 2.
// nullptr when even the fundamental does not.
const LoopBand* PickLoopBand(const LoopTables& tables, int64_t frameRate, int outputRate);

// Phase increment per output frame for a 64-bit accumulator whose full turn is
// one period: frameRate / (frames * outputRate) turns, rounded to nearest.
uint64_t LoopPhaseIncrement(int64_t frameRate, int frames, int outputRate);

// Reads a band at a phase: linear interpolation between table points.
inline float ReadLoopBand(const float* values, int bits, uint64_t phase) {
  const uint64_t index = phase >> (64 - bits);
  const float frac =
      static_cast<float>(static_cast<uint32_t>((phase << bits) >> 32)) * (1.0f / 4294967296.0f);
  const float a = values[index];
  return a + (values[index + 1] - a) * frac;
}

}  // namespace ct::audio
