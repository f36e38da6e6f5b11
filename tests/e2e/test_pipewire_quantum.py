"""The program through a private headless PipeWire whose graph runs another
quantum than the 256 frames the program asks for, as on a desktop with a
raised clock.min-quantum, a Bluetooth sink or a greedy neighbour: the quantum
is forced with `pw-metadata -n settings 0 clock.force-quantum Q`, the sink's
monitor recorded, A held with real X key events.

A held A is whole (no silence of 1 ms or more in it) at the default quantum,
1024 and 2048; at 64 a client here cannot always keep up (a plain paplay
shows gaps too), so there only that the tone is not chopped. Lowering the
quantum from 2048 to 64 under a held A leaves no silence over 50 ms and no
"lost"/"back" lines. Key-to-sound time per quantum is measured, not asserted:
bench/sound_server.py quantum (docs/performance.md).
"""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import KEY_ESC, PIANO_KEYS, Session  # noqa: E402
from sound_servers import RATE, PipeWire, broken, silent_runs, tone_stretch  # noqa: E402
import test_sound_server  # noqa: E402  (not its test class: it runs on its own)

KEY_A = PIANO_KEYS[0]
MS = RATE // 1000


class AtAnyQuantum(unittest.TestCase):
    assertHeldA = test_sound_server.ThroughASoundServer.assertHeldA

    def held(self, session, recorder, seconds, during=None):
        """Holds A (calling `during` half-way); returns the recording since."""
        return recorder.hold(lambda: session.key_down(KEY_A), lambda: session.key_up(KEY_A),
                             seconds, during)

    def test_a_held_tone_is_whole_at_any_quantum(self):
        with PipeWire() as server:
            try:
                self.run_through(server)
            except BaseException:
                print(server.log(), file=sys.stderr)
                raise

    def run_through(self, server):
        recorder = server.record()
        with Session(sound_env=server.env, timeout=200) as s:
            s.wait_ready()
            s.tap(KEY_ESC)  # the instructions stop
            # (quantum forced, whole: no silence of 1 ms; else only not chopped)
            for quantum, whole in [(0, True), (1024, True), (2048, True), (64, False), (0, True)]:
                with self.subTest(quantum=quantum or "default"):
                    server.force_quantum(quantum)
                    if whole:
                        self.assertWhole(s, recorder, quantum)
                    else:
                        heard = self.heard(self.held(s, recorder, 1.2))
                        self.assertGreater(heard.seconds(), 0.6, "quantum %d: chopped" % quantum)

            # Lowered under a held tone: the stream follows without a break.
            server.force_quantum(2048)
            time.sleep(0.3)
            samples = self.held(s, recorder, 2.0, during=lambda: server.force_quantum(64))
            stretch = tone_stretch(samples)
            self.assertGreater(len(stretch), 1.8 * RATE, "the held A was not heard throughout")
            runs = silent_runs(stretch)
            self.assertFalse(runs and runs[0] > 50 * MS, "silences (frames): %s" % runs[:10])
            time.sleep(2.0)  # a device that stopped asking would be lost by now
            self.assertEqual([line for line in s.stderr_lines() if "sound" in line], [])
            server.force_quantum(0)
            s.tap(KEY_ESC)
            self.assertEqual(s.wait_exit(10.0), 0)

    def assertWhole(self, session, recorder, quantum):
        """A held A, heard as A, without a silence of 1 ms but for one
        starved cycle (sound_servers.broken); a tone broken in every cycle, as
        SDL's driver breaks it, fails both holds."""
        for attempt in (1, 2):
            samples = self.held(session, recorder, 1.2)
            self.assertHeldA(self.heard(samples), "quantum %d" % quantum)
            gaps = broken(samples)
            if len(gaps) <= 1:
                return
            print("quantum %d, hold %d: silences (frames) %s" % (quantum, attempt, gaps[:10]),
                  file=sys.stderr)
        self.fail("quantum %d: silences (frames) %s" % (quantum, gaps[:10]))

    @staticmethod
    def heard(samples):
        class Recording:
            def samples(self):
                return samples
        return test_sound_server.Heard(Recording(), 0)


if __name__ == "__main__":
    unittest.main()
