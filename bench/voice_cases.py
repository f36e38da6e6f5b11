"""Load time and peak memory of hostile and long voice files.

Usage: /usr/bin/python3 bench/voice_cases.py build/bench/voice_load [case ...]

Makes each case in a temporary folder (deleted afterwards), then loads it with
voice_load (bench/voice_load.cpp: the program's mixer at 48000 Hz stereo, one
process per file) and prints its line. A case that has not finished after
GIVE_UP seconds is stopped and shown as such. Without case names, all run;
the 10-minute voices are made with sox (its Ogg Vorbis writer) and take a
minute or so to encode.
"""

import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

import ogg_pages  # noqa: E402

GIVE_UP = 60.0
SPEECH = os.path.join(HERE, "..", "snd", "Fehler.ogg")  # about 1.9 s of speech
MB = 1 << 20


def with_tail(path, tail):
    def make(target):
        shutil.copyfile(path, target)
        with open(target, "ab") as f:
            if tail == "random":
                rng = random.Random(7)
                for _ in range(64):
                    f.write(rng.randbytes(MB))
            else:
                f.truncate(os.path.getsize(path) + tail)  # sparse zeros
    return make


def fifo(target):
    os.mkfifo(target)


def sparse(size):
    def make(target):
        with open(target, "wb") as f:
            f.truncate(size)
    return make


def claiming(seconds=None, frames=None, rate=None):
    def make(target):
        if rate:
            subprocess.run(["sox", "-n", "-r", str(rate), "-c", "1", "-C", "3", target,
                            "synth", "1.9", "sine", "300", "vol", "0.3"], check=True)
            data = open(target, "rb").read()
        else:
            data = open(SPEECH, "rb").read()
        claim = frames if frames is not None else seconds * ogg_pages.sample_rate(data)
        open(target, "wb").write(ogg_pages.with_granule(data, -1, claim))
    return make


def long_voice(rate, seconds=600):
    def make(target):
        subprocess.run(["sox", "-n", "-r", str(rate), "-c", "2", "-C", "3", target, "synth",
                        str(seconds), "pinknoise", "sine", "200-2000", "vol", "0.2"], check=True)
    return make


CASES = [
    ("fifo", fifo),
    ("tail-zeros-16MB", with_tail(SPEECH, 16 * MB)),
    ("tail-zeros-32MB", with_tail(SPEECH, 32 * MB)),
    ("tail-zeros-64MB", with_tail(SPEECH, 64 * MB)),
    ("tail-random-64MB", with_tail(SPEECH, "random")),
    ("tail-zeros-2GB", with_tail(SPEECH, 2048 * MB)),
    ("sparse-8GB", sparse(8 << 30)),
    ("claims-599s", claiming(seconds=599)),
    ("claims-599s-192kHz", claiming(seconds=599, rate=192000)),
    ("claims-1-frame", claiming(frames=1)),
    ("genuine-10min-44100", long_voice(44100)),
    ("genuine-10min-48000", long_voice(48000)),
    ("genuine-10min-192000", long_voice(192000)),
]


def main():
    tool = sys.argv[1]
    wanted = set(sys.argv[2:])
    folder = tempfile.mkdtemp(prefix="ct-voice-cases-")
    try:
        for name, make in CASES:
            if wanted and name not in wanted:
                continue
            target = os.path.join(folder, name + ".ogg")
            make(target)
            start = time.monotonic()
            try:
                done = subprocess.run([tool, target], capture_output=True, text=True,
                                      timeout=GIVE_UP)
                line = done.stdout.strip() or done.stderr.strip()
            except subprocess.TimeoutExpired as e:
                so_far = e.stdout.decode() if isinstance(e.stdout, bytes) else (e.stdout or "")
                line = "%s(still running after %.0f s, stopped)" % (so_far,
                                                                    time.monotonic() - start)
            print("%-22s %s" % (name, line), flush=True)
            os.remove(target)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
