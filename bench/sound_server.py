"""The program through a desktop sound server: key to sound, gaps under load,
idle cost, first tone after an idle pause, recovery, exit with a stalled
server, and resident memory by screen size.

Usage: /usr/bin/python3 bench/sound_server.py PROGRAM WHAT [SERVER] [COUNT]

  WHAT     latency | gaps | idle | resume | recovery | exit | memory
  SERVER   pipewire | pulseaudio (not for memory)
  COUNT    presses (latency 100, gaps 100, resume 10) or runs (recovery, exit 5)

Each run starts its own headless server (tests/e2e/sound_servers.py: a null
sink, recorded from its monitor with parec --latency-msec=1), its own Xvfb,
and the program with its default environment (no SDL_AUDIODRIVER), as the
end-to-end tests do. Key presses are real X events (XTest, timed when they
have been written to the X server). A recorded frame is timed by when the
recorder's file grew to hold it, less the frames written after it.

latency: presses of A (80 ms, 150 to 300 ms apart) with the stream running;
  raw = first recorded frame of the tone - key event. Then a reference
  client (pacat --latency-msec=1) plays 30 clicks, each written at a known
  time; the median of (click recorded - click written) is the path through
  the server to the recorder, and calibrated = raw - that median.
gaps: one busy process (a shell loop) runs on the 2 cores; 0.5 s holds of A,
  0.2 s apart; a gap is a run of 4 or more digital zeros inside a held tone.
idle: CPU time of the program's threads and of the server's processes over
  10 s: with no client, then with the program in free play after its idle
  pause (no key held, no recorder, so the sink may suspend); then the
  program's system calls per second over 10 s (strace -c -f).
resume: the program lets its stream go after 3 s of silence; each press of A
  comes after that (the recorder keeps the sink awake, so this is the
  program's own part: reopening and the first buffer).
recovery: the server is killed and started again; time from the restarted
  server answering (its null sink the default) to the program's "sound is
  back" line.
exit: the server is stopped (SIGSTOP), then Esc; time to the exit.
memory: VmRSS and VmHWM after 2 s at 1280x720, 3840x2160 and 7680x4320 (disk
  audio, so no server is needed).
"""

import bisect
import ctypes
import ctypes.util
import os
import random
import signal
import statistics
import subprocess
import sys
import threading
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

import harness  # noqa: E402
import sound_servers  # noqa: E402
from sound_servers import RATE, CHANNELS  # noqa: E402

KEY_A = harness.PIANO_KEYS[0]
THRESHOLD = 0.01


class XKeys:
    """Key events straight through XTest, timed as they leave for the server."""

    def __init__(self, display):
        self.x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.xtst = ctypes.CDLL(ctypes.util.find_library("Xtst"))
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                ctypes.c_ulong]
        self.dpy = self.x11.XOpenDisplay(display.encode())

    def key(self, keycode, down):
        self.xtst.XTestFakeKeyEvent(self.dpy, keycode, 1 if down else 0, 0)
        self.x11.XFlush(self.dpy)
        return time.monotonic()

    def close(self):
        self.x11.XCloseDisplay(self.dpy)


class Timeline(threading.Thread):
    """(time, frames) each time the recorder's file grows."""

    def __init__(self, recorder):
        super().__init__(daemon=True)
        self.recorder = recorder
        self.times, self.frames = [], []
        self.done = threading.Event()
        self.start()

    def run(self):
        last = -1
        while not self.done.is_set():
            size = os.stat(self.recorder.path).st_size // (4 * CHANNELS)
            if size != last:
                self.times.append(time.monotonic())
                self.frames.append(size)
                last = size
            time.sleep(0.0005)

    def time_of(self, frame):
        i = bisect.bisect_left(self.frames, frame + 1)
        if i >= len(self.frames):
            return None
        return self.times[i] - (self.frames[i] - frame) / RATE

    def frame_at(self, t):
        i = bisect.bisect_left(self.times, t)
        if i >= len(self.times):
            return self.frames[-1] if self.frames else 0
        return self.frames[i]

    def stop(self):
        self.done.set()
        self.join()


