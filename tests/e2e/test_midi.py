"""A MIDI keyboard as the piano: the real program under its own X server, a
JACK server of the test's own (jackd's dummy driver) and a MIDI keyboard on it
that turns up after the program has started; the sound captured and analysed.
Then what keyboards, cables and patchbays do to it: panic messages, notes on
two channels, a cut SysEx, active sensing that stops, the focus moving away,
a patchbay cutting the connection, a quick replug, and a JACK server stopped
with SIGSTOP while the program ends.

The ALSA sequencer cannot run here (no /dev/snd/seq); JACK is the MIDI system
these tests run. Without any JACK server the program must say nothing of MIDI.
"""

import os
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
import jack_midi  # noqa: E402
from harness import BRAVO_HZ, ERROR_HZ, KEY_DIGITS, KEY_ESC, PIANO_KEYS, tone_hz  # noqa: E402
from test_exercise import notes_heard, split_repeats, tones_in  # noqa: E402

A4 = 69
TOLERANCE_HZ = 0.05
CONNECTED = "chordtrainer: MIDI keyboard connected: test-keyboard:out"
DISCONNECTED = "chordtrainer: MIDI keyboard disconnected: test-keyboard:out"


class JackScenario(unittest.TestCase):
    """A class whose scenario (run_scenario) runs once, against a JACK server
    of its own; its tests then read what the scenario kept."""

    @classmethod
    def setUpClass(cls):
        cls.server = jack_midi.JackServer()
        try:
            cls.run_scenario()
        finally:
            cls.server.close()


