"""The keyboard when the window loses and regains the focus: every key state
is forgotten, so a key held meanwhile falls silent, and the keys play again
once the focus is back. Also shows that window events are taken in while the
program idles between key readings.
"""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
from harness import KEY_ESC, PIANO_KEYS, Session, tone_hz  # noqa: E402

KEY_A = PIANO_KEYS[0]
KEY_K = PIANO_KEYS[12]
SILENCE = 1e-3


class LosingTheFocusWhileAKeyIsHeld(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.run_ = s = Session()
        try:
            s.wait_ready()
            s.tap(KEY_ESC)  # the instructions
            time.sleep(0.3)
            s.key_down(KEY_A)
            cls.a_down = s.events[-1][0]
            time.sleep(0.5)
            cls.away = s.focus_away()
            time.sleep(0.9)
            s.key_up(KEY_A)  # held all along
            cls.a_up = s.events[-1][0]
            time.sleep(0.1)
            cls.back = s.focus_back()
            time.sleep(0.3)
            cls.k_held = s.hold(KEY_K, 0.4)
            time.sleep(0.2)
            s.tap(KEY_ESC)
            cls.status = s.wait_exit(5.0)
            cls.sound = s.capture()
            cls.stderr = s.stderr_lines()
        except BaseException:
            s.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.run_.close()

    def test_the_held_key_sounds_until_the_focus_goes(self):
        self.assertTrue(self.sound.has_tone(tone_hz(0), self.a_down + 0.1, self.away - 0.05))
        spans = self.sound.sounding(tone_hz(0), self.a_down - 0.2, self.a_up + 0.2)
        self.assertEqual(len(spans), 1, spans)
        # SDL hands on a change of focus 200 ms after X reports it.
        self.assertGreater(spans[0][1], self.away - 0.05)
        self.assertLess(spans[0][1], self.away + 0.35)

    def test_it_is_silent_while_the_key_is_still_held_without_the_focus(self):
        self.assertLess(self.sound.rms(self.away + 0.4, self.a_up), SILENCE)

    def test_the_keys_play_again_once_the_focus_is_back(self):
        down, up = self.k_held
        found = self.sound.frequencies(down + 0.1, up - 0.05)
        self.assertEqual(len(found), 1, found)
        self.assertAlmostEqual(found[0], tone_hz(12), delta=0.01)

    def test_esc_still_ends_the_program(self):
        self.assertEqual(self.status, 0)
        self.assertEqual(self.stderr, [])


if __name__ == "__main__":
    unittest.main()
