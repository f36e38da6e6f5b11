// Band-limited loop tables (see loop_table.h).
//
// Built once when a looping sample is loaded; never touched by the mixer
// other than for reading.
#include "platform/audio/loop_table.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace ct::audio {
namespace {

using Complex = std::complex<double>;

// In-place radix-2 FFT, sign +1: x[m] = sum_k X[k] e^{+i 2 pi k m / n}.
void InverseFft(std::vector<Complex>& a) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) {
      j ^= bit;
    }
    j ^= bit;
    if (i < j) {
      std::swap(a[i], a[j]);
    }
  }
  // Twiddles computed directly once, not by recurrence: the table must stay
  // accurate far below -100 dB.
  std::vector<Complex> twiddle(n / 2);
  for (size_t k = 0; k < n / 2; ++k) {
    twiddle[k] =
        std::polar(1.0, 2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n));
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const size_t half = len / 2;
    const size_t stride = n / len;
    for (size_t start = 0; start < n; start += len) {
      for (size_t k = 0; k < half; ++k) {
        const Complex u = a[start + k];
        const Complex v = a[start + k + half] * twiddle[k * stride];
        a[start + k] = u + v;
        a[start + k + half] = u - v;
      }
    }
  }
}

int TableBits(int maxHarmonic) {
  // Linear interpolation of harmonic k on a table of L points errs by about
  // (2 pi k / L)^2 / 8 of its amplitude: 2^16 points keep the fundamental's
  // error near -136 dB; more harmonics want proportionally more points.
  int bits = 16;
  while ((int64_t{1} << bits) < int64_t{256} * maxHarmonic) {
    ++bits;
  }
  return bits;
}

}  // namespace

LoopTables BuildLoopTables(const float* period, int frames) {
  LoopTables tables;
  tables.frames = frames;
  const int maxHarmonic = frames / 2;
  if (frames < 2 || frames > kMaxLoopTableFrames) {
    return tables;
  }

  // DFT of the period, harmonics 1..maxHarmonic (DC is dropped on purpose).
  std::vector<Complex> spectrum(static_cast<size_t>(maxHarmonic) + 1);
  bool silent = true;
  for (int k = 1; k <= maxHarmonic; ++k) {
    Complex sum = 0.0;
    for (int n = 0; n < frames; ++n) {
      const int turn = static_cast<int>((static_cast<int64_t>(k) * n) % frames);
      const double angle = -2.0 * std::numbers::pi * turn / frames;
      sum += static_cast<double>(period[n]) * std::polar(1.0, angle);
    }
    spectrum[static_cast<size_t>(k)] = sum / static_cast<double>(frames);
    if (std::abs(sum) > 0.0) {
      silent = false;
    }
  }
  if (silent) {
    return tables;
  }

  tables.bits = TableBits(maxHarmonic);
  const size_t length = size_t{1} << tables.bits;
  std::vector<Complex> work(length);
  for (int limit = maxHarmonic; limit >= 1; limit /= 2) {
    std::fill(work.begin(), work.end(), Complex(0.0));
    for (int k = 1; k <= limit; ++k) {
      Complex c = spectrum[static_cast<size_t>(k)];
      // For an even period the Nyquist bin is real and stands for a cosine
      // on its own: split it evenly between the two mirror bins.
      if (2 * k == frames) {
        c = Complex(c.real() * 0.5, 0.0);
      }
      work[static_cast<size_t>(k)] = c;
      work[length - static_cast<size_t>(k)] = std::conj(c);
    }
    InverseFft(work);
    LoopBand band;
    band.harmonics = limit;
    band.values.resize(length + 1);
    for (size_t m = 0; m < length; ++m) {
      band.values[m] = static_cast<float>(work[m].real());
    }
    band.values[length] = band.values[0];
    tables.bands.push_back(std::move(band));
  }
  return tables;
}

const LoopBand* PickLoopBand(const LoopTables& tables, int64_t frameRate, int outputRate) {
  // Harmonic k sits at k * frameRate / frames Hz; it must stay below
  // outputRate / 2, i.e. 2 * k * frameRate < outputRate * frames.
  const int64_t limit = static_cast<int64_t>(outputRate) * tables.frames;
  for (const LoopBand& band : tables.bands) {
    if (frameRate > 0 && 2 * static_cast<int64_t>(band.harmonics) * frameRate < limit) {
      return &band;
    }
  }
  return nullptr;
}

uint64_t LoopPhaseIncrement(int64_t frameRate, int frames, int outputRate) {
  if (frameRate <= 0 || frames <= 0 || outputRate <= 0) {
    return 0;
  }
  using U128 = unsigned __int128;
  const U128 denominator = static_cast<U128>(frames) * static_cast<U128>(outputRate);
  const U128 numerator = static_cast<U128>(frameRate) << 64;
  const U128 increment = (numerator + denominator / 2) / denominator;
  if (increment >> 64) {
    return 0;  // a full turn or more per frame: nothing sensible to play
  }
  return static_cast<uint64_t>(increment);
}

}  // namespace ct::audio
