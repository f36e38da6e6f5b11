"""PipeWire without a session manager: pipewire and pipewire-pulse run, but
no WirePlumber, so nothing links the program's stream to the sink. The
program says so once, runs silently without holding the keys back and without
a "lost" and "back" every few seconds; when WirePlumber starts later, sound
comes back once, and it begins where the voices are then: the instructions,
which started unheard, do not start over.

Played with real X key events against a private PipeWire
(tests/e2e/sound_servers.py, session_manager=False), recorded from the null
sink's monitor once WirePlumber has linked it.
"""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import KEY_ESC, PIANO_KEYS, Session  # noqa: E402
from sound_servers import PipeWire  # noqa: E402
import test_sound_server  # noqa: E402
from test_sound_server import Heard, wait_for_line  # noqa: E402

KEY_A = PIANO_KEYS[0]
NOBODY_LINKS = "no session manager links the sound"
# Longer than the keeper gives a new device to start asking for sound (5 s),
# after which a stream that never ran used to count as lost, then "back".
QUIET_SECONDS = 8.0


class WithoutASessionManager(unittest.TestCase):
    def test_silent_until_a_session_manager_links_the_sound(self):
        with PipeWire(session_manager=False) as server:
            try:
                self.one_run(server)
            except BaseException:
                print(server.log(), file=sys.stderr)
                raise

    def one_run(self, server):
        with Session(sound_env=server.env, timeout=120) as s:
            s.wait_ready()
            lines = wait_for_line(s, NOBODY_LINKS)
            self.assertEqual(len(lines), 1, lines)
            self.assertIn("no audio device (%s)" % NOBODY_LINKS, lines[0])
            # Said once, not once a retry.
            time.sleep(QUIET_SECONDS)
            self.assertEqual(s.stderr_lines(), lines)

            server.start_session_manager()
            lines = wait_for_line(s, "sound is back", timeout=20.0)
            self.assertEqual(len(lines), 2, lines)
            self.assertIn("sound is back (pipewire)", lines[1])

            # Nothing sounds until a key: the instructions do not start over.
            recorder = server.record()
            since = recorder.wait_running()
            time.sleep(1.0)
            quiet = recorder.samples()[since:]
            self.assertLess(float(abs(quiet).max()), 0.01, "something sounded before any key")

            since = recorder.wait_running()
            s.hold(KEY_A, 1.0)
            time.sleep(0.4)
            test_sound_server.ThroughASoundServer.assertHeldA(self, Heard(recorder, since), "once linked")
            # The first Esc ends the program: no voice held it back.
            s.tap(KEY_ESC)
            self.assertEqual(s.wait_exit(10.0), 0)
            self.assertEqual(len(s.stderr_lines()), 2, s.stderr_lines())


if __name__ == "__main__":
    unittest.main()