def onset_after(mono, timeline, t, window=1.0):
    """Time of the first loud frame recorded at or after wall time t - 5 ms."""
    f0 = max(0, timeline.frame_at(t - 0.2) - int(0.2 * RATE))
    f1 = min(len(mono), f0 + int((window + 0.5) * RATE))
    loud = np.flatnonzero(np.abs(mono[f0:f1]) > THRESHOLD)
    for i in loud:
        when = timeline.time_of(f0 + int(i))
        if when is not None and when >= t - 0.005:
            return when, f0 + int(i)
    return None, None


def summary(values):
    values = sorted(values)
    if not values:
        return "none"
    p95 = values[min(len(values) - 1, int(0.95 * len(values)))]
    return "median %.1f, 95th %.1f, max %.1f, min %.1f ms (n=%d)" % (
        1000 * statistics.median(values), 1000 * p95, 1000 * values[-1], 1000 * values[0],
        len(values))


def start_program(server, **kw):
    voices = os.path.join(HERE, "..", "snd")
    return harness.Session(voices=voices, sound_env=server.env if server else None,
                           timeout=kw.pop("timeout", 900), **kw)


def ready(s):
    s.wait_ready()
    time.sleep(0.3)
    s.tap(harness.KEY_ESC)  # the instructions stop
    time.sleep(1.0)
    return XKeys(s.xvfb.display)


def presses(keys, count, hold, gap):
    """(down, up) times of `count` presses of A."""
    out = []
    for _ in range(count):
        time.sleep(random.uniform(*gap))
        down = keys.key(KEY_A, True)
        time.sleep(hold)
        out.append((down, keys.key(KEY_A, False)))
    return out


def clicks(server, timeline, recorder, count=30):
    """Reference client: the path from a written click to the recording."""
    pacat = subprocess.Popen(
        ["pacat", "--playback", "-d", sound_servers.SINK, "--raw", "--format=float32le",
         "--rate=%d" % RATE, "--channels=%d" % CHANNELS, "--latency-msec=1"],
        env=server.env, stdin=subprocess.PIPE, stderr=subprocess.DEVNULL)
    n = int(0.01 * RATE)
    click = np.repeat(0.5 * np.sin(2 * np.pi * 1000 * np.arange(n) / RATE), CHANNELS)
    click = click.astype(np.float32).tobytes()
    written = []
    time.sleep(0.5)
    for _ in range(count):
        time.sleep(random.uniform(0.2, 0.3))
        pacat.stdin.write(click)
        pacat.stdin.flush()
        written.append(time.monotonic())
    time.sleep(0.5)
    pacat.stdin.close()
    pacat.wait(timeout=5)
    mono = recorder.samples().mean(axis=1)
    delays = []
    for t in written:
        when, _ = onset_after(mono, timeline, t, window=0.5)
        if when is not None:
            delays.append(when - t)
    return delays


def latency(program_server, count):
    with program_server() as server:
        recorder = server.record()
        recorder.wait_running()
        timeline = Timeline(recorder)
        with start_program(server) as s:
            keys = ready(s)
            pressed = presses(keys, count, 0.08, (0.15, 0.3))
            time.sleep(0.5)
            keys.close()
            mono = recorder.samples().mean(axis=1)
            raw = []
            for down, _ in pressed:
                when, _ = onset_after(mono, timeline, down)
                if when is not None:
                    raw.append(when - down)
            s.tap(harness.KEY_ESC)
            s.wait_exit(5)
        time.sleep(1.0)
        path = clicks(server, timeline, recorder)
        timeline.stop()
    print("raw key to sound: " + summary(raw) + ", heard %d of %d" % (len(raw), count))
    print("reference click, written to recorded: " + summary(path))
    if path:
        base = statistics.median(path)
        print("calibrated (raw - %.1f ms): %s" % (1000 * base,
                                                  summary([r - base for r in raw])))


