// Measuring tools for the audio engine's tests: offline rendering, an FFT, a
// very low-sidelobe window, a precise frequency estimate and spur levels.
// Independent of the engine's own code so the measurements can be trusted.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

#include "platform/audio.h"
#include "platform/audio/mixer_driver.h"

namespace ct::audio_test {

// ---------------------------------------------------------------------------
// The program's tone

// The bytes the program puts into its 25-frame, 11025 Hz tone sample.
inline TAudioSample ToneSample() {
  static const uint8_t kBytes[25] = {120, 149, 176, 201, 220, 233, 239, 238, 229,
                                     213, 192, 164, 136, 107, 76,  51,  29,  12,
                                     2,   0,   5,   17,  36,  59,  86};
  TAudioSample sample(25, 11025, kSampleFormatMono8);
  std::copy(std::begin(kBytes), std::end(kBytes), sample.samples.begin());
  return sample;
}

constexpr int kToneFlags = kSoundLoop | kSoundHardware;

// The rate the program passes for tone index i.
inline float ToneRate(int i) {
  return static_cast<float>(std::pow(2.0, i / 12.0f));
}

// The pitch that rate must give: trunc(rate * 11025) frames per second over
// the 25-frame period.
inline double TonePitch(int i) {
  return std::trunc(static_cast<double>(ToneRate(i)) * 11025.0) / 25.0;
}

// Starts a tone the way the program does: cue, set the rate, unpause.
inline ChannelRef StartTone(TSound& tone, int i) {
  ChannelRef channel = tone.Cue();
  channel->SetRate(ToneRate(i));
  channel->SetPaused(false);
  return channel;
}

// ---------------------------------------------------------------------------
// Rendering

// Renders `frames` frames in device-sized blocks.
inline std::vector<float> Render(MixerDriver& driver, int channels, int64_t frames,
                                 int block = 256) {
  std::vector<float> out(static_cast<size_t>(frames) * static_cast<size_t>(channels));
  for (int64_t done = 0; done < frames; done += block) {
    const int n = static_cast<int>(std::min<int64_t>(block, frames - done));
    driver.Render(out.data() + done * channels, n);
  }
  return out;
}

inline std::vector<double> ChannelOf(const std::vector<float>& interleaved, int channels,
                                     int channel, size_t skipFrames = 0) {
  std::vector<double> x;
  for (size_t i = skipFrames * channels + channel; i < interleaved.size(); i += channels) {
    x.push_back(interleaved[i]);
  }
  return x;
}

// ---------------------------------------------------------------------------
// Spectra

using Complex = std::complex<double>;

inline void Fft(std::vector<Complex>& a) {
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
  std::vector<Complex> w(n / 2);
  for (size_t k = 0; k < n / 2; ++k) {
    w[k] = std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(k) / n);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    for (size_t s = 0; s < n; s += len) {
      for (size_t k = 0; k < len / 2; ++k) {
        const Complex u = a[s + k];
        const Complex v = a[s + k + len / 2] * w[k * (n / len)];
        a[s + k] = u + v;
        a[s + k + len / 2] = u - v;
      }
    }
  }
}

// 7-term Blackman-Harris: sidelobes near -180 dB, main lobe +-7 bins.
inline std::vector<double> Window(size_t n) {
  static const double a[7] = {0.27105140069342,  -0.43329793923448, 0.21812299954311,
                              -0.06592544638803, 0.01081174209837,  -0.00077658482522,
                              0.00001388721735};
  std::vector<double> w(n);
  for (size_t i = 0; i < n; ++i) {
    double v = 0.0;
    for (int k = 0; k < 7; ++k) {
      v += a[k] * std::cos(2.0 * std::numbers::pi * k * static_cast<double>(i) / n);
    }
    w[i] = v;
  }
  return w;
}

// Power spectrum of the first n (a power of two) samples, windowed.
inline std::vector<double> PowerSpectrum(const std::vector<double>& x, size_t n) {
  const std::vector<double> w = Window(n);
  std::vector<Complex> a(n);
  for (size_t i = 0; i < n; ++i) {
    a[i] = x[i] * w[i];
  }
  Fft(a);
  std::vector<double> p(n / 2 + 1);
  for (size_t i = 0; i <= n / 2; ++i) {
    p[i] = std::norm(a[i]);
  }
  return p;
}

// Frequency of the strongest component, to a fraction of a bin.
inline double PeakFrequency(const std::vector<double>& x, double rate) {
  size_t n = 1;
  while (n * 2 <= x.size()) {
    n *= 2;
  }
  const std::vector<double> p = PowerSpectrum(x, n);
  const size_t k = static_cast<size_t>(std::max_element(p.begin() + 1, p.end() - 1) - p.begin());
  const double a = std::log(p[k - 1]), b = std::log(p[k]), c = std::log(p[k + 1]);
  const double offset = 0.5 * (a - c) / (a - 2.0 * b + c);
  return (static_cast<double>(k) + offset) * rate / static_cast<double>(n);
}

