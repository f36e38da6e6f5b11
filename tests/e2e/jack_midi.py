"""A JACK server of the test's own and a MIDI keyboard on it.

JackServer starts `jackd -R -d dummy` (no sound card) under a server name of
its own, so nothing else on the machine is touched; a program finds it
through JACK_DEFAULT_SERVER in the environment that env() returns. Real-time
scheduling where the system allows it (jackd runs on without it where not):
on a busy machine a JACK server without it lets clients miss their cycle and
drops the MIDI events of that cycle. The period is 1024 frames (21 ms) unless
asked otherwise, which leaves a client more time per cycle than the tests
need precision.
Keyboard is a JACK client with one MIDI output port, as a USB keyboard behind
JACK would show itself; send() hands a message to its next process cycle.

KeyboardProcess is the same keyboard in a process of its own, for a test
that outlives a server: libjack cannot connect a process again once a
server it was connected to has died.

Needs: jackd (Debian's jackd2) and the jack module (python3-jack-client).
"""

import collections
import glob
import os
import subprocess
import sys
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
    def __init__(self, timeout=10.0, name=None, period=1024):
        self.name = name or "ct-test-%d-%d" % (os.getpid(), time.monotonic_ns() % 1000000)
        self._log = tempfile.TemporaryFile()
        env = dict(os.environ, JACK_DEFAULT_SERVER=self.name, JACK_NO_AUDIO_RESERVATION="1")
        self.proc = subprocess.Popen(
            ["jackd", "-R", "-n", self.name, "-d", "dummy", "-r", "48000", "-p", str(period)],
            env=env, stdin=subprocess.DEVNULL, stdout=self._log, stderr=subprocess.STDOUT,
            start_new_session=True, preexec_fn=harness._die_with_parent)
        deadline = time.monotonic() + timeout
        while not self._answers():
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.close()
                raise harness.HarnessError("jackd did not start: " + self.log())
            time.sleep(0.05)

    def _answers(self):
        # Asked from a child process: libjack cannot connect this process to
        # a server of the same name again once one it knew has died.
        probe = ("import jack, sys\n"
                 "jack.set_error_function(lambda m: None)\n"
                 "jack.set_info_function(lambda m: None)\n"
                 "jack.Client('ct-probe', no_start_server=True, servername=sys.argv[1]).close()")
        return subprocess.run([sys.executable, "-c", probe, self.name], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=10).returncode == 0

    def env(self):
        """What a program needs in its environment to find this server."""
        return {"JACK_DEFAULT_SERVER": self.name, "JACK_NO_AUDIO_RESERVATION": "1"}

    def log(self):
        self._log.seek(0)
        return self._log.read().decode(errors="replace")

    def close(self):
        harness._end_process(self.proc)
        self._log.close()
        # jackd leaves the semaphores of some clients behind in /dev/shm.
        for path in glob.glob("/dev/shm/jack_sem.*_%s_*" % glob.escape(self.name)):
            try:
                os.remove(path)
            except OSError:
                pass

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


class KeyboardProcess:
    """A Keyboard in a child process, told what to play over a pipe. Its
    process callback then never waits for this process's interpreter (busy
    analysing sound), and it can outlive a server: libjack cannot connect a
    process again once a server it was connected to has died."""

    def __init__(self, server_name, name="test-keyboard"):
        self.name = name
        self.proc = subprocess.Popen(
            [sys.executable, os.path.abspath(__file__), server_name, name],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
            start_new_session=True, preexec_fn=harness._die_with_parent)
        self._ask("hello")

    def _ask(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        answer = self.proc.stdout.readline().split(" ", 1)
        if answer[0].strip() != "ok":
            raise harness.HarnessError("the keyboard process: %r" % answer)
        return answer[1].strip() if len(answer) > 1 else ""

    def send(self, *message):
        self._ask("send " + " ".join(str(b) for b in message))

    def note_on(self, note, velocity=100, channel=0):
        self.send(0x90 | channel, note, velocity)

    def note_off(self, note, channel=0):
        self.send(0x80 | channel, note, 64)

    def readers(self):
        """The ports that read this keyboard's output."""
        return [p for p in self._ask("readers").split("\t") if p]

    def wait_opened(self, timeout=5.0):
        return float(self._ask("opened %f" % timeout))

    def close(self):
        if self.proc.poll() is None:
            try:
                self._ask("quit")
            except (OSError, harness.HarnessError):
                pass
        harness._end_process(self.proc)
        self.proc.stdin.close()
        self.proc.stdout.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


def _serve_keyboard(server_name, name):
    class Server:
        pass
    server = Server()
    server.name = server_name
    keyboard = None
    for line in sys.stdin:
        words = line.split()
        try:
            answer = ""
            if words[0] == "hello":
                keyboard = Keyboard(server, name)
            elif words[0] == "opened":
                answer = "%f" % keyboard.wait_opened(float(words[1]))
            elif words[0] == "readers":
                answer = "\t".join(keyboard.readers())
            elif words[0] == "send":
                keyboard.send(*(int(w) for w in words[1:]))
            elif words[0] == "quit":
                keyboard.close()
                print("ok", flush=True)
                return
            print(("ok " + answer).strip(), flush=True)
        except Exception as error:  # noqa: BLE001 -- said to the test, which fails
            print("failed: %s" % error, flush=True)


if __name__ == "__main__":
    _serve_keyboard(sys.argv[1], sys.argv[2])
