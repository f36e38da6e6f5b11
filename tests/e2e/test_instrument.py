"""The keyboard instrument as a player meets it: the real program under its own
X server, real key events, the sound it plays captured and analysed.

Each test class runs the program once (in setUpClass) through a short scenario
and its tests then check what was heard and how the program ended.
"""

import math
import os
import signal
import sys
import time
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
from harness import KEY_ESC, PIANO_KEYS, Session, tone_hz  # noqa: E402

KEY_A = PIANO_KEYS[0]
KEY_K = PIANO_KEYS[12]
KEY_RIGHT_OF_T = PIANO_KEYS[8]  # Y on a US keyboard, Z on a German one

SILENCE = 1e-3  # RMS below this counts as silence
TOLERANCE_HZ = 0.01  # well above the analysis error, below the rate truncation (<= 0.04 Hz)


class HeardTest(unittest.TestCase):
    @classmethod
    def quit_with_esc(cls, s):
        """Ends the run with Esc and keeps its status, sound and stderr;
        returns when Esc was pressed."""
        s.tap(KEY_ESC)
        pressed = s.events[-2][0]
        cls.status = s.wait_exit(5.0)
        cls.sound = s.capture()
        cls.stderr = s.stderr_lines()
        return pressed

    def assertOnlyTone(self, hz, t0, t1):
        found = self.sound.frequencies(t0, t1)
        self.assertEqual(len(found), 1, "expected only %.2f Hz, heard %s" % (hz, found))
        self.assertAlmostEqual(found[0], hz, delta=TOLERANCE_HZ)


class PlayingAfterTheInstructions(HeardTest):
    """Instructions stopped with Esc, then a held key, a chord, every piano key
    in turn, and a second Esc."""

    @classmethod
    def setUpClass(cls):
        cls.run_ = s = Session()
        try:
            s.wait_ready()
            cls.window = s.window_geometry()
            cls.pointer = s.pointer_location()
            cls.pointer_hidden = s.pointer_hidden()
            # Esc well inside the 3 s of the instructions.
            s.wait_until(s.wait_for_tone(harness.INSTRUCTIONS_HZ) + 0.4)
            s.tap(KEY_ESC)
            cls.first_esc = s.events[-2][0]
            time.sleep(0.5)
            cls.alive_after_first_esc = s.running()

            cls.a_held = s.hold(KEY_A, 0.6)
            time.sleep(0.4)

            s.key_down(KEY_K)
            time.sleep(0.3)
            cls.chord = s.hold(KEY_A, 0.5)
            s.key_up(KEY_K)
            time.sleep(0.3)

            # Every piano key in turn, A to the # key.
            cls.piano = []
            for tone, keycode in enumerate(PIANO_KEYS):
                cls.piano.append((tone, keycode, s.hold(keycode, 0.25)))
                time.sleep(0.1)

            cls.second_esc = cls.quit_with_esc(s)
        except BaseException:
            s.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.run_.close()

    def test_window_covers_the_screen(self):
        self.assertEqual(self.window, (0, 0, 1280, 720))

    def test_pointer_starts_at_the_centre(self):
        self.assertEqual(self.pointer, (640, 360))

    def test_pointer_is_hidden(self):
        self.assertTrue(self.pointer_hidden)

    def test_instructions_sound_at_start(self):
        t0, t1 = self.first_esc - 0.6, self.first_esc - 0.05
        self.assertTrue(self.sound.has_tone(harness.INSTRUCTIONS_HZ, t0, t1),
                        self.sound.frequencies(t0, t1))

    def test_esc_stops_the_instructions(self):
        spans = self.sound.sounding(harness.INSTRUCTIONS_HZ)
        self.assertEqual(len(spans), 1, spans)
        self.assertLess(spans[0][0], self.first_esc)
        self.assertAlmostEqual(spans[0][1], self.first_esc, delta=0.1)

    def test_program_keeps_running_after_the_first_esc(self):
        self.assertTrue(self.alive_after_first_esc)

    def test_held_key_sounds_while_held_and_stops_when_released(self):
        down, up = self.a_held
        self.assertOnlyTone(tone_hz(0), down + 0.1, up - 0.05)
        spans = self.sound.sounding(tone_hz(0), down - 0.3, up + 0.3)
        self.assertEqual(len(spans), 1, spans)
        self.assertAlmostEqual(spans[0][0], down, delta=0.1)
        self.assertAlmostEqual(spans[0][1], up, delta=0.1)
        self.assertLess(self.sound.rms(up + 0.1, up + 0.35), SILENCE)

    def test_two_held_keys_sound_together(self):
        down, up = self.chord
        found = self.sound.frequencies(down + 0.1, up - 0.05)
        self.assertEqual(len(found), 2, found)
        self.assertAlmostEqual(found[0], tone_hz(0), delta=TOLERANCE_HZ)
        self.assertAlmostEqual(found[1], tone_hz(12), delta=TOLERANCE_HZ)

    def test_every_piano_key_sounds_its_own_tone(self):
        for tone, keycode, (down, up) in self.piano:
            with self.subTest(keycode=keycode, tone=tone):
                self.assertOnlyTone(tone_hz(tone), down + 0.1, up - 0.03)

    def test_key_right_of_t_sounds_700_04_hz(self):
        _, keycode, (down, up) = self.piano[8]
        self.assertEqual(keycode, KEY_RIGHT_OF_T)
        self.assertOnlyTone(700.04, down + 0.1, up - 0.03)

    def test_second_esc_ends_the_program_with_status_0(self):
        self.assertEqual(self.status, 0)
        # It ended at the Esc, not later on its own.
        self.assertLess(self.sound.duration, self.second_esc + 0.5)

    def test_normal_run_writes_nothing_on_stderr(self):
        self.assertEqual(self.stderr, [])


