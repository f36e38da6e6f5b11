"""Idle cost of the real program with a MIDI keyboard connected through JACK,
at several JACK periods: CPU time per second of wall time in free play with
no key held, per thread.

Usage: /usr/bin/python3 bench/midi_idle.py build/chordtrainer [seconds] [periods...]

For each period (default 64 256 1024 frames at 48 kHz) a JACK server of its
own (`jackd -R -d dummy`, tests/e2e/jack_midi.py) is started, the program
under its own Xvfb with SDL's disk audio (the end-to-end harness), the
instructions stopped with Esc; then a keyboard (a JACK client with one MIDI
output port, in a process of its own) is connected, and after a second of
settling every thread's CPU time is read from /proc/PID/task/*/schedstat at
the start and the end of the window (default 10 s). "none" as a period runs
the same without a keyboard, at 1024 frames.
"""

import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

import harness  # noqa: E402
import jack_midi  # noqa: E402
from idle import thread_times, voices_of  # noqa: E402


def one_run(program, seconds, period, keyboard=True):
    server = jack_midi.JackServer(period=period)
    try:
        with harness.Session(voices=voices_of(program), extra_env=server.env(),
                             timeout=seconds + 60) as s:
            s.wait_ready()
            time.sleep(0.3)
            s.tap(harness.KEY_ESC)
            kb = jack_midi.KeyboardProcess(server.name) if keyboard else None
            try:
                if kb:
                    kb.wait_opened(10.0)
                time.sleep(1.0)
                pid = s.proc.pid
                before = thread_times(pid)
                t0 = time.monotonic()
                time.sleep(seconds)
                after = thread_times(pid)
                wall = time.monotonic() - t0
            finally:
                if kb:
                    kb.close()
            s.tap(harness.KEY_ESC)
            s.wait_exit(5.0)
    finally:
        server.close()
    # libjack's threads and the MIDI thread carry the program's name: the
    # main thread is told apart by its id.
    per_thread = {}
    for tid, (name, ns) in after.items():
        spent = ns - before.get(tid, (name, 0))[1]
        if name == "chordtrainer":
            name = "main" if int(tid) == pid else "MIDI and JACK threads"
        per_thread[name] = per_thread.get(name, 0) + spent
    return sum(per_thread.values()) / 1e9 / wall, {k: v / 1e9 / wall for k, v in per_thread.items()}


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    harness.PROGRAM = os.path.abspath(sys.argv[1])
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 10.0
    periods = sys.argv[3:] or ["64", "256", "1024"]
    for period in periods:
        keyboard = period != "none"
        share, threads = one_run(harness.PROGRAM, seconds, int(period) if keyboard else 1024,
                                 keyboard)
        parts = ", ".join("%s %.3f %%" % (name, 100 * v)
                          for name, v in sorted(threads.items(), key=lambda kv: -kv[1]) if v > 0)
        print("period %s%s: CPU %.3f %% of a core over %.0f s (%s); load %.1f" %
              (period, "" if keyboard else " (no keyboard)", 100 * share, seconds, parts,
               os.getloadavg()[0]), flush=True)


if __name__ == "__main__":
    main()
