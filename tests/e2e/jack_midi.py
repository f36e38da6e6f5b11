"""A JACK server of the test's own and a MIDI keyboard on it.

JackServer starts `jackd -r -d dummy` (no real-time, no sound card) under a
server name of its own, so nothing else on the machine is touched; a program
finds it through JACK_DEFAULT_SERVER in the environment that env() returns.
Keyboard is a JACK client with one MIDI output port, as a USB keyboard behind
JACK would show itself; send() hands a message to its next process cycle.

Needs: jackd (Debian's jackd2) and the jack module (python3-jack-client).
"""

import collections
import os
import subprocess
import tempfile
import threading
import time

import jack

import harness

# The test's own clients keep libjack's complaints (a probe before the server
# is up) off the test's output.
jack.set_error_function(lambda message: None)
jack.set_info_function(lambda message: None)


class JackServer:
    def __init__(self, timeout=10.0):
        self.name = "ct-test-%d-%d" % (os.getpid(), time.monotonic_ns() % 1000000)
        self._log = tempfile.TemporaryFile()
        env = dict(os.environ, JACK_DEFAULT_SERVER=self.name, JACK_NO_AUDIO_RESERVATION="1")
        self.proc = subprocess.Popen(
            ["jackd", "-r", "-n", self.name, "-d", "dummy", "-r", "48000", "-p", "256"],
            env=env, stdin=subprocess.DEVNULL, stdout=self._log, stderr=subprocess.STDOUT,
            start_new_session=True, preexec_fn=harness._die_with_parent)
        deadline = time.monotonic() + timeout
        while True:
            try:
                probe = jack.Client("ct-probe", no_start_server=True, servername=self.name)
                probe.close()
                break
            except jack.JackError:
                if self.proc.poll() is not None or time.monotonic() > deadline:
                    self.close()
                    raise harness.HarnessError("jackd did not start: " + self.log())
                time.sleep(0.05)

    def env(self):
        """What a program needs in its environment to find this server."""
        return {"JACK_DEFAULT_SERVER": self.name, "JACK_NO_AUDIO_RESERVATION": "1"}

    def log(self):
        self._log.seek(0)
        return self._log.read().decode(errors="replace")

    def close(self):
        harness._end_process(self.proc)
        self._log.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


class Keyboard:
    """A MIDI keyboard on the JACK server: one client, one MIDI output port."""

    def __init__(self, server, name="test-keyboard"):
        self.client = jack.Client(name, no_start_server=True, servername=server.name)
        self.port = self.client.midi_outports.register("out")
        self.port_name = self.port.name
        self._pending = collections.deque()
        self._lock = threading.Lock()
        self.client.set_process_callback(self._process)
        self.client.activate()

    def _process(self, frames):
        self.port.clear_buffer()
        with self._lock:
            while self._pending:
                self.port.write_midi_event(0, self._pending.popleft())

    def send(self, *message):
        with self._lock:
            self._pending.append(bytes(message))

    def note_on(self, note, velocity=100, channel=0):
        self.send(0x90 | channel, note, velocity)

    def note_off(self, note, channel=0):
        self.send(0x80 | channel, note, 64)

    def readers(self):
        """The ports that read this keyboard's output (the program's, once it has opened it)."""
        return [p.name for p in self.client.get_all_connections(self.port)]

    def wait_opened(self, timeout=5.0):
        """Waits until some port reads from this keyboard; returns the time it took."""
        start = time.monotonic()
        while not self.readers():
            if time.monotonic() - start > timeout:
                raise harness.HarnessError("nobody opened the MIDI keyboard")
            time.sleep(0.02)
        return time.monotonic() - start

    def close(self):
        if self.client is not None:
            self.client.deactivate()
            self.client.close()
            self.client = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False