class MidiKeyboardTest(JackScenario):
    """One run: the keyboard comes, plays notes, chords and an answer, and goes."""

    @classmethod
    def run_scenario(cls):
        with harness.Session(extra_env=cls.server.env()) as s:
            s.wait_ready()
            s.wait_for_tone(harness.INSTRUCTIONS_HZ)
            s.tap(KEY_ESC)  # the instructions cut short: the keys play
            time.sleep(0.5)
            cls.stderr_before = s.stderr_lines()
            kb = jack_midi.KeyboardProcess(cls.server.name)
            try:
                # Looked for once a second: open within 2 s of turning up.
                time.sleep(2.0)
                cls.readers = kb.readers()
                kb.wait_opened(timeout=10.0)

                def play(*notes, hold=0.5, release=None):
                    t = s.now()
                    for note in notes:
                        kb.note_on(note)
                    time.sleep(hold)
                    for note in notes:
                        if release == "velocity 0":
                            kb.send(0x90, note, 0)
                        else:
                            kb.note_off(note)
                    time.sleep(0.3)
                    return t

                cls.single = [(note, play(note)) for note in (A4, A4 + 12, A4 - 12)]
                cls.velocity0 = play(A4 + 3, release="velocity 0")
                cls.chord = play(A4, A4 + 4, A4 + 7, hold=0.6)
                # Folding: G#3 and G#5 are one key, down while either is held.
                t = s.now()
                kb.note_on(56)
                kb.note_on(80)
                time.sleep(0.4)
                kb.note_off(56)
                time.sleep(0.4)
                kb.note_off(80)
                time.sleep(0.4)
                cls.folded = t

                # A level-1 melody, chosen on the computer keyboard, answered on MIDI.
                chosen = s.now()
                s.tap(KEY_DIGITS[0])
                s.wait_until(chosen + 4.6)
                melody = split_repeats(notes_heard(s.capture(), chosen, chosen + 4.6))
                cls.melody = [n[2] for n in melody]
                for tone in cls.melody:
                    # Below A5 an octave down, so the answer leans on the folding.
                    note = A4 + tone - 12 if tone < 12 else A4 + tone
                    kb.note_on(note, velocity=90, channel=tone % 16)
                    time.sleep(0.15)
                    kb.note_off(note, channel=tone % 16)
                    time.sleep(0.25)
                cls.answered = s.now()
                time.sleep(2.0)

                # The keyboard leaves while a key is held: the tone ends, nothing breaks.
                kb.note_on(A4 + 10)
                time.sleep(0.5)
                cls.left = s.now()
            finally:
                kb.close()
            time.sleep(2.5)
            cls.after = s.now()
            s.tap(PIANO_KEYS[5], hold=0.4)
            time.sleep(0.3)
            cls.running = s.running()
            s.tap(KEY_ESC)
            cls.status = s.wait_exit(5.0)
            cls.sound = s.capture()
            cls.stderr = s.stderr_lines()

    def tone_at(self, t, hz, span=(0.15, 0.4)):
        return self.sound.has_tone(hz, t + span[0], t + span[1], tolerance=TOLERANCE_HZ)

    def test_a_keyboard_plugged_in_after_start_plays_within_two_seconds(self):
        self.assertEqual(self.stderr_before, [])
        self.assertTrue(self.readers, "not opened 2 s after it turned up")

    def test_notes_69_81_and_57_sound_441_hz_tone_12_and_441_hz(self):
        for (note, t), hz in zip(self.single, (441.0, tone_hz(12), 441.0)):
            self.assertTrue(self.tone_at(t, hz), "note %d: %s" % (
                note, self.sound.frequencies(t + 0.15, t + 0.45)))
            self.assertEqual(tones_in(self.sound, t + 0.15, t + 0.45),
                             {0 if hz == 441.0 else 12}, "note %d alone" % note)
            self.assertEqual(tones_in(self.sound, t + 0.6, t + 0.75), set(), "released")

    def test_a_note_on_with_velocity_0_ends_its_tone(self):
        t = self.velocity0
        self.assertEqual(tones_in(self.sound, t + 0.15, t + 0.45), {3})
        self.assertEqual(tones_in(self.sound, t + 0.6, t + 0.75), set())

    def test_three_notes_sound_a_chord(self):
        t = self.chord
        self.assertEqual(tones_in(self.sound, t + 0.15, t + 0.55), {0, 4, 7})

    def test_two_notes_of_one_name_hold_one_key_while_either_is_down(self):
        t = self.folded
        self.assertEqual(tones_in(self.sound, t + 0.1, t + 0.35), {11})
        self.assertEqual(tones_in(self.sound, t + 0.5, t + 0.75), {11}, "G#5 still holds it")
        self.assertEqual(tones_in(self.sound, t + 0.95, t + 1.15), set())

    def test_a_melody_answered_on_the_midi_keyboard_is_praised(self):
        self.assertEqual(len(self.melody), 3, self.melody)
        t = self.answered
        praise = self.sound.sounding(BRAVO_HZ, t - 0.4, t + 2.0)
        self.assertEqual(len(praise), 1, praise)
        self.assertFalse(self.sound.has_tone(ERROR_HZ, t - 1.5, t + 2.0), "no error voice")

    def test_the_keyboard_leaving_lets_its_keys_go_and_harms_nothing(self):
        self.assertEqual(tones_in(self.sound, self.left - 0.3, self.left), {10})
        self.assertEqual(tones_in(self.sound, self.after - 0.4, self.after), set(),
                         "the held key is let go")
        self.assertTrue(self.tone_at(self.after, tone_hz(5)), "computer keys still play")
        self.assertTrue(self.running)
        self.assertEqual(self.status, 0)

    def test_stderr_names_the_keyboard_when_it_comes_and_when_it_goes(self):
        self.assertEqual(self.stderr, [CONNECTED, DISCONNECTED])


class JackServerDiesTest(unittest.TestCase):
    def test_a_server_that_dies_lets_go_of_held_keys_and_a_new_one_is_found(self):
        server = jack_midi.JackServer()
        try:
            with harness.Session(extra_env=server.env()) as s:
                s.wait_ready()
                s.wait_for_tone(harness.INSTRUCTIONS_HZ)
                s.tap(KEY_ESC)
                kb = jack_midi.KeyboardProcess(server.name)
                kb.wait_opened(10.0)
                kb.note_on(A4 + 7)
                time.sleep(0.5)
                held = s.now()
                server.close()  # the server goes, and the keyboard with it
                kb.close()
                time.sleep(2.5)
                died = s.now()
                server = jack_midi.JackServer(name=server.name)
                kb = jack_midi.KeyboardProcess(server.name, name="second-keyboard")
                kb.wait_opened(10.0)
                kb.note_on(A4 + 12)
                time.sleep(0.5)
                kb.note_off(A4 + 12)
                played = s.now()
                kb.close()
                time.sleep(1.5)
                running = s.running()
                s.tap(KEY_ESC)
                status = s.wait_exit(5.0)
                sound = s.capture()
                stderr = s.stderr_lines()
        finally:
            server.close()
        self.assertEqual(tones_in(sound, held - 0.3, held), {7})
        self.assertEqual(tones_in(sound, died - 0.5, died), set(), "the held key is let go")
        self.assertEqual(tones_in(sound, played - 0.35, played - 0.05), {12})
        self.assertTrue(running)
        self.assertEqual(status, 0)
        self.assertEqual(stderr, [CONNECTED, DISCONNECTED,
                                  CONNECTED.replace("test-keyboard", "second-keyboard"),
                                  DISCONNECTED.replace("test-keyboard", "second-keyboard")])


