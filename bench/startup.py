"""Start-up time of the real program: from process start to the first frame of
the instructions handed to the audio device.

Usage: /usr/bin/python3 bench/startup.py build/chordtrainer [runs] [instructions.ogg]
Set CT_WINDOW_MANAGER to a window manager's command (e.g. openbox) to run one
on the Xvfb first, as a desktop would have.

Each run copies the program into a fresh folder with a snd/ beside it (the
instructions default to bench/data/instructions_30s.ogg, 30 s of speech; the
error and praise voices are the program's own), starts its own Xvfb, and runs
the program with SDL's disk audio driver, which writes every buffer to a file
as soon as the audio callback has filled it. The clock starts just before the
process is created; a tight loop watches the file and stops the clock when a
non-silent sample appears in it (to within about half a millisecond). It also
notes when the file first appears (the audio device opened) and when it first
grows (the first buffer, still silent), and 2 s after the first frame reads the
program's peak resident memory (VmHWM).

Without a window manager SDL waits 100 ms for an answer to its full-screen
request that never comes (see docs/performance.md).
"""

import os
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

import harness  # noqa: E402

SILENCE = 1e-4
POLL = 0.0005
GIVE_UP = 10.0
HWM_AFTER = 2.0


def voices_of(program):
    """The program's own voice folder: beside it, else the source tree's."""
    beside = os.path.join(os.path.dirname(os.path.abspath(program)), "snd")
    return beside if os.path.isdir(beside) else os.path.join(HERE, "..", "snd")


def start_window_manager(command, display, folder):
    """Starts the window manager and waits until it has taken the screen."""
    env = dict(os.environ, DISPLAY=display)
    log = open(os.path.join(folder, "wm.log"), "wb")
    wm = subprocess.Popen(shlex.split(command), env=env, stdin=subprocess.DEVNULL, stdout=log,
                          stderr=subprocess.STDOUT, start_new_session=True)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        probe = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env,
                               capture_output=True, text=True)
        if "window id" in probe.stdout:
            time.sleep(0.2)
            return wm
        time.sleep(0.05)
    wm.terminate()
    raise RuntimeError("the window manager did not come up")


def peak_mb(pid):
    """VmHWM of a running process, in MB."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024.0
    return float("nan")


def one_run(program, instructions):
    folder = tempfile.mkdtemp(prefix="ct-startup-")
    xvfb = None
    wm = None
    proc = None
    try:
        program_dir = os.path.join(folder, "program")
        snd = os.path.join(program_dir, "snd")
        os.makedirs(snd)
        copy = os.path.join(program_dir, "chordtrainer")
        shutil.copy2(program, copy)
        shutil.copy2(instructions, os.path.join(snd, "Anleitung.ogg"))
        for name in ("Fehler.ogg", "Bravo.ogg"):
            shutil.copy2(os.path.join(voices_of(program), name), os.path.join(snd, name))
        xvfb = harness.Xvfb(folder)
        if os.environ.get("CT_WINDOW_MANAGER"):
            wm = start_window_manager(os.environ["CT_WINDOW_MANAGER"], xvfb.display, folder)
        capture = os.path.join(folder, "out.raw")
        env = dict(os.environ, DISPLAY=xvfb.display, SDL_AUDIODRIVER="disk",
                   SDL_DISKAUDIOFILE=capture)
        start = time.monotonic()
        proc = subprocess.Popen([copy], cwd=folder, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        opened = first_buffer = heard = None
        data = b""
        stream = None
        while heard is None:
            now = time.monotonic()
            if now - start > GIVE_UP or proc.poll() is not None:
                raise RuntimeError("no instructions heard within %.0f s" % GIVE_UP)
            if stream is None:
                if os.path.exists(capture):
                    opened = now
                    stream = open(capture, "rb")
            if stream is not None:
                chunk = stream.read()
                if chunk:
                    if first_buffer is None:
                        first_buffer = now
                    data += chunk
                    whole = len(data) // 4 * 4
                    samples = np.frombuffer(data[:whole], dtype=np.float32)
                    if np.any(np.abs(samples) > SILENCE):
                        heard = now
            time.sleep(POLL)
        stream.close()
        # Peak memory once a long voice's resampling behind playback is done.
        time.sleep(HWM_AFTER)
        hwm = peak_mb(proc.pid)
        return tuple(1000.0 * (t - start) for t in (opened, first_buffer, heard)) + (hwm,)
    finally:
        if proc is not None and proc.poll() is None:
            proc.terminate()
            proc.wait(timeout=5)
        if wm is not None:
            wm.terminate()
            wm.wait(timeout=5)
        if xvfb is not None:
            xvfb.close()
        shutil.rmtree(folder, ignore_errors=True)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    program = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    instructions = (sys.argv[3] if len(sys.argv) > 3 else
                    os.path.join(HERE, "data", "instructions_30s.ogg"))
    results = []
    print("run   device open   first buffer   first instructions frame  (ms after process start)"
          "   peak memory 2 s later")
    for i in range(runs):
        opened, first, heard, hwm = one_run(program, instructions)
        results.append(heard)
        print("%3d   %11.1f   %12.1f   %24.1f   %18.1f MB" % (i + 1, opened, first, heard, hwm))
    print("first instructions frame: median %.1f ms, min %.1f ms, max %.1f ms over %d runs" %
          (statistics.median(results), min(results), max(results), runs))


if __name__ == "__main__":
    main()
