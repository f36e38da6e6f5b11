"""Idle cost of the real program: CPU time per second of wall time in free play
with no key held, and its peak resident memory.

Usage: /usr/bin/python3 bench/idle.py build/chordtrainer [seconds] [runs]

Each run starts the program under its own Xvfb (1280x720x24) through the
end-to-end harness, with its own voices and SDL's disk audio driver, stops the
instructions with Esc, lets it settle for a second and then reads every
thread's CPU time (/proc/PID/task/*/schedstat, nanoseconds) at the start and
the end of the window (default 10 s). Peak resident memory is VmHWM from
/proc/PID/status at the end. Set SDL_AUDIODRIVER=dummy in the environment to
leave out the disk driver's file writes.
"""

import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

import harness  # noqa: E402


def thread_times(pid):
    """{thread id: (name, nanoseconds on a CPU)}."""
    times = {}
    task = "/proc/%d/task" % pid
    for tid in os.listdir(task):
        try:
            with open(os.path.join(task, tid, "comm")) as f:
                name = f.read().strip()
            with open(os.path.join(task, tid, "schedstat")) as f:
                ns = int(f.read().split()[0])
        except FileNotFoundError:
            continue  # the thread ended meanwhile
        times[tid] = (name, ns)
    return times


def status_kb(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def voices_of(program):
    beside = os.path.join(os.path.dirname(os.path.abspath(program)), "snd")
    return beside if os.path.isdir(beside) else os.path.join(HERE, "..", "snd")


def one_run(program, seconds):
    extra = {}
    if os.environ.get("SDL_AUDIODRIVER"):
        extra["SDL_AUDIODRIVER"] = os.environ["SDL_AUDIODRIVER"]
    with harness.Session(voices=voices_of(program), extra_env=extra,
                         timeout=seconds + 60) as s:
        s.wait_ready()
        time.sleep(0.3)
        s.tap(harness.KEY_ESC)  # stops the instructions
        time.sleep(1.0)
        pid = s.proc.pid
        before = thread_times(pid)
        t0 = time.monotonic()
        time.sleep(seconds)
        after = thread_times(pid)
        wall = time.monotonic() - t0
        hwm = status_kb(pid, "VmHWM")
        rss = status_kb(pid, "VmRSS")
        running = s.running()
        s.tap(harness.KEY_ESC)
        status = s.wait_exit(5.0)
    if not running or status != 0:
        raise RuntimeError("the program did not stay in free play (exit status %r)" % status)
    per_thread = {}
    for tid, (name, ns) in after.items():
        spent = ns - before.get(tid, (name, 0))[1]
        per_thread[name] = per_thread.get(name, 0) + spent
    total = sum(per_thread.values())
    return total / 1e9 / wall, {k: v / 1e9 / wall for k, v in per_thread.items()}, hwm, rss


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    harness.PROGRAM = os.path.abspath(sys.argv[1])
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 10.0
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    for i in range(runs):
        share, threads, hwm, rss = one_run(harness.PROGRAM, seconds)
        parts = ", ".join("%s %.3f %%" % (name, 100 * v)
                          for name, v in sorted(threads.items(), key=lambda kv: -kv[1]))
        print("run %d: CPU %.3f %% of a core over %.0f s (%s); VmHWM %.1f MB, VmRSS %.1f MB" %
              (i + 1, 100 * share, seconds, parts, hwm / 1024, rss / 1024))


if __name__ == "__main__":
    main()
