"""The end-to-end harness's ears and clock, checked on sound made here: if they
were wrong, every end-to-end verdict would be too."""

import os
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import RATE, Capture, Clock, spectrum_peaks, tone_hz  # noqa: E402


def sine(hz, seconds, amplitude=0.188, phase=0.3):
    t = np.arange(int(seconds * RATE)) / RATE
    return amplitude * np.sin(2 * np.pi * hz * t + phase)


def steady_growth(seconds, speed=1.0, step=512):
    """(wall time, frames) as the watcher would note a file growing evenly."""
    frames = np.arange(step, int(seconds * RATE * speed), step)
    return [(f / (RATE * speed), int(f)) for f in frames]


class HearingPitch(unittest.TestCase):
    def test_a_tone_is_found_to_within_a_hundredth_of_a_hertz(self):
        for hz in [200.0, tone_hz(0), tone_hz(8), tone_hz(19)]:
            with self.subTest(hz=hz):
                found = spectrum_peaks(sine(hz, 0.2), RATE)
                self.assertEqual(len(found), 1, found)
                self.assertAlmostEqual(found[0][0], hz, delta=0.01)
                self.assertAlmostEqual(found[0][1], 0.188, delta=0.005)

    def test_neighbouring_semitones_are_told_apart(self):
        x = sine(tone_hz(0), 0.3) + sine(tone_hz(1), 0.3, phase=1.0)
        found = [hz for hz, _ in spectrum_peaks(x, RATE)]
        self.assertEqual(len(found), 2, found)
        self.assertAlmostEqual(found[0], tone_hz(0), delta=0.05)
        self.assertAlmostEqual(found[1], tone_hz(1), delta=0.05)

    def test_silence_and_quiet_harmonics_are_no_tones(self):
        self.assertEqual(spectrum_peaks(np.zeros(RATE // 4), RATE), [])
        x = sine(441.0, 0.3) + sine(882.0, 0.3, amplitude=0.005)
        self.assertEqual(len(spectrum_peaks(x, RATE)), 1)


class HearingWhenATonePlays(unittest.TestCase):
    def test_start_and_end_of_a_tone_are_found_to_within_10_ms(self):
        silence = np.zeros(int(0.5 * RATE))
        x = np.concatenate([silence, sine(441.0, 0.4), silence, sine(882.0, 0.3), silence])
        capture = Capture(np.column_stack([x, x]).astype(np.float32), steady_growth(2.0))
        spans = capture.sounding(441.0)
        self.assertEqual(len(spans), 1, spans)
        self.assertAlmostEqual(spans[0][0], 0.5, delta=0.01)
        self.assertAlmostEqual(spans[0][1], 0.9, delta=0.01)
        self.assertLess(capture.rms(0.95, 1.35), 1e-6)


class KeepingTime(unittest.TestCase):
    def test_a_capture_running_fast_maps_back_to_wall_time(self):
        clock = Clock(steady_growth(5.0, speed=1.033))
        self.assertAlmostEqual(float(clock.frame_at(4.0)), 4.0 * 1.033 * RATE, delta=0.002 * RATE)
        self.assertAlmostEqual(float(clock.time_of_frame(2 * RATE)), 2.0 / 1.033, delta=0.002)

    def test_a_stalled_capture_moves_the_map_with_it(self):
        # 1 s of even growth, 0.3 s with none, then even growth again.
        before = steady_growth(1.0)
        after = [(t + 1.3, f + before[-1][1]) for t, f in steady_growth(2.0)]
        clock = Clock(before + after)
        self.assertAlmostEqual(float(clock.time_of_frame(0.5 * RATE)), 0.5, delta=0.01)
        self.assertAlmostEqual(float(clock.time_of_frame(2.0 * RATE)), 2.3, delta=0.01)

    def test_one_late_look_at_the_file_does_not_bend_the_map(self):
        points = steady_growth(2.0)
        t, f = points[100]
        points[100] = (t + 0.05, f)
        clock = Clock(points)
        self.assertAlmostEqual(float(clock.frame_at(t)), f, delta=0.003 * RATE)


if __name__ == "__main__":
    unittest.main(verbosity=2)
