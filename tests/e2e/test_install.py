"""Installed like a Linux program: the installed chordtrainer starts, finds its
voices, plays a key and ends with Esc."""

import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import KEY_ESC, PIANO_KEYS, tone_hz  # noqa: E402


class InstallTest(unittest.TestCase):

    def test_the_installed_program_runs_with_its_voices(self):
        build = os.path.dirname(os.path.abspath(harness.PROGRAM))
        with tempfile.TemporaryDirectory(prefix="ct-install-") as prefix:
            subprocess.run(["cmake", "--install", build, "--prefix", prefix], check=True,
                           capture_output=True, timeout=60)
            program = os.path.join(prefix, "bin", "chordtrainer")
            self.assertTrue(os.path.islink(program))
            for path in ("share/applications/chordtrainer.desktop",
                         "share/icons/hicolor/scalable/apps/chordtrainer.svg"):
                self.assertTrue(os.path.isfile(os.path.join(prefix, path)), path)
            with open(os.path.join(prefix, "share/applications/chordtrainer.desktop")) as f:
                self.assertIn("Exec=chordtrainer\n", f.read())
            # Every language's voices, as the build folder holds them.
            snd = os.path.join(os.path.dirname(os.path.realpath(program)), "snd")
            built = os.path.join(build, "snd")
            for folder, _, files in os.walk(built):
                for name in files:
                    installed = os.path.join(snd, os.path.relpath(folder, built), name)
                    self.assertTrue(os.path.isfile(installed), installed)
            self.assertGreaterEqual(len(os.listdir(snd)), 3 + 7)

            # Under a French locale every French voice is found.
            with harness.Session(installed=program, extra_env={"LANG": "fr_FR.UTF-8"}) as s:
                s.wait_ready()
                time.sleep(1.0)
                spoken = s.now()
                self.assertGreater(s.capture().rms(spoken - 0.8, spoken), 0.01)
                s.tap(KEY_ESC)
                time.sleep(0.3)
                s.tap(KEY_ESC)
                self.assertEqual(s.wait_exit(5.0), 0)
                self.assertEqual(s.stderr_lines(), [], "every French voice was found")

            with harness.Session(installed=program) as s:
                s.wait_ready()
                time.sleep(1.0)
                spoken = s.now()
                self.assertGreater(s.capture().rms(spoken - 0.8, spoken), 0.01,
                                   "the instructions speak")
                s.tap(KEY_ESC)
                time.sleep(0.3)
                pressed, released = s.hold(PIANO_KEYS[0], 0.6)
                time.sleep(0.2)
                self.assertTrue(s.capture().has_tone(tone_hz(0), pressed + 0.15, released - 0.05))
                s.tap(KEY_ESC)
                self.assertEqual(s.wait_exit(5.0), 0)
                self.assertEqual(s.stderr_lines(), [], "every voice was found")


if __name__ == "__main__":
    unittest.main()
