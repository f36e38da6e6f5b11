"""The program heard through a desktop's sound server, as on a real desktop:
a private headless PipeWire (with wireplumber and its PulseAudio layer) and a
plain PulseAudio, each with a null sink whose monitor is recorded. The
program runs with its default environment (no SDL_AUDIODRIVER), so it picks
its own driver, and is played with real X key events.

For each server, one run of the program goes through: a held A; the server
killed and started again; the stream let go when idle so that the sink
suspends, and the next key; the server stalled (SIGSTOP) and then Esc. A
second run starts the program before any server exists. The servers are
always stopped, a stalled one included.

Times here are generous bounds for a loaded machine; how fast each step is
is measured in bench/sound_server.py (docs/performance.md).
"""

import os
import sys
import time
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import sound_servers  # noqa: E402
from harness import KEY_ESC, PIANO_KEYS, Session, spectrum_peaks, tone_hz  # noqa: E402
from sound_servers import RATE, PipeWire, PulseAudio  # noqa: E402

KEY_A = PIANO_KEYS[0]
LOUD = 0.05  # RMS of a sounding tone (about 0.13 for one tone)
TOLERANCE_HZ = 0.5


def sounding_spans(samples, block=0.01):
    """[(first frame, end frame)] of the stretches louder than LOUD."""
    mono = samples.mean(axis=1) if samples.ndim == 2 else samples
    n = int(block * RATE)
    blocks = len(mono) // n
    if blocks == 0:
        return []
    rms = np.sqrt(np.mean(np.square(mono[:blocks * n].reshape(blocks, n), dtype=np.float64),
                          axis=1))
    loud = rms > LOUD
    spans, i = [], 0
    while i < blocks:
        if not loud[i]:
            i += 1
            continue
        j = i
        while j < blocks and loud[j]:
            j += 1
        spans.append((i * n, j * n))
        i = j
    return spans


def wait_for_line(session, text, count=1, timeout=15.0):
    """Waits until stderr holds `count` lines containing text; returns them all."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        lines = session.stderr_lines()
        if sum(text in line for line in lines) >= count:
            return lines
        if not session.running():
            break
        time.sleep(0.05)
    return session.stderr_lines()


class Heard:
    """What a held key left in a recording."""

    def __init__(self, recorder, since_frame):
        self.samples = recorder.samples()[since_frame:]
        spans = sounding_spans(self.samples)
        self.longest = max(spans, key=lambda s: s[1] - s[0]) if spans else None

    def seconds(self):
        return 0.0 if self.longest is None else (self.longest[1] - self.longest[0]) / RATE

    def pitches(self, window=0.2):
        """The tones heard throughout the steady middle of the longest sounding
        stretch: those in at least half of its windows of `window` seconds.
        A busy machine can starve one cycle of the stream or of the recorder;
        the jump in phase that leaves splits a peak in a whole-stretch spectrum
        but spoils one window here, while a wrong or extra tone is in them all."""
        if self.longest is None:
            return []
        first, end = self.longest
        margin = int(0.1 * RATE)
        middle = self.samples[first + margin:end - margin].mean(axis=1)
        n = int(window * RATE)
        windows = [middle[i:i + n] for i in range(0, len(middle) - n + 1, n)] or [middle]
        found = [[hz for hz, _ in spectrum_peaks(w, RATE, floor=0.02)] for w in windows]
        tones = []  # (the pitches, the windows) of each tone, within 2 Hz of its first
        for i, peaks in enumerate(found):
            for hz in peaks:
                tone = next((t for t in tones if abs(t[0][0] - hz) < 2.0), None)
                if tone is None:
                    tones.append(([hz], {i}))
                else:
                    tone[0].append(hz)
                    tone[1].add(i)
        return sorted(float(np.median(hz)) for hz, seen in tones if 2 * len(seen) >= len(windows))


class ThroughASoundServer(unittest.TestCase):
    SERVERS = [("PipeWire", PipeWire, "pipewire"), ("PulseAudio", PulseAudio, "pulseaudio")]

    def hold_a(self, session, recorder, seconds=1.0):
        """Holds A with the recorder running; returns what was heard."""
        since = recorder.wait_running()
        session.hold(KEY_A, seconds)
        time.sleep(0.4)
        return Heard(recorder, since)

    def assertHeldA(self, heard, what):
        self.assertGreater(heard.seconds(), 0.6, what + ": the held A was not heard")
        pitches = heard.pitches()
        self.assertEqual(len(pitches), 1, "%s: expected only A, heard %s" % (what, pitches))
        self.assertAlmostEqual(pitches[0], tone_hz(0), delta=TOLERANCE_HZ, msg=what)

    def wait_idle(self, server, timeout=20.0):
        """Waits until the program has no stream and the sink is suspended."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if "chordtrainer" not in server.playing_clients() and \
                    server.sink_state() == "SUSPENDED":
                return True
            time.sleep(0.2)
        return False

    def test_a_run_through_each_server(self):
        for name, kind, driver in self.SERVERS:
            with self.subTest(name), kind() as server:
                try:
                    self.one_run(server, driver)
                except BaseException:
                    print(server.log(), file=sys.stderr)
                    raise

    def one_run(self, server, driver):
        recorder = server.record()
        with Session(sound_env=server.env, timeout=150) as s:
            s.wait_ready()
            s.tap(KEY_ESC)  # the instructions stop
            self.assertHeldA(self.hold_a(s, recorder), "at first")
            self.assertEqual(s.stderr_lines(), [])

            # Killed and started again: sound comes back by itself, said so once.
            recorder.close()
            server.kill()
            lines = wait_for_line(s, "sound output lost")
            server.start()
            lines = wait_for_line(s, "sound is back")
            self.assertEqual(len(lines), 2, lines)
            self.assertIn("sound output lost", lines[0])
            self.assertIn("sound is back (%s)" % driver, lines[1])
            recorder = server.record()
            self.assertHeldA(self.hold_a(s, recorder), "after the restart")

            # Idle: the stream goes, the sink sleeps; the next key still sounds.
            recorder.close()
            self.assertTrue(self.wait_idle(server), "the sink never suspended: %s, clients %s"
                            % (server.sink_state(), server.playing_clients()))
            recorder = server.record()
            self.assertHeldA(self.hold_a(s, recorder), "after sleeping")

            # A stalled server cannot hold the program up: Esc still ends it.
            recorder.close()
            server.stall()
            try:
                s.tap(KEY_ESC)
                self.assertEqual(s.wait_exit(10.0), 0)
            finally:
                server.resume()
            # The stall itself may have been noticed meanwhile, in one line.
            lines = s.stderr_lines()
            self.assertIn(len(lines), (2, 3), lines)
            self.assertTrue(all("sound output lost" in line for line in lines[2:]), lines)

    def test_a_server_that_starts_after_the_program(self):
        for name, kind, driver in self.SERVERS:
            with self.subTest(name), kind(started=False) as server:
                with Session(sound_env=server.env, timeout=90) as s:
                    s.wait_ready()
                    lines = wait_for_line(s, "no audio device")
                    self.assertEqual(len(lines), 1, lines)
                    # Silent: the instructions do not hold the keys back.
                    server.start()
                    lines = wait_for_line(s, "sound is back")
                    self.assertEqual(len(lines), 2, lines)
                    self.assertIn("sound is back (%s)" % driver, lines[1])
                    recorder = server.record()
                    self.assertHeldA(self.hold_a(s, recorder), "once the server is up")
                    s.tap(KEY_ESC)
                    self.assertEqual(s.wait_exit(10.0), 0)


if __name__ == "__main__":
    unittest.main()