class PlayingOnAGermanLayout(HeardTest):
    """The piano keeps its shape when the keyboard's layout is German: the keys
    are found by position, not by their legends."""

    # X keycode, legend on the German layout, tone index (None: no tone).
    CASES = [(29, "Z", 8), (47, "Ö", 16), (48, "Ä", 17), (35, "+", 18), (51, "#", 19),
             (52, "Y", None)]
    # Wine guesses the Windows layout from the X server's keymap, and with
    # Xvfb's German map these two keys reach the program as keys it does not
    # use, where Windows reports their position whatever the layout. The same
    # positions are played by their US legends in PlayingAfterTheInstructions.
    WINE_GUESSES_WRONG = {"Ö", "Ä"}

    @classmethod
    def setUpClass(cls):
        cls.run_ = s = Session(layout="de")
        try:
            s.wait_ready()
            s.tap(KEY_ESC)  # the instructions
            cls.held = []
            for keycode, legend, tone in cls.CASES:
                time.sleep(0.15)
                cls.held.append((keycode, legend, tone, s.hold(keycode, 0.3)))
            time.sleep(0.2)
            cls.quit_with_esc(s)
        except BaseException:
            s.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.run_.close()

    def test_keys_sound_by_position(self):
        for keycode, legend, tone, (down, up) in self.held:
            with self.subTest(key=legend):
                if harness.UNDER_WINE and legend in self.WINE_GUESSES_WRONG:
                    self.skipTest("Wine's keyboard-layout guess on Xvfb")
                if tone is None:
                    self.assertLess(self.sound.rms(down + 0.1, up - 0.03), SILENCE)
                else:
                    self.assertOnlyTone(tone_hz(tone), down + 0.1, up - 0.03)

    def test_esc_still_ends_the_program(self):
        self.assertEqual(self.status, 0)