def busy():
    return subprocess.Popen(["sh", "-c", "while :; do :; done"], start_new_session=True)


def gaps(program_server, count):
    with program_server() as server:
        recorder = server.record()
        recorder.wait_running()
        timeline = Timeline(recorder)
        load = busy()
        try:
            with start_program(server) as s:
                keys = ready(s)
                pressed = presses(keys, count, 0.5, (0.2, 0.2))
                time.sleep(0.5)
                keys.close()
        finally:
            os.killpg(load.pid, signal.SIGKILL)
            load.wait()
        with open("/proc/loadavg") as f:
            loadavg = f.read().split()[0]
        mono = recorder.samples().mean(axis=1)
        timeline.stop()
    broken, runs = 0, []
    for down, up in pressed:
        when, first = onset_after(mono, timeline, down)
        if when is None:
            broken += 1
            continue
        last = timeline.frame_at(up)
        last = min(last, first + int((up - when) * RATE)) - int(0.01 * RATE)
        x = mono[first + int(0.005 * RATE):last]
        zero = np.abs(x) < 1e-7
        # Runs of zeros.
        edges = np.diff(np.concatenate(([0], zero.astype(np.int8), [0])))
        starts, ends = np.flatnonzero(edges == 1), np.flatnonzero(edges == -1)
        lengths = [e - s for s, e in zip(starts, ends) if e - s >= 4]
        if lengths:
            broken += 1
            runs.extend(lengths)
    print("%d of %d held tones broken (load average %s)" % (broken, len(pressed), loadavg))
    if runs:
        print("silent runs: %d, %.2f to %.2f ms" % (len(runs), 1000 * min(runs) / RATE,
                                                    1000 * max(runs) / RATE))


def cpu_ns(pids):
    total = 0
    for pid in pids:
        task = "/proc/%d/task" % pid
        try:
            tids = os.listdir(task)
        except FileNotFoundError:
            continue
        for tid in tids:
            try:
                with open(os.path.join(task, tid, "schedstat")) as f:
                    total += int(f.read().split()[0])
            except (FileNotFoundError, ProcessLookupError):
                pass
    return total


def measure(pids, seconds=10.0):
    before, t0 = cpu_ns(pids), time.monotonic()
    time.sleep(seconds)
    return 100.0 * (cpu_ns(pids) - before) / 1e9 / (time.monotonic() - t0)


def syscalls(pid, seconds=10.0):
    """System calls per second of all the program's threads, and the most
    frequent ones: strace -c -f attached for `seconds` (after the CPU
    measurement, since tracing costs CPU of its own)."""
    tracer = subprocess.Popen(["strace", "-c", "-f", "-p", str(pid)], stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, text=True)
    time.sleep(0.5)  # attached
    t0 = time.monotonic()
    time.sleep(seconds)
    tracer.send_signal(signal.SIGINT)
    wall = time.monotonic() - t0
    table = tracer.communicate(timeout=10)[1]
    rows = []
    for line in table.splitlines():
        fields = line.split()
        if len(fields) >= 5 and fields[0][0].isdigit() and fields[3].isdigit():
            rows.append((int(fields[3]), fields[-1]))
    total = sum(calls for calls, name in rows if name == "total")
    top = sorted((row for row in rows if row[1] != "total"), reverse=True)[:4]
    return total / wall, ", ".join("%s %.0f/s" % (name, calls / wall) for calls, name in top)


