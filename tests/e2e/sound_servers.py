"""Private desktop sound servers for the end-to-end tests and benchmarks.

PipeWire() starts a headless PipeWire as a desktop runs it: its own session
bus (dbus-daemon), pipewire, wireplumber and pipewire-pulse, all in a private
XDG_RUNTIME_DIR, with a null sink made the default output. PulseAudio() starts
a plain `pulseaudio -n` with the native protocol, a null sink and suspend on
idle. Both record what the sink plays from its monitor (parec), stop and
start again (kill / restart), stall (SIGSTOP / SIGCONT), and clean up after
themselves on close(), at exit, and if the test process dies.

`env` is what a program needs to find the server: XDG_RUNTIME_DIR (and the
session bus), nothing else; SDL picks its driver from what it finds there.

Needs: pipewire, wireplumber, pipewire-pulse, pulseaudio, pulseaudio-utils
(pactl, parec), pipewire-bin (pw-metadata), dbus, numpy.
"""

import atexit
import json
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time

import ctypes

import numpy as np

RATE = 48000
CHANNELS = 2
SINK = "ct_sink"

_libc = ctypes.CDLL(None)
_PR_SET_PDEATHSIG = 1


def _die_with_parent():
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)


class ServerError(RuntimeError):
    pass


_live = set()


@atexit.register
def _close_leftovers():
    for server in list(_live):
        server.close()


def _stop(proc, grace=3.0):
    """Ends a process and its group for good, a stalled one included."""
    if proc is None or proc.poll() is not None:
        return
    for sig in (signal.SIGCONT, signal.SIGTERM):
        try:
            os.killpg(proc.pid, sig)
        except ProcessLookupError:
            return
    try:
        proc.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.wait(timeout=grace)


