"""The native PipeWire output on its own (tests/tools/pipewire_tone, which
plays a 441 Hz tone through it), against a private headless PipeWire whose
sink monitor is recorded: a tone is whole at any quantum the graph runs,
including one changed under it; letting go while idle lets the sink suspend
and nothing is rendered after Close; a server that dies is reported.

How fast each step is goes to docs/performance.md (bench/sound_server.py);
here only what is heard and what the device reports.
"""

import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from sound_servers import RATE, PipeWire, broken, silent_runs, tone_stretch  # noqa: E402

TOOL = os.environ.get("CT_PIPEWIRE_TONE")
MS = RATE // 1000


class Tone:
    """The tool, one command a line."""

    def __init__(self, server, idle="pause"):
        self.proc = subprocess.Popen([TOOL, idle], env=server.env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, bufsize=1)

    def __call__(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()
        return self.proc.stdout.readline().strip()

    def stats(self):
        fields = self("stats").split()
        return {"cycles": int(fields[2]), "frames": (int(fields[4]), int(fields[5])),
                "after-close": int(fields[9])}

    def close(self):
        """Ends the tool; its exit status (a sanitizer's findings included)."""
        if self.proc.poll() is None:
            try:
                self("quit")
                self.proc.wait(timeout=5)
            except (BrokenPipeError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait()
        self.proc.stdin.close()
        self.proc.stdout.close()
        return self.proc.returncode


@unittest.skipUnless(TOOL, "CT_PIPEWIRE_TONE does not name the tool (built without PipeWire)")
class NativePipeWireOutput(unittest.TestCase):
    def setUp(self):
        self.server = PipeWire()
        self.tone = Tone(self.server)
        self.recorder = self.server.record()

    def tearDown(self):
        status = self.tone.close()
        self.server.close()
        self.assertEqual(status, 0, "the tool's exit status")

    def held(self, seconds, during=None):
        """Sounds the tone for `seconds` (calling `during` half-way); returns
        the recording since."""
        def start():
            self.assertEqual(self.tone("tone on"), "tone on")
        return self.recorder.hold(start, lambda: self.tone("tone off"), seconds, during)

    def test_a_tone_is_whole_at_every_quantum(self):
        self.assertTrue(self.tone("open").startswith("open ok"))
        # (quantum forced, whole: no silence of 1 ms or more, but for one starved
        # cycle; else only not chopped)
        cases = [(0, True), (1024, True), (2048, True), (64, False), (0, True)]
        for quantum, whole in cases:
            with self.subTest(quantum=quantum or "default"):
                self.server.force_quantum(quantum)
                # A machine far busier than its cores can starve a cycle now
                # and then: a second hold; a tone broken every cycle fails both.
                for attempt in (1, 2):
                    self.tone.stats()
                    samples = self.held(1.0)
                    frames = self.tone.stats()["frames"]
                    if quantum:
                        self.assertEqual(frames, (quantum, quantum), "frames rendered per cycle")
                    self.assertGreater(len(tone_stretch(samples)), 0.8 * RATE,
                                       "the tone was not heard")
                    gaps = broken(samples, MS if whole else 20 * MS)
                    if len(gaps) <= 1:
                        break
                    print("quantum %d, hold %d: silences (frames) %s" % (quantum, attempt,
                                                                        gaps[:10]),
                          file=sys.stderr)
                else:
                    self.fail("silences (frames): %s" % gaps[:10])
        self.assertEqual(self.tone("gone"), "not gone")

    def test_the_quantum_lowered_under_a_held_tone(self):
        self.server.force_quantum(2048)
        self.assertTrue(self.tone("open").startswith("open ok"))
        self.tone.stats()
        heard = tone_stretch(self.held(2.0, during=lambda: self.server.force_quantum(64)))
        self.assertGreater(len(heard), 1.8 * RATE, "the tone was not heard")
        runs = silent_runs(heard)
        self.assertFalse(runs and runs[0] > 50 * MS, "silences (frames): %s" % runs[:10])
        self.assertEqual(self.tone.stats()["frames"], (64, 2048), "frames rendered per cycle")
        self.assertEqual(self.tone("gone"), "not gone")

    def test_idle_lets_the_sink_suspend_and_the_tone_comes_back(self):
        self.recorder.close()  # the recorder would keep the sink awake
        self.assertTrue(self.tone("open").startswith("open ok"))
        time.sleep(0.5)
        self.assertEqual(self.server.sink_state(), "RUNNING")
        self.tone("close")
        cycles = self.tone.stats()["cycles"]
        deadline = time.monotonic() + 12
        while self.server.sink_state() != "SUSPENDED" and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertEqual(self.server.sink_state(), "SUSPENDED")
        stats = self.tone.stats()
        self.assertEqual(stats["cycles"], cycles, "the feed was called while let go")
        self.assertEqual(stats["after-close"], 0)

        self.recorder = self.server.record()
        self.assertTrue(self.tone("open").startswith("open ok"))
        heard = tone_stretch(self.held(1.0))
        self.assertGreater(len(heard), 0.8 * RATE, "no tone after the idle pause")
        runs = silent_runs(heard)
        self.assertFalse(runs and runs[0] >= 20 * MS, "chopped; silences (frames): %s" % runs[:10])
        self.tone("close")
        self.assertEqual(self.tone.stats()["after-close"], 0)

    def test_a_server_that_dies_is_reported(self):
        self.assertTrue(self.tone("open").startswith("open ok"))
        self.assertEqual(self.tone("gone"), "not gone")
        self.recorder.close()
        self.server.kill()
        deadline = time.monotonic() + 5
        answer = self.tone("gone")
        while answer == "not gone" and time.monotonic() < deadline:
            time.sleep(0.05)
            answer = self.tone("gone")
        self.assertTrue(answer.startswith("gone "), answer)
        self.assertTrue(self.tone("open").startswith("open fail"))
        self.tone("close")


if __name__ == "__main__":
    unittest.main()
