"""The exercise as a player meets it: a melody heard, answered wrong, then right,
praised and rewarded, all judged by ear from the program's captured sound."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import BRAVO_HZ, ERROR_HZ, KEY_DIGITS, KEY_ESC, KEY_RETURN, PIANO_KEYS, tone_hz  # noqa: E402

TONES_HZ = [tone_hz(i) for i in range(20)]

# The reward song of level 2 (digit 2), as tone indexes per chord.
REWARD_LEVEL_1 = [{0, 4, 7, 12, 16}, {2, 5, 9, 12, 14}, {7, 11, 14}, {0, 4, 7, 12}]


def tones_in(capture, t0, t1):
    """Tone indexes sounding throughout t0..t1, found by their pitch."""
    found = set()
    for hz, _ in capture.peaks(t0, t1, floor=0.03):
        for i, tone in enumerate(TONES_HZ):
            if abs(hz - tone) < 2.0:
                found.add(i)
    return found


def notes_heard(capture, t0, t1, shortest=0.3):
    """[(start, end, tone index)] of the piano tones heard between t0 and t1."""
    notes = []
    for i, hz in enumerate(TONES_HZ):
        for start, end in capture.sounding(hz, t0, t1, shortest=shortest):
            notes.append((start, end, i))
    return sorted(notes)


def split_repeats(notes, step=1.0, last=1.9):
    """A note played twice in a row sounds on without a break, so one heard
    span holds it once per step of its length; returns one entry per note."""
    out = []
    for k, (start, end, tone) in enumerate(notes):
        held = last if k == len(notes) - 1 else step
        count = max(1, 1 + round((end - start - held) / step))
        for j in range(count):
            begin = start + j * step
            out.append((begin, end if j == count - 1 else begin + step, tone))
    return out


class ExerciseTest(unittest.TestCase):

    def test_a_melody_is_heard_answered_and_rewarded(self):
        with harness.Session() as s:
            s.wait_ready()
            s.wait_for_tone(harness.INSTRUCTIONS_HZ)
            s.tap(KEY_ESC)  # cut the instructions short
            time.sleep(0.3)
            cut = s.events[-1][0]
            self.assertFalse(s.capture().has_tone(harness.INSTRUCTIONS_HZ, cut + 0.1, cut + 0.3))

            # Digit 2: level 1, a four-note melody, one note a second, the last held 1.9 s.
            chosen = s.now()
            s.tap(KEY_DIGITS[1])
            s.wait_until(chosen + 5.6)
            melody = split_repeats(notes_heard(s.capture(), chosen, chosen + 5.6))
            self.assertEqual(len(melody), 4, melody)
            starts = [n[0] for n in melody]
            self.assertLess(starts[0] - chosen, 0.25, "the first note comes at once")
            # Times come from the capture's map to the wall clock, which wanders
            # by tens of milliseconds when the machine is busy.
            for a, b in zip(starts, starts[1:]):
                self.assertAlmostEqual(b - a, 1.0, delta=0.12)
            for start, end, _ in melody[:-1]:
                self.assertAlmostEqual(end - start, 1.0, delta=0.12)
            self.assertAlmostEqual(melody[-1][1] - melody[-1][0], 1.9, delta=0.15)
            notes = [n[2] for n in melody]
            self.assertIn(notes[0], {0, 4, 7, 12}, "the first note comes from the first chord")

            # A wrong first note: its tone, then the error voice.
            wrong = next(i for i in (1, 3, 6) if i != notes[0])
            pressed = s.now()
            s.tap(PIANO_KEYS[wrong])
            time.sleep(1.0)
            cap = s.capture()
            self.assertTrue(cap.has_tone(ERROR_HZ, pressed + 0.1, pressed + 0.5), "error voice")
            self.assertFalse(cap.has_tone(BRAVO_HZ, pressed, pressed + 1.0))

            # The melody played back from its first note: praise, then the reward song.
            for tone in notes:
                s.tap(PIANO_KEYS[tone], hold=0.15)
                time.sleep(0.25)
            last = s.events[-1][0]
            s.wait_until(last + 2.8)
            cap = s.capture()
            praise = cap.sounding(BRAVO_HZ, last - 0.3, last + 2.8)
            self.assertEqual(len(praise), 1, praise)
            self.assertFalse(cap.has_tone(ERROR_HZ, last - 1.3, last + 2.8), "no error voice")
            # The reward's first chord starts when the praise has ended.
            song = notes_heard(cap, praise[0][1], last + 2.8, shortest=0.1)
            self.assertTrue(song, "no reward song heard")
            first = min(n[0] for n in song)
            self.assertLess(first - praise[0][1], 0.1)
            for k, chord in enumerate(REWARD_LEVEL_1):
                t = first + 0.25 * k
                self.assertEqual(tones_in(cap, t + 0.07, t + 0.18), chord, "chord %d" % k)
            self.assertEqual(tones_in(cap, first + 1.3, first + 1.6), set(), "silent after")

            # Free play again: Enter starts a new melody, and Esc during it quits.
            s.tap(KEY_RETURN)
            time.sleep(1.5)
            self.assertTrue(s.running())
            s.tap(KEY_ESC)
            self.assertEqual(s.wait_exit(5.0), 0)
            self.assertEqual(s.stderr_lines(), [])


if __name__ == "__main__":
    unittest.main()