class Recorder:
    """parec on the sink's monitor: float32 stereo at 48 kHz into a file, with
    the wall time (time.monotonic) of its first byte noted."""

    def __init__(self, server, latency_ms=1):
        self.path = os.path.join(server.folder, "rec-%d.raw" % time.monotonic_ns())
        self._file = open(self.path, "wb")
        self.proc = subprocess.Popen(
            ["parec", "-d", SINK + ".monitor", "--raw", "--format=float32le",
             "--rate=%d" % RATE, "--channels=%d" % CHANNELS, "--latency-msec=%d" % latency_ms,
             "--client-name=ct-recorder"],
            env=server.env, stdout=self._file, stderr=subprocess.DEVNULL,
            stdin=subprocess.DEVNULL, start_new_session=True, preexec_fn=_die_with_parent)
        self.start = time.monotonic()
        server._procs.append(self.proc)

    def wait_running(self, timeout=15.0):
        """Waits until the sink's sound arrives (a suspended sink takes a while
        to wake); returns the number of frames recorded by then."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            frames = len(self.samples())
            if frames > RATE // 10:
                return frames
            if self.proc.poll() is not None:
                raise ServerError("the recorder ended")
            time.sleep(0.05)
        raise ServerError("the recorder heard nothing")

    def hold(self, start, stop, seconds, during=None):
        """Calls start, waits `seconds` (calling `during` half-way), calls stop
        and lets the release end; returns what was recorded since start."""
        since = self.wait_running()
        start()
        if during:
            time.sleep(seconds / 2)
            during()
            time.sleep(seconds / 2)
        else:
            time.sleep(seconds)
        stop()
        time.sleep(0.4)
        return self.samples()[since:]

    def samples(self):
        """Everything recorded so far, frames x channels."""
        data = np.fromfile(self.path, dtype=np.float32)
        frames = len(data) // CHANNELS
        return data[:frames * CHANNELS].reshape(frames, CHANNELS)

    def close(self):
        _stop(self.proc)
        if not self._file.closed:
            self._file.close()


class _Server:
    name = "?"

    def __init__(self, started=True):
        self.folder = tempfile.mkdtemp(prefix="ct-sound-")
        self.runtime = os.path.join(self.folder, "run")
        os.mkdir(self.runtime, 0o700)
        # pipewire-pulse looks for run/pulse, then makes it; a pactl asking
        # whether it is up yet makes the same folder in between, and the
        # server's mkdir then fails ("File exists") and it exits. Made first,
        # the folder is simply there for both.
        os.mkdir(os.path.join(self.runtime, "pulse"), 0o700)
        home = os.path.join(self.folder, "home")
        os.mkdir(home)
        self.env = dict(os.environ)
        for name in ("PULSE_SERVER", "PIPEWIRE_REMOTE", "PIPEWIRE_RUNTIME_DIR",
                     "DBUS_SESSION_BUS_ADDRESS", "SDL_AUDIODRIVER", "PULSE_RUNTIME_PATH"):
            self.env.pop(name, None)
        self.env.update({
            "XDG_RUNTIME_DIR": self.runtime,
            "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_STATE_HOME": os.path.join(home, ".state"),
            "XDG_DATA_HOME": os.path.join(home, ".data"),
        })
        self._procs = []
        self._logs = []
        self._recorders = []
        self.servers = []  # the processes that make up the server
        _live.add(self)
        if started:
            try:
                self.start()
            except BaseException:
                self.close()
                raise

    def _spawn(self, argv, name):
        log = open(os.path.join(self.folder, name + ".log"), "ab")
        self._logs.append(log)
        proc = subprocess.Popen(argv, env=self.env, stdin=subprocess.DEVNULL, stdout=log,
                                stderr=subprocess.STDOUT, start_new_session=True,
                                preexec_fn=_die_with_parent)
        self._procs.append(proc)
        return proc

    def pactl(self, *args, timeout=5.0, check=True):
        out = subprocess.run(["pactl", *args], env=self.env, capture_output=True, text=True,
                             timeout=timeout)
        if check and out.returncode != 0:
            raise ServerError("pactl %s: %s" % (" ".join(args), out.stderr.strip()))
        return out.stdout

    def _wait_for(self, what, check, timeout=20.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for proc in self.servers:
                if proc.poll() is not None:
                    raise ServerError("%s ended while waiting for %s: %s exited with %s; %s" % (
                        self.name, what, proc.args[0], proc.returncode, self._log_tail(proc)))
            try:
                if check():
                    return
            except (ServerError, subprocess.TimeoutExpired):
                pass
            time.sleep(0.1)
        raise ServerError("%s: timed out waiting for %s" % (self.name, what))

    def _log_tail(self, proc, lines=15):
        try:
            with open(os.path.join(self.folder, os.path.basename(proc.args[0]) + ".log"),
                      errors="replace") as log:
                return "its log ends:\n" + "".join(log.readlines()[-lines:])
        except OSError:
            return "no log"

    def _sink_ready(self):
        # A sink just loaded may not take the default yet: try until it does.
        if self.pactl("get-default-sink").strip() == SINK:
            return True
        self.pactl("set-default-sink", SINK, check=False)
        return False

    def sink_state(self):
        """RUNNING, IDLE or SUSPENDED."""
        for line in self.pactl("list", "short", "sinks").splitlines():
            fields = line.split("\t")
            if len(fields) >= 5 and fields[1] == SINK:
                return fields[4].strip()
        return None

    def playing_clients(self):
        """Names of the clients with a stream into a sink that is not paused
        (corked): a paused stream lets the sink sleep as a closed one does."""
        return [name for name, corked in self.streams() if not corked]

    def streams(self):
        """(application name, paused) of each stream into a sink."""
        out = []
        for stream in json.loads(self.pactl("-f", "json", "list", "sink-inputs") or "[]"):
            name = stream.get("properties", {}).get("application.name", "?")
            out.append((name, bool(stream.get("corked"))))
        return out

    def record(self, latency_ms=1):
        recorder = Recorder(self, latency_ms)
        self._recorders.append(recorder)
        return recorder

    def kill(self):
        """The server dies (SIGKILL), as a crash would end it."""
        for proc in reversed(self.servers):
            _stop_hard(proc)
        self.servers = []

    def restart(self):
        self.kill()
        self.start()

    def stall(self):
        for proc in self.servers:
            os.killpg(proc.pid, signal.SIGSTOP)

    def resume(self):
        for proc in self.servers:
            os.killpg(proc.pid, signal.SIGCONT)

    def close(self):
        _live.discard(self)
        for recorder in self._recorders:
            recorder.close()
        for proc in reversed(self._procs):
            _stop(proc)
        for log in self._logs:
            log.close()
        shutil.rmtree(self.folder, ignore_errors=True)

    def log(self):
        text = []
        for log in self._logs:
            log.flush()
            with open(log.name, errors="replace") as f:
                text.append("== " + os.path.basename(log.name) + "\n" + f.read()[-3000:])
        return "\n".join(text)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


def _stop_hard(proc):
    if proc.poll() is not None:
        return
    try:
        os.killpg(proc.pid, signal.SIGKILL)
        os.killpg(proc.pid, signal.SIGCONT)
    except ProcessLookupError:
        pass
    proc.wait(timeout=5)


class PipeWire(_Server):
    name = "PipeWire"

    def __init__(self, started=True, session_manager=True):
        # Without one (session_manager=False) nothing links a stream to the
        # sink until start_session_manager().
        self.session_manager = session_manager
        super().__init__(started)

    def start(self):
        bus = os.path.join(self.runtime, "bus")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + bus
        if not any(p.poll() is None and p.args[0] == "dbus-daemon" for p in self._procs):
            self._spawn(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                         "--address=unix:path=" + bus], "dbus")
            self._wait_for("the session bus", lambda: os.path.exists(bus))
        pipewire = self._spawn(["pipewire"], "pipewire")
        self.servers = [pipewire]
        self._wait_for("pipewire", lambda: os.path.exists(os.path.join(self.runtime, "pipewire-0")))
        if self.session_manager:
            self.servers.append(self._spawn(["wireplumber"], "wireplumber"))
        self.servers.append(self._spawn(["pipewire-pulse"], "pipewire-pulse"))
        self._wait_for("pipewire-pulse", lambda: self.pactl("info", timeout=2) is not None)
        self.pactl("load-module", "module-null-sink", "sink_name=" + SINK,
                   "rate=%d" % RATE, "channels=%d" % CHANNELS)
        if self.session_manager:
            self._wait_for("the null sink", self._sink_ready)
        else:
            # Nobody makes it the default yet; it is there.
            self._wait_for("the null sink", lambda: SINK in self.pactl("list", "short", "sinks"))

    def start_session_manager(self):
        """WirePlumber, late: it links the streams and makes the null sink the default."""
        self.session_manager = True
        self.servers.insert(1, self._spawn(["wireplumber"], "wireplumber"))
        self._wait_for("the null sink", self._sink_ready)


    def force_quantum(self, frames):
        """Makes the graph run cycles of `frames` (0: its own choice again), as
        `clock.force-quantum` does on a desktop; waits until the server has it."""
        subprocess.run(["pw-metadata", "-n", "settings", "0", "clock.force-quantum", str(frames)],
                       env=self.env, check=True, capture_output=True, timeout=10)
        time.sleep(0.3)  # the next cycle of the driver takes it up


def silent_runs(samples, threshold=1e-4):
    """Lengths in frames of the runs of silence (every value below threshold)
    in a stretch of a held tone, longest first."""
    mono = np.abs(samples).max(axis=1) if samples.ndim == 2 else np.abs(samples)
    quiet = (mono < threshold).astype(np.int8)
    edges = np.diff(np.concatenate(([0], quiet, [0])))
    starts, ends = np.flatnonzero(edges == 1), np.flatnonzero(edges == -1)
    return sorted((int(e - s) for s, e in zip(starts, ends)), reverse=True)


def broken(samples, shortest=RATE // 1000):
    """The silences of `shortest` frames or more (1 ms) inside a held tone.
    A tone the output chops shows one every cycle; a machine busier than its
    cores, or its host, can starve a single cycle now and then, which shows as
    one silence of a cycle: the tests allow that one, once a hold."""
    return [run for run in silent_runs(tone_stretch(samples)) if run >= shortest]


def tone_stretch(samples, loud=0.05, margin=0.01):
    """The samples from the first to the last loud one, less `margin` seconds
    at each end (the tone's own attack and release)."""
    mono = np.abs(samples).max(axis=1) if samples.ndim == 2 else np.abs(samples)
    loud_at = np.flatnonzero(mono > loud)
    if len(loud_at) == 0:
        return samples[:0]
    cut = int(margin * RATE)
    return samples[loud_at[0] + cut:loud_at[-1] - cut]


class PulseAudio(_Server):
    name = "PulseAudio"
    SUSPEND_SECONDS = 1

    def start(self):
        self.servers = [self._spawn(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
             "--log-target=stderr", "-L", "module-native-protocol-unix",
             "-L", "module-null-sink sink_name=%s rate=%d channels=%d" % (SINK, RATE, CHANNELS),
             "-L", "module-suspend-on-idle timeout=%d" % self.SUSPEND_SECONDS,
             "-L", "module-always-sink"], "pulseaudio")]
        self._wait_for("pulseaudio", lambda: self.pactl("info", timeout=2) is not None)
        self._wait_for("the null sink", self._sink_ready)
        self._protocol_thread_realtime()

    def _protocol_thread_realtime(self):
        """PulseAudio makes its sink threads real-time, but its main thread,
        which takes each client's sound off the socket and answers its
        requests, stays an ordinary one (nice -11). On a busy machine that
        thread waits for a core for tens of ms, the sink runs out of the
        program's sound, and a held tone breaks whatever the program's
        own queue: with one busy loop and other builds and browsers running
        (load 5 to 10), 4 to 10 of 30 holds broke at a 15 or 20 ms queue, none with this
        thread real-time. So it runs just below the sink threads (round robin
        5), and the tests hear the program, not the server's wait for a core."""
        try:
            os.sched_setscheduler(self.servers[0].pid, os.SCHED_RR, os.sched_param(4))
        except PermissionError:
            pass  # not root: as a desktop has it


SERVERS = {"pipewire": PipeWire, "pulseaudio": PulseAudio}
