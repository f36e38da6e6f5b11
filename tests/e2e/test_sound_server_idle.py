"""One tap, then quiet, through each desktop sound server (a private headless
PipeWire and a plain PulseAudio, as in test_sound_server.py): the program's
stream comes up for the tone, is let go (closed, or paused) once after the
idle pause and stays so, and the sink suspends. A stream that opens again by
itself would keep the server from sleeping.
"""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import KEY_ESC, PIANO_KEYS, Session  # noqa: E402
from sound_servers import PipeWire, PulseAudio  # noqa: E402

KEY_A = PIANO_KEYS[0]
# The idle pause (3 s) and PipeWire's suspend (5 s after the last stream
# goes quiet), with room for a loaded machine.
WATCH_SECONDS = 12.0


def playing(server):
    return "chordtrainer" in server.playing_clients()


class QuietAfterOneTap(unittest.TestCase):
    SERVERS = [("PipeWire", PipeWire), ("PulseAudio", PulseAudio)]

    def wait_quiet(self, server, timeout=25.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if not playing(server) and server.sink_state() == "SUSPENDED":
                return True
            time.sleep(0.2)
        return False

    def test_one_tap_then_the_stream_lets_go_once(self):
        for name, kind in self.SERVERS:
            with self.subTest(name), kind() as server:
                try:
                    self.one_tap(server)
                except BaseException:
                    print(server.log(), file=sys.stderr)
                    raise

    def one_tap(self, server):
        with Session(sound_env=server.env, timeout=90) as s:
            s.wait_ready()
            s.tap(KEY_ESC)  # the instructions stop
            self.assertTrue(self.wait_quiet(server), "never quiet before the tap: %s, %s"
                            % (server.sink_state(), server.streams()))
            s.tap(KEY_A)
            states = []  # (seconds since the tap, playing)
            start = time.monotonic()
            while time.monotonic() - start < WATCH_SECONDS:
                now = playing(server)
                if not states or states[-1][1] != now:
                    states.append((round(time.monotonic() - start, 2), now))
                time.sleep(0.05)
            changes = [now for _, now in states]
            self.assertIn(changes, ([True, False], [False, True, False]),
                          "the stream should come up once and be let go once: %s" % states)
            self.assertEqual(server.sink_state(), "SUSPENDED")
            # (a voice given up by the Esc above may have said so)
            self.assertEqual([line for line in s.stderr_lines() if "sound" in line], [])
            s.tap(KEY_ESC)
            self.assertEqual(s.wait_exit(10.0), 0)


if __name__ == "__main__":
    unittest.main()