class MidiFaultsTest(JackScenario):
    """One run through what keyboards, cables and patchbays do. Each step lets
    go of what it held, so that one step's failure leaves the next readable."""

    @classmethod
    def run_scenario(cls):
        env = dict(os.environ, **cls.server.env())
        with harness.Session(extra_env=cls.server.env()) as s:
            s.wait_ready()
            s.wait_for_tone(harness.INSTRUCTIONS_HZ)
            s.tap(KEY_ESC)
            kb = jack_midi.Keyboard(cls.server)
            try:
                kb.wait_opened(timeout=10.0)
                time.sleep(0.3)

                # All Notes Off on the channel of a held chord.
                for note in (A4, A4 + 4, A4 + 7):
                    kb.note_on(note)
                time.sleep(0.5)
                cls.panic = s.now()
                kb.send(0xB0, 123, 0)
                time.sleep(0.6)
                for note in (A4, A4 + 4, A4 + 7):
                    kb.note_off(note)
                time.sleep(0.3)

                # One note held on two channels; channel 1 lets go first.
                kb.note_on(A4, channel=0)
                kb.note_on(A4, channel=1)
                time.sleep(0.4)
                cls.first_off = s.now()
                kb.send(0x80, A4, 0x40)
                time.sleep(0.5)
                cls.second_off = s.now()
                kb.send(0x81, A4, 0x40)
                time.sleep(0.5)

                # A SysEx with no F7, then a note.
                kb.send(0xF0, 0x43, 0x10, 0x4C)
                time.sleep(0.1)
                cls.after_sysex = s.now()
                kb.note_on(A4 + 3)
                time.sleep(0.5)
                kb.note_off(A4 + 3)
                kb.send(0xF7)  # lets a keyboard that waits for it hear again
                time.sleep(0.4)

                # The focus goes away and comes back while a note is held.
                kb.note_on(A4 + 7)
                time.sleep(0.4)
                cls.focus_gone = s.focus_away()
                time.sleep(0.6)
                cls.focus_back = s.focus_back()
                time.sleep(0.5)
                cls.focus_end = s.now()
                kb.note_off(A4 + 7)
                time.sleep(0.4)

                # Active sensing every 100 ms while a note is held, then none.
                kb.send(0xFE)
                kb.note_on(A4 + 12)
                for _ in range(12):
                    time.sleep(0.1)
                    kb.send(0xFE)
                cls.sensing_stopped = s.now()
                time.sleep(1.2)
                kb.note_off(A4 + 12)
                time.sleep(0.3)

                # A patchbay cuts the connection while a note is held, then
                # connects it again.
                kb.note_on(A4)
                time.sleep(0.5)
                ours = kb.readers()
                cls.cut = s.now()
                for port in ours:
                    subprocess.run(["jack_disconnect", kb.port_name, port], env=env, check=True,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                time.sleep(2.5)
                cls.readers_after_cut = kb.readers()
                cls.stderr_after_cut = s.stderr_lines()
                for port in ours:
                    subprocess.run(["jack_connect", kb.port_name, port], env=env, check=True,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                time.sleep(1.5)
                cls.patched = s.now()
                kb.note_on(A4 + 5)
                time.sleep(0.5)
                kb.note_off(A4 + 5)
                kb.note_off(A4)
                time.sleep(0.4)

            finally:
                kb.close()
            time.sleep(1.5)
            s.tap(KEY_ESC)
            cls.status = s.wait_exit(5.0)
            cls.sound = s.capture()
            cls.stderr = s.stderr_lines()

    def test_all_notes_off_releases_a_held_chord(self):
        t = self.panic
        self.assertEqual(tones_in(self.sound, t - 0.35, t - 0.05), {0, 4, 7})
        self.assertEqual(tones_in(self.sound, t + 0.2, t + 0.5), set())

    def test_a_note_held_on_two_channels_sounds_until_both_let_go(self):
        self.assertEqual(tones_in(self.sound, self.first_off + 0.15, self.first_off + 0.45), {0},
                         "channel 2 still holds A")
        self.assertEqual(tones_in(self.sound, self.second_off + 0.2, self.second_off + 0.45),
                         set())

    def test_a_note_after_a_sysex_cut_short_plays(self):
        t = self.after_sysex
        self.assertEqual(tones_in(self.sound, t + 0.15, t + 0.45), {3})

    def test_a_held_note_sounds_on_while_the_focus_goes_and_comes_back(self):
        self.assertEqual(tones_in(self.sound, self.focus_gone + 0.1, self.focus_back - 0.05), {7})
        self.assertEqual(tones_in(self.sound, self.focus_back + 0.1, self.focus_end - 0.05), {7})

    def test_a_keyboard_whose_active_sensing_stops_lets_go_of_its_notes(self):
        t = self.sensing_stopped
        self.assertEqual(tones_in(self.sound, t - 0.5, t - 0.05), {12}, "held while sensing")
        # 400 ms after the last message, plus a JACK period and a frame.
        self.assertEqual(tones_in(self.sound, t + 0.55, t + 1.1), set())

    def test_a_patchbay_cut_lets_go_stays_cut_and_plays_when_connected_again(self):
        t = self.cut
        self.assertEqual(tones_in(self.sound, t - 0.35, t - 0.05), {0})
        # Seen at the next look, about once a second.
        self.assertEqual(tones_in(self.sound, t + 1.5, t + 2.4), set(), "the held note stops")
        self.assertEqual(self.readers_after_cut, [], "the player's cut stays")
        self.assertEqual(self.stderr_after_cut[-1:], [DISCONNECTED])
        t = self.patched
        self.assertEqual(tones_in(self.sound, t + 0.15, t + 0.45), {5})

    def test_each_loss_and_return_is_said_once_and_the_program_ends_well(self):
        # Cut, connected again, and gone at the end.
        self.assertEqual(self.stderr, [CONNECTED, DISCONNECTED, CONNECTED, DISCONNECTED])
        self.assertEqual(self.status, 0)


class QuickReplugTest(JackScenario):
    """A keyboard closed while it holds two notes, and one of the same name
    and port opened 50 ms later: alone in its session, as nothing before it
    may have left the program's inputs in another state."""

    @classmethod
    def run_scenario(cls):
        with harness.Session(extra_env=cls.server.env()) as s:
            s.wait_ready()
            s.wait_for_tone(harness.INSTRUCTIONS_HZ)
            s.tap(KEY_ESC)
            # In this process: the new client opens at once (its opening takes
            # 0.1 to 0.3 s of libjack), no new interpreter is started.
            kb = jack_midi.Keyboard(cls.server)
            try:
                kb.wait_opened(timeout=10.0)
                time.sleep(0.3)
                kb.note_on(A4)
                kb.note_on(A4 + 7)
                time.sleep(0.5)
                cls.unplugged = s.now()
                kb.close()
                time.sleep(0.05)
                kb = jack_midi.Keyboard(cls.server)
                try:
                    kb.wait_opened(timeout=3.0)
                    cls.reopened = True
                except harness.HarnessError:
                    cls.reopened = False
                time.sleep(max(0.0, cls.unplugged + 2.0 - s.now()))
                cls.replugged_plays = s.now()
                kb.note_on(A4 + 2)
                time.sleep(0.5)
                kb.note_off(A4 + 2)
                time.sleep(0.4)
            finally:
                kb.close()
            time.sleep(1.5)
            s.tap(KEY_ESC)
            cls.status = s.wait_exit(5.0)
            cls.sound = s.capture()
            cls.stderr = s.stderr_lines()

    def test_held_notes_stop_within_one_and_a_half_seconds(self):
        t = self.unplugged
        self.assertEqual(tones_in(self.sound, t - 0.35, t - 0.05), {0, 7})
        self.assertEqual(tones_in(self.sound, t + 1.5, t + 1.95), set())

    def test_the_new_keyboard_plays_within_three_seconds(self):
        self.assertTrue(self.reopened, "the new keyboard was never connected")
        t = self.replugged_plays
        self.assertLess(t - self.unplugged, 3.0)
        self.assertEqual(tones_in(self.sound, t + 0.15, t + 0.45), {2})

    def test_the_replug_is_said_and_the_program_ends_well(self):
        self.assertEqual(self.stderr, [CONNECTED, DISCONNECTED, CONNECTED, DISCONNECTED])
        self.assertEqual(self.status, 0)


class StoppedJackServerTest(unittest.TestCase):
    def test_esc_ends_the_program_while_the_jack_server_is_stopped(self):
        server = jack_midi.JackServer()
        try:
            with harness.Session(extra_env=server.env()) as s:
                s.wait_ready()
                s.wait_for_tone(harness.INSTRUCTIONS_HZ)
                s.tap(KEY_ESC)
                kb = jack_midi.KeyboardProcess(server.name)
                try:
                    kb.wait_opened(10.0)
                    kb.note_on(A4)
                    time.sleep(0.3)
                    os.kill(server.proc.pid, signal.SIGSTOP)
                    time.sleep(1.5)  # the MIDI thread's next look is stuck in libjack
                    pressed = time.monotonic()
                    s.tap(KEY_ESC, hold=0.02)
                    # Generous: the program promises about a second; one that
                    # waits on JACK never ends, which is what this tells apart.
                    status = s.wait_exit(10.0)
                    took = time.monotonic() - pressed
                    ended = not s.running()
                finally:
                    os.kill(server.proc.pid, signal.SIGCONT)
                    kb.close()
        finally:
            server.close()
        sys.stderr.write("Esc to exit with the JACK server stopped: %.2f s\n" % took)
        self.assertTrue(ended, "still running %.1f s after Esc" % took)
        self.assertEqual(status, 0)


class IdleJackServerDiesTest(unittest.TestCase):
    def test_a_server_that_dies_with_no_keyboard_open_is_found_again(self):
        # With no keyboard open the program's JACK client is not active; its
        # server going must still be seen, and a new one found.
        server = jack_midi.JackServer()
        try:
            with harness.Session(extra_env=server.env()) as s:
                s.wait_ready()
                s.wait_for_tone(harness.INSTRUCTIONS_HZ)
                s.tap(KEY_ESC)
                time.sleep(1.5)  # the program's client is on the server
                server.close()
                time.sleep(2.5)
                server = jack_midi.JackServer(name=server.name)
                kb = jack_midi.KeyboardProcess(server.name)
                try:
                    kb.wait_opened(10.0)
                    kb.note_on(A4 + 4)
                    time.sleep(0.5)
                    played = s.now()
                    kb.note_off(A4 + 4)
                finally:
                    kb.close()
                time.sleep(1.5)
                s.tap(KEY_ESC)
                status = s.wait_exit(5.0)
                sound = s.capture()
                stderr = s.stderr_lines()
        finally:
            server.close()
        self.assertEqual(tones_in(sound, played - 0.35, played - 0.05), {4})
        self.assertEqual(status, 0)
        self.assertEqual(stderr, [CONNECTED, DISCONNECTED])


class NoMidiSystemTest(unittest.TestCase):
    def test_without_a_jack_server_nothing_is_said_and_none_is_started(self):
        name = "ct-absent-%d" % os.getpid()
        with harness.Session(extra_env={"JACK_DEFAULT_SERVER": name}) as s:
            s.wait_ready()
            s.wait_for_tone(harness.INSTRUCTIONS_HZ)
            s.tap(KEY_ESC)
            time.sleep(2.5)  # two looks for keyboards at least
            started = subprocess.run(["pgrep", "-f", "jackd.*" + name],
                                     capture_output=True).stdout
            s.tap(KEY_ESC)
            status = s.wait_exit(5.0)
            self.assertEqual(s.stderr_lines(), [])
        self.assertEqual(status, 0)
        self.assertEqual(started, b"", "a JACK server was started")


if __name__ == "__main__":
    unittest.main()