class TheShippedVoices(unittest.TestCase):
    """The real voices, as the build puts them beside the program."""

    TONE_RMS_DB = 20 * math.log10(0.133)  # one piano tone

    def test_load_and_speak_about_as_loud_as_a_piano_tone(self):
        voices = os.path.join(os.path.dirname(harness.PROGRAM), "snd")
        with Session(voices=voices) as s:
            s.wait_ready()
            time.sleep(2.5)
            s.tap(KEY_ESC)
            esc = s.events[-2][0]
            time.sleep(0.2)
            s.tap(KEY_ESC)
            self.assertEqual(s.wait_exit(5.0), 0)
            self.assertEqual(s.stderr_lines(), [])
            sound = s.capture()
            x = sound.span(0.0, esc)
            blocks = np.sqrt(np.mean(x[:len(x) // 480 * 480].reshape(-1, 480)**2, axis=1))
            speech = blocks[blocks > 0.01]  # 10 ms blocks, pauses left out
            self.assertGreater(len(speech), 50, "the instructions were not heard")
            speech_db = 20 * math.log10(math.sqrt(np.mean(speech**2)))
            self.assertAlmostEqual(speech_db, self.TONE_RMS_DB, delta=2.0)
            self.assertLess(sound.rms(esc + 0.1, esc + 0.2), SILENCE)


class StartingFromAFolderNamedWithUmlauts(unittest.TestCase):
    """A folder such as a user's own, named with letters beyond ASCII: the
    voices beside the program are still found."""

    def test_instructions_are_heard(self):
        with Session(program_folder="Jürgen Müller") as s:
            s.wait_ready()
            s.wait_for_tone(harness.INSTRUCTIONS_HZ)
            s.tap(KEY_ESC)
            time.sleep(0.2)
            s.tap(KEY_ESC)
            self.assertEqual(s.wait_exit(5.0), 0)
            self.assertEqual(s.stderr_lines(), [])


class PlayingWithoutVoices(HeardTest):
    """No snd/ folder beside the program; the window asked to close meanwhile."""

    @classmethod
    def setUpClass(cls):
        cls.run_ = s = Session(voices=None)
        try:
            s.wait_ready()
            # Nothing tells when start-up is over; hold A until it sounds.
            s.key_down(KEY_A)
            heard = s.wait_for_tone(tone_hz(0))
            time.sleep(0.4)
            s.key_up(KEY_A)
            cls.a_held = (heard, s.events[-1][0])
            time.sleep(0.2)
            s.request_close()
            time.sleep(0.3)
            cls.alive_after_close_request = s.running()
            cls.a_after_close_request = s.hold(KEY_A, 0.4)
            time.sleep(0.2)
            cls.esc = cls.quit_with_esc(s)
        except BaseException:
            s.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.run_.close()

    def test_each_missing_voice_is_named_on_one_line(self):
        self.assertEqual(len(self.stderr), 3, self.stderr)
        for line, name in zip(self.stderr, ("Anleitung.ogg", "Fehler.ogg", "Bravo.ogg")):
            self.assertIn(name, line)

    def test_keys_still_play(self):
        heard, up = self.a_held
        self.assertOnlyTone(tone_hz(0), heard, up - 0.05)
        self.assertLess(self.sound.rms(up + 0.1, up + 0.25), SILENCE)

    def test_a_close_request_is_ignored(self):
        self.assertTrue(self.alive_after_close_request)
        down, up = self.a_after_close_request
        self.assertOnlyTone(tone_hz(0), down + 0.1, up - 0.05)

    def test_first_esc_ends_the_program_with_status_0(self):
        self.assertEqual(self.status, 0)


class PlayingWithoutSound(unittest.TestCase):
    """No audio device: the program says so once and runs on silently."""

    def test_says_so_on_one_line_and_still_ends_with_esc(self):
        with Session(extra_env={"SDL_AUDIODRIVER": "none"}) as s:
            s.wait_ready()
            # A silent voice never holds the keys back: the first Esc ends it.
            s.tap(KEY_ESC)
            self.assertEqual(s.wait_exit(5.0), 0)
            lines = s.stderr_lines()
            self.assertEqual(len(lines), 1, lines)
            self.assertIn("no audio device", lines[0])


class StoppingFromTheTerminal(unittest.TestCase):
    def test_ctrl_c_and_sigterm_end_the_program(self):
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(sig.name):
                if harness.UNDER_WINE and sig == signal.SIGINT:
                    # Ctrl+C belongs to a console, and a Windows GUI program
                    # has none: Wine, as Windows would, leaves it running.
                    self.skipTest("Ctrl+C does not reach a Windows GUI program")
                with Session(voices=None) as s:
                    s.wait_ready()
                    s.proc.send_signal(sig)
                    self.assertEqual(s.wait_exit(5.0), -sig)


class StartingWithoutADisplay(unittest.TestCase):
    def test_says_so_on_one_line_and_ends_with_status_1(self):
        cases = [("DISPLAY unset", {}), ("no server on DISPLAY", {"DISPLAY": ":987"})]
        for name, env in cases:
            with self.subTest(name), Session(display=False, extra_env=env) as s:
                status = s.wait_exit(10.0)
                self.assertEqual(status, 1)
                lines = s.stderr_lines()
                self.assertEqual(len(lines), 1, lines)
                self.assertIn("display", lines[0])


if __name__ == "__main__":
    unittest.main(verbosity=2)