def wait_let_go(server, timeout=20.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if "chordtrainer" not in server.playing_clients():
            return True
        time.sleep(0.1)
    return False


def idle(program_server, _count):
    with program_server() as server:
        pids = [p.pid for p in server.servers]
        time.sleep(8)  # the sink settles (PipeWire suspends after 5 s)
        print("server, no client: %.2f %% of a core (sink %s)" % (measure(pids),
                                                                  server.sink_state()))
        with start_program(server) as s:
            keys = ready(s)
            keys.close()
            let_go = wait_let_go(server)
            time.sleep(6)
            program = measure([s.proc.pid])
            served = measure(pids)
            print("program idle in free play: %.2f %% of a core (stream let go: %s)" %
                  (program, let_go))
            print("server, program idle: %.2f %% of a core (sink %s)" % (served,
                                                                         server.sink_state()))
            rate, top = syscalls(s.proc.pid)
            print("program idle: %.0f system calls per second (%s)" % (rate, top))


def resume(program_server, count):
    with program_server() as server:
        recorder = server.record()
        recorder.wait_running()
        timeline = Timeline(recorder)
        with start_program(server) as s:
            keys = ready(s)
            firsts = []
            for _ in range(count):
                if not wait_let_go(server):
                    print("the stream was not let go")
                    break
                time.sleep(random.uniform(0.1, 0.5))
                firsts += presses(keys, 1, 0.08, (0, 0))
            time.sleep(0.5)
            keys.close()
            mono = recorder.samples().mean(axis=1)
        timeline.stop()
    values = []
    for down, _ in firsts:
        when, _ = onset_after(mono, timeline, down)
        if when is not None:
            values.append(when - down)
    print("first tone after the idle pause, raw: " + summary(values))


def recovery(program_server, runs):
    with program_server() as server:
        with start_program(server) as s:
            ready(s).close()
            times = []
            for i in range(runs):
                seen = len(s.stderr_lines())
                server.kill()
                time.sleep(0.5)
                server.start()
                up = time.monotonic()
                while len(s.stderr_lines()) < seen + 2 and time.monotonic() < up + 20:
                    time.sleep(0.005)
                times.append(time.monotonic() - up)
            print(s.stderr_lines()[-2:])
    print("server up -> 'sound is back': " + summary(times))


def exit_time(program_server, runs):
    times = []
    for _ in range(runs):
        with program_server() as server:
            with start_program(server) as s:
                keys = ready(s)
                server.stall()
                try:
                    time.sleep(2.0)  # long enough for the program to notice
                    t = keys.key(harness.KEY_ESC, True)
                    keys.key(harness.KEY_ESC, False)
                    status = s.wait_exit(10)
                    times.append(time.monotonic() - t)
                finally:
                    server.resume()
                keys.close()
                if status != 0:
                    print("exit status", status)
    print("Esc -> exit with the server stopped: " + summary(times))


def memory(_server, _count):
    for screen in ("1280x720x24", "3840x2160x24", "7680x4320x24"):
        with start_program(None, screen=screen) as s:
            s.wait_ready()
            time.sleep(2)
            fields = {}
            with open("/proc/%d/status" % s.proc.pid) as f:
                for line in f:
                    if line.startswith(("VmRSS", "VmHWM", "RssShmem")):
                        key, value = line.split(":")
                        fields[key] = int(value.split()[0]) / 1024
            print("%s: VmRSS %.1f MB (shared memory %.1f), VmHWM %.1f MB" %
                  (screen, fields["VmRSS"], fields.get("RssShmem", 0), fields["VmHWM"]))
            s.tap(harness.KEY_ESC)
            s.tap(harness.KEY_ESC)


TASKS = {"latency": (latency, 100), "gaps": (gaps, 100), "idle": (idle, 1),
         "resume": (resume, 10), "recovery": (recovery, 5), "exit": (exit_time, 5),
         "memory": (memory, 1)}


def main():
    if len(sys.argv) < 3 or sys.argv[2] not in TASKS:
        sys.exit(__doc__)
    harness.PROGRAM = os.path.abspath(sys.argv[1])
    task, count = TASKS[sys.argv[2]]
    server = sound_servers.SERVERS[sys.argv[3]] if len(sys.argv) > 3 else None
    if len(sys.argv) > 4:
        count = int(sys.argv[4])
    task(server, count)


if __name__ == "__main__":
    main()