// Refines a frequency estimate by the slope of the phase of windowed
// segments demodulated at the estimate; precise to far below 0.01 cent on a
// clean second of tone.
inline double MeasureFrequency(const std::vector<double>& x, double rate) {
  double f = PeakFrequency(x, rate);
  const size_t segment = 4096, hop = 1024;
  const std::vector<double> w = Window(segment);
  for (int pass = 0; pass < 3; ++pass) {
    std::vector<double> t, phase;
    for (size_t start = 0; start + segment <= x.size(); start += hop) {
      Complex sum = 0.0;
      for (size_t i = 0; i < segment; ++i) {
        const double n = static_cast<double>(start + i);
        sum += x[start + i] * w[i] * std::polar(1.0, -2.0 * std::numbers::pi * f * n / rate);
      }
      double ph = std::arg(sum);
      if (!phase.empty()) {
        while (ph - phase.back() > std::numbers::pi)
          ph -= 2.0 * std::numbers::pi;
        while (ph - phase.back() < -std::numbers::pi)
          ph += 2.0 * std::numbers::pi;
      }
      phase.push_back(ph);
      t.push_back(static_cast<double>(start + segment / 2) / rate);
    }
    double mt = 0, mp = 0;
    for (size_t i = 0; i < t.size(); ++i) {
      mt += t[i];
      mp += phase[i];
    }
    mt /= t.size();
    mp /= t.size();
    double num = 0, den = 0;
    for (size_t i = 0; i < t.size(); ++i) {
      num += (t[i] - mt) * (phase[i] - mp);
      den += (t[i] - mt) * (t[i] - mt);
    }
    f += num / den / (2.0 * std::numbers::pi);
  }
  return f;
}

inline double Cents(double measured, double expected) {
  return 1200.0 * std::log2(measured / expected);
}

struct SpurReport {
  double worstDb;  // strongest bin away from the harmonics, re the fundamental
  double totalDb;  // all power away from the harmonics, re the fundamental
};

// Everything in the spectrum except DC and the harmonics k * f0 below Nyquist
// counts as a spur (an image, an alias or noise).
inline SpurReport Spurs(const std::vector<double>& x, double rate, double f0, size_t n = 65536) {
  const std::vector<double> p = PowerSpectrum(x, n);
  const double bin = rate / static_cast<double>(n);
  const double guard = 10.0;  // bins: the window's main lobe is +-7
  std::vector<bool> masked(p.size(), false);
  auto mask = [&](double freq) {
    const double centre = freq / bin;
    for (size_t i = 0; i < p.size(); ++i) {
      if (std::abs(static_cast<double>(i) - centre) <= guard) {
        masked[i] = true;
      }
    }
  };
  mask(0.0);
  for (int k = 1; k * f0 < rate / 2; ++k) {
    mask(k * f0);
  }
  const size_t k1 = static_cast<size_t>(std::lround(f0 / bin));
  double fundamental = 0.0;
  for (size_t i = k1 - 3; i <= k1 + 3; ++i) {
    fundamental = std::max(fundamental, p[i]);
  }
  double worst = 0.0, total = 0.0;
  for (size_t i = 0; i < p.size(); ++i) {
    if (!masked[i]) {
      worst = std::max(worst, p[i]);
      total += p[i];
    }
  }
  return {10.0 * std::log10(std::max(worst, 1e-300) / fundamental),
          10.0 * std::log10(std::max(total, 1e-300) / fundamental)};
}

// Largest second difference: a click or a step shows up here, a smooth wave
// stays at about A (2 pi f / rate)^2.
inline double MaxBend(const std::vector<double>& x, size_t from, size_t to) {
  double most = 0.0;
  for (size_t i = std::max<size_t>(from, 2); i < std::min(to, x.size()); ++i) {
    most = std::max(most, std::abs(x[i] - 2.0 * x[i - 1] + x[i - 2]));
  }
  return most;
}

inline double Rms(const std::vector<double>& x, size_t from, size_t to) {
  double sum = 0.0;
  for (size_t i = from; i < to; ++i) {
    sum += x[i] * x[i];
  }
  return std::sqrt(sum / static_cast<double>(to - from));
}

// How far a rendered voice strays from its decoded samples, sample for sample,
// past the 1 ms fade-in and the limiter's 1 ms look-ahead (by which `heard`
// lags); samples the limiter may bend (0.9 and above) are passed over.
inline double WorstVoiceError(const std::vector<float>& heard, const std::vector<float>& whole) {
  constexpr size_t kLookahead = 48;
  double worst = 0.0;
  for (size_t i = 2 * 48; i + kLookahead < std::min(heard.size(), whole.size()); ++i) {
    if (std::abs(whole[i]) < 0.9f) {
      worst = std::max(worst, static_cast<double>(std::abs(heard[i + kLookahead] - whole[i])));
    }
  }
  return worst;
}

}  // namespace ct::audio_test
