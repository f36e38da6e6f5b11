"""Sound quality of the real program's piano tones, as captured from its output.

Usage: /usr/bin/python3 bench/tone_quality.py build/chordtrainer [hold seconds]
       /usr/bin/python3 bench/tone_quality.py --self-check

Runs the program under its own Xvfb through the end-to-end harness (SDL's disk
audio driver: float32 stereo at 48000 frames per second), stops the
instructions with Esc, then holds each of the twenty piano keys in turn with
real X key events (0.6 s each by default). For each tone the steady middle of
the held note (from 0.15 s after the press to 0.05 s before the release) is
analysed:

- pitch: a coarse FFT peak refined to where the windowed spectrum peaks; its
  error in cents against trunc(2^(i/12) x 11025) / 25 Hz, the
  pitch the program asks for (the rate truncated to whole frames per second),
  and against 441 x 2^(i/12) Hz for reference;
- spectrum (Kaiser window, beta 20, sidelobes below -180 dB), levels in dB
  relative to the fundamental:
    own harmonics  harmonics 2..12, which the 25-frame sample itself holds;
    images         harmonics 13 and up below 24 kHz: what playing the loop
                   without band-limiting would add (the sample has no
                   harmonic above the 12th);
    aliases/other  the strongest component anywhere else (at least 40 Hz from
                   every harmonic and above 20 Hz): folded-back harmonics,
                   clicks, noise.

--self-check runs the same analysis, without the program, on the tone played
the naive way (the 25 bytes looped with linear interpolation straight at the
output rate) and on a pure float64 sine, to show what the analysis can see.
"""

import math
import os
import sys
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

import harness  # noqa: E402

RATE = harness.RATE
OWN_HARMONICS = 12  # a 25-frame period holds harmonics up to 12
GUARD_HZ = 40.0  # main lobe of the Kaiser window (beta 20) for ~0.4 s spans, with room
FLOOR_DB = -200.0


def requested_hz(i):
    """trunc(2^(i/12) x 11025) / 25, the rate a single-precision float as the program forms it."""
    return harness.tone_hz(i)


def ideal_hz(i):
    return 441.0 * 2.0**(i / 12.0)


def refine_pitch(xw, coarse, bin_hz):
    """The frequency at which the windowed signal's DTFT peaks, near `coarse`.

    With the window's sidelobes far below everything else in the spectrum,
    that peak sits on the tone's frequency; a golden-section search finds it.
    """
    n = np.arange(len(xw))

    def magnitude(hz):
        return abs(np.dot(xw, np.exp(-2j * np.pi * hz * n / RATE)))

    lo, hi = coarse - bin_hz, coarse + bin_hz
    ratio = (math.sqrt(5) - 1) / 2
    a, b = hi - ratio * (hi - lo), lo + ratio * (hi - lo)
    fa, fb = magnitude(a), magnitude(b)
    while hi - lo > 1e-7:
        if fa > fb:
            hi, b, fb = b, a, fa
            a = hi - ratio * (hi - lo)
            fa = magnitude(a)
        else:
            lo, a, fa = a, b, fb
            b = lo + ratio * (hi - lo)
            fb = magnitude(b)
    return (lo + hi) / 2


