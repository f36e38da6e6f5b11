"""Voice files that would hang or swell the program, met as a player meets
them: the real program under its own X server with one bad instructions voice
(the other two good), real key events, its sound captured.

In every case the window takes the keys at once, the piano sounds, one line on
stderr names the file, and Esc ends the program with status 0.
"""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
import ogg_pages  # noqa: E402
from harness import KEY_ESC, PIANO_KEYS, Session, tone_hz  # noqa: E402

KEY_A = PIANO_KEYS[0]
INSTRUCTIONS = os.path.join(harness.TEST_VOICES, "Anleitung.ogg")
HIGH_RATE_SECOND = os.path.join(harness.FIXTURES, "audio", "voice_1khz_mono_192000.ogg")
READY_WITHIN = 2.0  # seconds from the program's start until its window takes the keys


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def fifo(snd):
    # Nobody ever writes into it.
    path = os.path.join(snd, "Anleitung.ogg")
    os.remove(path)
    os.mkfifo(path)


def zeros_after(snd):
    path = os.path.join(snd, "Anleitung.ogg")
    with open(path, "ab") as f:
        f.truncate(os.path.getsize(path) + (64 << 20))


def claims_599_seconds(snd):
    data = read(INSTRUCTIONS)
    forged = ogg_pages.with_granule(data, -1, 599 * ogg_pages.sample_rate(data))
    write(os.path.join(snd, "Anleitung.ogg"), forged)


def ten_minutes_at_192khz(snd):
    # Genuine audio, seconds of decoding: Esc comes while it still loads.
    data = ogg_pages.repeated(read(HIGH_RATE_SECOND), 599)
    write(os.path.join(snd, "Anleitung.ogg"), data)


# name, how the voice is made, whether the instructions are heard, what stderr says of them
CASES = [
    ("a pipe nobody writes into", fifo, False, "(a pipe, not a file); running without it"),
    ("64 MiB of zeros after the recording", zeros_after, True,
     ": ignoring 67108864 bytes after the end of the recording"),
    ("a header claiming 599 s of a 3 s recording", claims_599_seconds, True,
     ": the recording runs 3.0 s, not the 599.0 s its header claims"),
    ("Esc while a ten-minute voice loads", ten_minutes_at_192khz, False,
     "(loading stopped); running without it"),
]


class BadInstructionsVoice(unittest.TestCase):
    def test_the_program_takes_the_keys_plays_and_ends_with_esc(self):
        for name, prepare, heard, said in CASES:
            with self.subTest(name), Session(prepare_voices=prepare) as s:
                s.wait_ready(timeout=READY_WITHIN - s.now())
                if prepare is ten_minutes_at_192khz:
                    s.tap(KEY_ESC)
                # Held from the start: it sounds once no voice holds it back,
                # which a voice of ten minutes of silence would for good.
                s.key_down(KEY_A)
                a_heard = s.wait_for_tone(tone_hz(0), timeout=15.0)
                s.key_up(KEY_A)
                time.sleep(0.2)
                s.tap(KEY_ESC)
                status = s.wait_exit(5.0)
                sound = s.capture()
                lines = [line for line in s.stderr_lines() if "Anleitung.ogg" in line]

                self.assertEqual(status, 0)
                self.assertEqual(len(lines), 1, s.stderr_lines())
                self.assertTrue(lines[0].endswith(said), lines[0])
                self.assertEqual(sound.has_tone(harness.INSTRUCTIONS_HZ, 0.0, a_heard,
                                                tolerance=1.0), heard)
                if heard:
                    # The 3 s recording plays whole, then lets the key through
                    # (measured in captured sound, which a busy machine does not
                    # stretch as it does the wall clock).
                    spans = sound.sounding(harness.INSTRUCTIONS_HZ, 0.0, a_heard)
                    frames = sound.frame_at(spans[-1][1]) - sound.frame_at(spans[0][0])
                    self.assertAlmostEqual(frames / harness.RATE, 3.0, delta=0.1)


if __name__ == "__main__":
    unittest.main(verbosity=2)
