"""The program's own PulseAudio stream against a real, private PulseAudio
(tests/e2e/sound_servers.py: `pulseaudio -n`, a null sink recorded from its
monitor), played with real X key events and its default environment.

- It plays through its own stream, not SDL's driver: the stream carries the
  application id only ours sets, and SDL's (named in SDL_AUDIODRIVER) has none.
- A held tone is heard whole, and only that tone.
- Idle, the stream is corked (not closed) and the sink suspends; the next
  key uncorks it and sounds.
- The server killed and started again: one "lost" line, one "back" line, and
  sound again through our own stream.
- The server stalled (SIGSTOP), then Esc: the program still ends.

test_sound_server.py runs the same program through both servers as a
player would; this file checks what is particular to the native stream.
"""

import json
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import KEY_ESC, PIANO_KEYS, Session, tone_hz  # noqa: E402
from sound_servers import PulseAudio  # noqa: E402
from test_sound_server import Heard, wait_for_line  # noqa: E402

KEY_A = PIANO_KEYS[0]
APP = "chordtrainer"


def our_streams(server):
    """(application.id, paused) of each of the program's streams."""
    out = []
    for stream in json.loads(server.pactl("-f", "json", "list", "sink-inputs") or "[]"):
        props = stream.get("properties", {})
        if props.get("application.name") == APP:
            out.append((props.get("application.id"), bool(stream.get("corked"))))
    return out


def sound_lines(session):
    """The program's lines about its sound output. (An Esc that comes while a
    slow machine still loads the instructions may add a line about that voice.)"""
    return [line for line in session.stderr_lines() if "sound" in line]


def wait_until(check, timeout=20.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if check():
            return True
        time.sleep(0.1)
    return False


class NativePulseStream(unittest.TestCase):
    def setUp(self):
        self.server = PulseAudio()
        self.addCleanup(self.server.close)

        # The server's log, should a test fail (cleanups run last first).
        self.addCleanup(lambda: self._outcome.success or print(self.server.log(), file=sys.stderr))

    def assertWholeA(self, heard, what):
        # A held, and only A, as test_sound_server.py hears it. On a machine
        # loaded far past its cores the device's thread, an ordinary one, can
        # miss the server's requests for tens of ms, which splits a hold:
        # how often is measured (bench/sound_server.py gaps pulseaudio).
        self.assertGreater(heard.seconds(), 0.6, what + ": the held A was not heard")
        pitches = heard.pitches()
        self.assertEqual(len(pitches), 1, "%s: expected only A, heard %s" % (what, pitches))
        self.assertAlmostEqual(pitches[0], tone_hz(0), delta=0.5, msg=what)

    def hold_a(self, session, recorder, seconds=1.2):
        since = recorder.wait_running()
        session.hold(KEY_A, seconds)
        time.sleep(0.4)
        return Heard(recorder, since)

    def test_plays_whole_tones_through_its_own_stream_and_corks_when_idle(self):
        server = self.server
        recorder = server.record()
        with Session(sound_env=server.env, timeout=90) as s:
            s.wait_ready()
            s.tap(KEY_ESC)  # the instructions stop
            self.assertEqual(our_streams(server), [(APP, False)])
            self.assertWholeA(self.hold_a(s, recorder), "at first")

            # Idle: corked, still there, and the sink sleeps.
            recorder.close()
            self.assertTrue(
                wait_until(lambda: our_streams(server) == [(APP, True)] and
                           server.sink_state() == "SUSPENDED"),
                "not corked and asleep: %s, %s" % (our_streams(server), server.sink_state()))
            # The next key takes the same stream back.
            recorder = server.record()
            self.assertWholeA(self.hold_a(s, recorder), "after the idle pause")
            self.assertEqual(our_streams(server), [(APP, False)])
            self.assertEqual(sound_lines(s), [])
            s.tap(KEY_ESC)
            self.assertEqual(s.wait_exit(10.0), 0)

    def test_server_lost_and_back_then_stalled_at_quit(self):
        server = self.server
        with Session(sound_env=server.env, timeout=90) as s:
            s.wait_ready()
            s.tap(KEY_ESC)
            self.assertTrue(wait_until(lambda: our_streams(server) == [(APP, False)]))
            server.kill()
            wait_for_line(s, "sound output lost")
            server.start()
            wait_for_line(s, "sound is back")
            lines = sound_lines(s)
            self.assertEqual(len(lines), 2, lines)
            self.assertIn("sound output lost (PulseAudio", lines[0])
            self.assertIn("sound is back (pulseaudio)", lines[1])
            recorder = server.record()
            self.assertWholeA(self.hold_a(s, recorder), "after the restart")
            self.assertEqual([app for app, _ in our_streams(server)], [APP])

            recorder.close()
            server.stall()
            try:
                s.tap(KEY_ESC)
                self.assertEqual(s.wait_exit(10.0), 0)
            finally:
                server.resume()
            lines = sound_lines(s)
            self.assertIn(len(lines), (2, 3), lines)
            self.assertTrue(all("sound output lost" in line for line in lines[2:]), lines)

    def test_sdl_driver_when_named(self):
        # The check above tells the two apart: SDL's stream has no application id.
        server = self.server
        with Session(sound_env=server.env, timeout=60,
                     extra_env={"SDL_AUDIODRIVER": "pulseaudio"}) as s:
            s.wait_ready()
            self.assertTrue(wait_until(lambda: len(our_streams(server)) == 1), server.streams())
            self.assertEqual([app for app, _ in our_streams(server)], [None])
            s.tap(KEY_ESC)  # the instructions stop
            time.sleep(0.5)
            s.tap(KEY_ESC)
            self.assertEqual(s.wait_exit(10.0), 0)


if __name__ == "__main__":
    unittest.main()