def analyse(x):
    x = np.asarray(x, dtype=np.float64)
    x = x - x.mean()
    window = np.kaiser(len(x), 20.0)
    nfft = 1 << int(math.ceil(math.log2(4 * len(x))))
    mag = np.abs(np.fft.rfft(x * window, nfft))
    freqs = np.arange(len(mag)) * RATE / nfft
    peak = int(np.argmax(mag[freqs > 100]) + np.flatnonzero(freqs > 100)[0])
    a, b, c = np.log(mag[peak - 1:peak + 2])
    coarse = (peak + 0.5 * (a - c) / (a - 2 * b + c)) * RATE / nfft
    f0 = refine_pitch(x * window, coarse, RATE / nfft * 4)
    ref = mag[peak]
    db = 20 * np.log10(np.maximum(mag / ref, 1e-12))

    def level_near(hz):
        near = np.abs(freqs - hz) <= 2 * RATE / nfft * 4
        return float(db[near].max()) if near.any() else FLOOR_DB

    top = int((RATE / 2 - GUARD_HZ) // f0)
    own = max((level_near(k * f0) for k in range(2, min(OWN_HARMONICS, top) + 1)),
              default=FLOOR_DB)
    images = max((level_near(k * f0) for k in range(OWN_HARMONICS + 1, top + 1)),
                 default=FLOOR_DB)
    harmonic = np.zeros(len(freqs), bool)
    for k in range(1, top + 2):
        harmonic |= np.abs(freqs - k * f0) < GUARD_HZ
    other = (~harmonic) & (freqs > 20.0)
    rest = float(db[other].max())
    rest_hz = float(freqs[other][np.argmax(db[other])])
    amplitude = 2 * ref / window.sum()
    return f0, amplitude, own, images, rest, rest_hz


TONE_BYTES = [120, 149, 176, 201, 220, 233, 239, 238, 229, 213, 192, 164, 136, 107, 76, 51, 29,
              12, 2, 0, 5, 17, 36, 59, 86]


def naive_tone(i, seconds=0.4):
    """The tone looped with linear interpolation at the output rate, no band-limiting."""
    values = (np.array(TONE_BYTES, np.float64) - 128) / 128 * 0.2
    step = int(11025 * float(np.float32(2.0**(i / np.float32(12.0))))) / RATE
    pos = np.arange(int(seconds * RATE)) * step
    index = np.floor(pos).astype(int)
    frac = pos - index
    return values[index % 25] * (1 - frac) + values[(index + 1) % 25] * frac


def self_check():
    print("analysis of known signals (levels in dB relative to the fundamental)")
    for name, make in (("naive loop", naive_tone),
                       ("pure sine", lambda i: 0.19 * np.sin(
                           2 * np.pi * requested_hz(i) * np.arange(int(0.4 * RATE)) / RATE))):
        for i in (0, 12, 19):
            f0, _, own, images, rest, rest_hz = analyse(make(i))
            print("%-10s tone %2d: %.4f cents, own harmonics %.1f, images %.1f, "
                  "aliases/other %.1f (at %.0f Hz)" %
                  (name, i, 1200 * math.log2(f0 / requested_hz(i)), own, images, rest, rest_hz))


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    if sys.argv[1] == "--self-check":
        self_check()
        return
    harness.PROGRAM = os.path.abspath(sys.argv[1])
    hold = float(sys.argv[2]) if len(sys.argv) > 2 else 0.6
    with harness.Session(timeout=120) as s:
        s.wait_ready()
        s.wait_until(s.wait_for_tone(harness.INSTRUCTIONS_HZ) + 0.2)
        s.tap(harness.KEY_ESC)
        time.sleep(0.5)
        held = []
        for keycode in harness.PIANO_KEYS:
            held.append(s.hold(keycode, hold))
            time.sleep(0.15)
        s.tap(harness.KEY_ESC)
        if s.wait_exit(5.0) != 0:
            raise RuntimeError("the program did not end with status 0")
        sound = s.capture()

    print("tone  requested Hz   measured Hz   cents vs requested   cents vs 441*2^(i/12)"
          "   amplitude   own harmonics dB   images dB   aliases/other dB (at Hz)")
    worst = {"cents": 0.0, "images": FLOOR_DB, "rest": FLOOR_DB}
    for i, (down, up) in enumerate(held):
        x = sound.span(down + 0.15, up - 0.05)
        f0, amplitude, own, images, rest, rest_hz = analyse(x)
        cents = 1200 * math.log2(f0 / requested_hz(i))
        cents_ideal = 1200 * math.log2(f0 / ideal_hz(i))
        worst["cents"] = max(worst["cents"], abs(cents))
        worst["images"] = max(worst["images"], images)
        worst["rest"] = max(worst["rest"], rest)
        print("%4d  %12.2f  %12.4f  %+19.5f  %+22.3f  %10.3f  %17.1f  %10.1f  %10.1f (%.0f)" %
              (i, requested_hz(i), f0, cents, cents_ideal, amplitude, own, images, rest, rest_hz))
    print("worst: pitch error %.1e cents; images %.1f dB; aliases/other %.1f dB" %
          (worst["cents"], worst["images"], worst["rest"]))


if __name__ == "__main__":
    main()
