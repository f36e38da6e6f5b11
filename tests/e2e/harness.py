"""Runs chordtrainer as a player would and listens to what it plays.

A Session starts its own X server (Xvfb, on a free display), copies the built
program into a fresh folder with a chosen set of voices beside it, runs it with
SDL's disk audio driver (the sound goes to a file as float32 stereo at 48000
frames per second), types real X key events with xdotool, and hands back the
captured sound as a Capture for analysis.

Time. Every time in this module is wall-clock seconds since the program was
started. SDL's disk driver paces itself by sleeping a whole number of
milliseconds per buffer (5 ms for 256 frames, which hold 5.33 ms), so the
capture runs about 3 % faster than the wall clock, and slower whenever the
machine is busy. While the program runs, a thread notes when the capture file
grows; from those notes Clock maps wall time to capture frames (to within
about 10 ms), so a key event and the sound it caused can be compared directly.
Frequencies need no such care: they are measured in capture frames.

Needs: Xvfb, xdotool, setxkbmap, libX11 and libXfixes (through ctypes), numpy,
and the program's path in CHORDTRAINER.

The same tests run the Windows build under Wine: CT_LAUNCHER names the command
that runs the program ("wine"), CT_WINDOW_MANAGER a window manager to start on
each X server ("openbox"; Wine hands a window the keyboard only through one).
UNDER_WINE tells the tests, so that they can skip what Wine does differently
from Windows.
"""

import atexit
import os
import select
import shlex
import shutil
import signal
import subprocess
import tempfile
import threading
import time

import ctypes
import ctypes.util

import numpy as np

PROGRAM = os.environ.get("CHORDTRAINER", "")
FIXTURES = os.environ.get(
    "CT_FIXTURES", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
TEST_VOICES = os.path.join(FIXTURES, "voices")
LAUNCHER = shlex.split(os.environ.get("CT_LAUNCHER", ""))
WINDOW_MANAGER = shlex.split(os.environ.get("CT_WINDOW_MANAGER", ""))
UNDER_WINE = bool(LAUNCHER) and os.path.basename(LAUNCHER[0]).startswith("wine")

RATE = 48000
CHANNELS = 2

# What the program reads for the language of its voices, as gettext does.
LOCALE_VARIABLES = ("LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG")

# Frequencies of the test voices in tests/fixtures/voices.
INSTRUCTIONS_HZ = 200.0
ERROR_HZ = 260.0
BRAVO_HZ = 330.0
# The instructions of the stand-ins for other languages, in voices/<tag>/.
INSTRUCTIONS_HZ_OF = {"de": INSTRUCTIONS_HZ, "en": 230.0, "fr": 170.0, "es": 185.0,
                      "ru": 245.0, "pt-BR": 155.0}

# X keycodes (evdev) of the keys the program uses, by their US legends.
KEY_ESC = 9
KEY_DIGITS = [10, 11, 12, 13, 14]  # 1 to 5
KEY_RETURN = 36
# The twenty piano keys in tone order: A W S E D F T G Y H U J K O L P ; ' ] \
PIANO_KEYS = [38, 25, 39, 26, 40, 41, 28, 42, 29, 43, 30, 44, 45, 32, 46, 33, 47, 48, 35, 51]

def tone_hz(index):
    """The pitch of tone index 0..19: its rate truncated to whole frames per second."""
    rate = np.float32(2.0**(index / np.float32(12.0)))
    return int(11025 * float(rate)) / 25.0


def _keysym_argument(keycode):
    # xdotool reads "9" as the keysym of the digit nine, not as keycode 9.
    return "Escape" if keycode == KEY_ESC else str(keycode)


class HarnessError(RuntimeError):
    pass


def program_path(path):
    """A path of this machine as the program sees it: under Wine, on drive Z:."""
    return "Z:" + path.replace("/", "\\") if UNDER_WINE else path


_libc = ctypes.CDLL(None)
_PR_SET_PDEATHSIG = 1


def _die_with_parent():
    # Runs in the child before exec: should the test itself be killed, its X
    # server and program go with it instead of lingering.
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)


_live_sessions = set()


@atexit.register
def _close_leftover_sessions():
    for session in list(_live_sessions):
        session.close()


class _CursorImage(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short), ("width", ctypes.c_ushort),
                ("height", ctypes.c_ushort), ("xhot", ctypes.c_ushort), ("yhot", ctypes.c_ushort),
                ("cursor_serial", ctypes.c_ulong), ("pixels", ctypes.POINTER(ctypes.c_ulong)),
                ("atom", ctypes.c_ulong), ("name", ctypes.c_char_p)]


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]  # an XEvent's size


class _XClient:
    """What xdotool cannot do: read the pointer's image (XFixes), ask a
    window to close as a window manager would (WM_DELETE_WINDOW) and move the
    keyboard focus to no window at all."""

    def __init__(self, display):
        self._x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        self._xfixes = ctypes.CDLL(ctypes.util.find_library("Xfixes") or "libXfixes.so.3")
        self._x11.XOpenDisplay.restype = ctypes.c_void_p
        self._x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self._x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self._x11.XFree.argtypes = [ctypes.c_void_p]
        self._xfixes.XFixesQueryExtension.argtypes = [
            ctypes.c_void_p, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
        self._xfixes.XFixesGetCursorImage.restype = ctypes.POINTER(_CursorImage)
        self._xfixes.XFixesGetCursorImage.argtypes = [ctypes.c_void_p]
        self._x11.XInternAtom.restype = ctypes.c_ulong
        self._x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self._x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                         ctypes.c_long, ctypes.c_void_p]
        self._x11.XFlush.argtypes = [ctypes.c_void_p]
        self._dpy = self._x11.XOpenDisplay(display.encode())
        if not self._dpy:
            raise HarnessError("cannot connect to " + display)
        event_base, error_base = ctypes.c_int(), ctypes.c_int()
        if not self._xfixes.XFixesQueryExtension(self._dpy, ctypes.byref(event_base),
                                                 ctypes.byref(error_base)):
            raise HarnessError("the X server lacks XFIXES")

    def pointer_hidden(self):
        """True when the pointer's image is fully transparent."""
        image = self._xfixes.XFixesGetCursorImage(self._dpy)
        if not image:
            return False
        try:
            cursor = image.contents
            pixels = cursor.pixels[:cursor.width * cursor.height]
            return all((p >> 24) & 0xFF == 0 for p in pixels)
        finally:
            self._x11.XFree(image)

    def request_close(self, window):
        event = _ClientMessage()
        event.type = 33  # ClientMessage
        event.window = window
        event.message_type = self._x11.XInternAtom(self._dpy, b"WM_PROTOCOLS", 0)
        event.format = 32
        event.data[0] = self._x11.XInternAtom(self._dpy, b"WM_DELETE_WINDOW", 0)
        event.data[1] = 0  # CurrentTime
        self._x11.XSendEvent(self._dpy, window, 0, 0, ctypes.byref(event))
        self._x11.XFlush(self._dpy)

    def set_focus(self, window):
        """Gives the keyboard focus to window (0: to no window at all)."""
        self._x11.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                             ctypes.c_ulong]
        self._x11.XSetInputFocus(self._dpy, window, 2, 0)  # RevertToParent, CurrentTime
        self._x11.XFlush(self._dpy)

    def window_manager_running(self):
        """True once a window manager has announced itself on the root window."""
        x11 = self._x11
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XGetWindowProperty.argtypes = [
            ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
            ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
            ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
            ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
        check = x11.XInternAtom(self._dpy, b"_NET_SUPPORTING_WM_CHECK", 0)
        kind, fmt = ctypes.c_ulong(), ctypes.c_int()
        count, after, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
        x11.XGetWindowProperty(self._dpy, x11.XDefaultRootWindow(self._dpy), check, 0, 1, 0,
                               0, ctypes.byref(kind), ctypes.byref(fmt), ctypes.byref(count),
                               ctypes.byref(after), ctypes.byref(data))
        if data:
            x11.XFree(data)
        return count.value > 0

    def close(self):
        if self._dpy:
            self._x11.XCloseDisplay(self._dpy)
            self._dpy = None


class Xvfb:
    """An X server of our own on the first free display number."""

    def __init__(self, folder, screen="1280x720x24", timeout=10.0):
        read_end, write_end = os.pipe()
        self._log = open(os.path.join(folder, "xvfb.log"), "wb")
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", screen, "-nolisten", "tcp"],
            pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=self._log,
            stderr=subprocess.STDOUT, start_new_session=True, preexec_fn=_die_with_parent)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + timeout
        try:
            while not number.endswith(b"\n"):
                remaining = deadline - time.monotonic()
                if remaining <= 0 or self.proc.poll() is not None:
                    raise HarnessError("Xvfb did not start")
                ready, _, _ = select.select([read_end], [], [], remaining)
                if ready:
                    chunk = os.read(read_end, 16)
                    if not chunk:
                        raise HarnessError("Xvfb closed its display pipe")
                    number += chunk
        except BaseException:
            self.close()
            raise
        finally:
            os.close(read_end)
        self.display = ":" + number.decode().strip()

    def close(self):
        _end_process(self.proc)
        self._log.close()


def _end_process(proc, grace=2.0):
    if proc is None or proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(timeout=grace)


class _GrowthWatcher(threading.Thread):
    """Notes when the capture file grows, as (wall time, frames) pairs."""

    def __init__(self, path, start):
        super().__init__(daemon=True)
        self._path = path
        self._start = start
        self._done = threading.Event()
        self.points = []

    def run(self):
        last = -1
        while not self._done.is_set():
            try:
                size = os.stat(self._path).st_size
            except FileNotFoundError:
                size = 0
            if size != last:
                self.points.append((time.monotonic() - self._start, size // (4 * CHANNELS)))
                last = size
            time.sleep(0.001)

    def stop(self):
        self._done.set()
        self.join(timeout=2)


class Session:
    """One run of the program under its own X server.

    voices: a folder whose files are copied into the program's snd/ (None: no
    snd/ at all).
    extra_env: variables set for the program (None as a value: unset). The
    locale is German (LANG=de_DE.UTF-8, the others unset) unless set here. display: False runs with DISPLAY unset and no X server.
    installed: the path of an installed program to run as it is (voices unused).
    layout: an XKB keyboard layout for the X server, e.g. "de" (default: us).
    program_folder: the name of the folder the program is copied into.
    prepare_voices: called with the program's snd/ folder after the voices are
    copied and before the program starts (for what cannot be copied, a pipe).
    screen: the X server's screen, WIDTHxHEIGHTxDEPTH.
    sound_env: the environment of a sound server (sound_servers.py) to play
    through with SDL's own choice of driver, instead of the disk driver; the
    sound is then recorded from the server, not captured here.
    """

    def __init__(self, voices=TEST_VOICES, display=True, extra_env=None, timeout=60.0,
                 layout=None, installed=None, program_folder="program", prepare_voices=None,
                 sound_env=None, screen="1280x720x24"):
        self._installed = installed
        self._program_folder = program_folder
        self._prepare_voices = prepare_voices
        if not installed and (not PROGRAM or not os.path.exists(PROGRAM)):
            raise HarnessError("CHORDTRAINER does not name the built program")
        self.folder = tempfile.mkdtemp(prefix="ct-e2e-")
        self.xvfb = None
        self.wm = None
        self.proc = None
        self.window = None
        self.capture_path = os.path.join(self.folder, "out.raw")
        self.events = []  # (time, "down"/"up", keycode)
        self._timeout = timeout
        self._watchdog = None
        self._watcher = None
        self._stderr = None
        self._xclient = None
        _live_sessions.add(self)
        try:
            self._start(voices, display, extra_env or {}, layout, sound_env, screen)
        except BaseException:
            self.close()
            raise

    # -- lifetime ----------------------------------------------------------------

    def _start(self, voices, display, extra_env, layout, sound_env, screen):
        if self._installed:
            # An installed program, run as it is with the voices it came with.
            program = self._installed
        else:
            program_dir = os.path.join(self.folder, self._program_folder)
            os.mkdir(program_dir)
            program = os.path.join(program_dir, os.path.basename(PROGRAM))
            shutil.copy2(PROGRAM, program)
            if voices is not None:
                shutil.copytree(voices, os.path.join(program_dir, "snd"))
            if self._prepare_voices:
                os.makedirs(os.path.join(program_dir, "snd"), exist_ok=True)
                self._prepare_voices(os.path.join(program_dir, "snd"))
        # Started elsewhere: the voices must be found beside the program.
        elsewhere = os.path.join(self.folder, "elsewhere")
        os.mkdir(elsewhere)

        env = dict(os.environ)
        env.pop("DISPLAY", None)
        if display:
            self.xvfb = Xvfb(self.folder, screen)
            env["DISPLAY"] = self.xvfb.display
            self._xclient = _XClient(self.xvfb.display)
            if WINDOW_MANAGER:
                self._start_window_manager(env)
        # For sanitizer builds: leave out what third-party libraries keep.
        suppressions = "suppressions=" + os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                      "lsan.supp") + ":print_suppressions=0"
        env["LSAN_OPTIONS"] = ":".join(filter(None, [env.get("LSAN_OPTIONS"), suppressions]))
        if sound_env is None:
            env["SDL_AUDIODRIVER"] = "disk"
            env["SDL_DISKAUDIOFILE"] = program_path(self.capture_path)
        else:
            for name in ("SDL_AUDIODRIVER", "PULSE_SERVER", "PIPEWIRE_REMOTE",
                         "PIPEWIRE_RUNTIME_DIR"):
                env.pop(name, None)
            for name in ("XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "HOME"):
                env.pop(name, None)
                if name in sound_env:
                    env[name] = sound_env[name]
        # The voices follow the system's language: German (the originals)
        # unless a test asks for another. Under Wine the locale must exist
        # (LOCPATH may point at one made for the tests).
        for name in LOCALE_VARIABLES:
            env.pop(name, None)
        env["LANG"] = "de_DE.UTF-8"
        for name, value in extra_env.items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value

        self.env = env
        if display:
            if layout:
                subprocess.run(["setxkbmap", "-display", self.xvfb.display, layout], check=True,
                               timeout=10, capture_output=True)
            # Away from the centre, so that the program's own move shows.
            self._x("mousemove", "0", "0")
        self._stderr = open(os.path.join(self.folder, "stderr.txt"), "wb")
        self.start_time = time.monotonic()
        self.proc = subprocess.Popen([*LAUNCHER, program], cwd=elsewhere, env=env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=self._stderr, start_new_session=True,
                                     preexec_fn=_die_with_parent)
        # Started after the fork: a child must not inherit a thread's locks.
        self._watcher = _GrowthWatcher(self.capture_path, self.start_time)
        self._watcher.start()
        # Whatever happens to the test, nothing outlives the timeout.
        self._watchdog = threading.Timer(self._timeout, self._kill_on_timeout)
        self._watchdog.daemon = True
        self._watchdog.start()

    def _start_window_manager(self, env):
        self._wm_log = open(os.path.join(self.folder, "wm.log"), "wb")
        self.wm = subprocess.Popen(WINDOW_MANAGER, env=env, stdin=subprocess.DEVNULL,
                                   stdout=self._wm_log, stderr=subprocess.STDOUT,
                                   start_new_session=True, preexec_fn=_die_with_parent)
        # Managing from the moment it has taken the root window's redirection.
        deadline = time.monotonic() + 10.0
        while not self._xclient.window_manager_running():
            if self.wm.poll() is not None or time.monotonic() > deadline:
                raise HarnessError("the window manager did not start")
            time.sleep(0.02)

    def _kill_on_timeout(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.kill()

    def close(self):
        _live_sessions.discard(self)
        if self._watchdog is not None:
            self._watchdog.cancel()
        _end_process(self.proc)
        if self._watcher is not None:
            self._watcher.stop()
        if self._stderr is not None:
            self._stderr.close()
        if self._xclient is not None:
            self._xclient.close()
        if self.wm is not None:
            _end_process(self.wm)
            self._wm_log.close()
        if self.xvfb is not None:
            self.xvfb.close()
        elif UNDER_WINE and self.proc is not None:
            # Wine's desktop process, started without an X server, would stay
            # and keep every later program of this Wine off its X server.
            subprocess.run(["wineserver", "--kill"], env=self.env, timeout=30)
        shutil.rmtree(self.folder, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    # -- the program ----------------------------------------------------------

    def now(self):
        return time.monotonic() - self.start_time

    def running(self):
        return self.proc.poll() is None

    def wait_exit(self, timeout=5.0):
        """The exit status, or None if the program still runs after timeout."""
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def stderr_lines(self):
        """What the program has written on stderr, line by line."""
        with open(self._stderr.name, "r", errors="replace") as f:
            return f.read().splitlines()

    def _x(self, *args, timeout=10.0):
        return subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True,
                              timeout=timeout)

    def wait_ready(self, timeout=15.0, settle=0.1):
        """Waits until the program's window exists, holds the keyboard and has
        hidden the pointer: from then on no key is lost to its start-up."""
        deadline = time.monotonic() + timeout

        def check(what):
            if not self.running():
                raise HarnessError("the program ended while waiting for " + what)
            if time.monotonic() > deadline:
                raise HarnessError("timed out waiting for " + what)
            time.sleep(0.02)

        while self.window is None:
            ids = self._x("search", "--name", "^chordtrainer$", timeout=5).stdout.split()
            if ids:
                self.window = ids[-1]
            else:
                check("the window")
        while not self.pointer_hidden():
            check("the pointer to be hidden")
        while self._x("getwindowfocus", timeout=5).stdout.strip() != self.window:
            check("the keyboard focus")
        time.sleep(settle)

    def pointer_hidden(self):
        return self._xclient.pointer_hidden()

    def request_close(self):
        """Asks the window to close, as its close button or Alt+F4 would."""
        self._xclient.request_close(int(self.window))

    def focus_away(self):
        """Takes the keyboard focus from the program's window; returns when."""
        self._xclient.set_focus(0)
        return self.now()

    def focus_back(self):
        """Gives the keyboard focus back to the program's window; returns when."""
        self._xclient.set_focus(int(self.window))
        return self.now()

    def wait_for_tone(self, hz, timeout=10.0, tolerance=1.0):
        """Waits until the tone at hz has been sounding for 0.1 s; returns the time."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if not self.running():
                raise HarnessError("the program ended while waiting for %.1f Hz" % hz)
            capture = self.capture()
            if capture.duration > 0.15:
                end = capture.duration
                if capture.has_tone(hz, end - 0.1, end, tolerance=tolerance):
                    return self.now()
            time.sleep(0.05)
        raise HarnessError("%.1f Hz never sounded" % hz)

    def window_geometry(self):
        """(x, y, width, height) of the program's window."""
        out = self._x("getwindowgeometry", "--shell", self.window).stdout
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))

    def pointer_location(self):
        """(x, y) of the mouse pointer on the screen."""
        out = self._x("getmouselocation", "--shell").stdout
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return int(values["X"]), int(values["Y"])

    # -- keys -----------------------------------------------------------------

    # Each event's time is taken when xdotool has sent it, a few ms after the
    # X server had it.

    def key_down(self, keycode):
        self._x("keydown", _keysym_argument(keycode))
        self.events.append((self.now(), "down", keycode))

    def key_up(self, keycode):
        self._x("keyup", _keysym_argument(keycode))
        self.events.append((self.now(), "up", keycode))

    def tap(self, keycode, hold=0.05):
        self.key_down(keycode)
        time.sleep(hold)
        self.key_up(keycode)

    def hold(self, keycode, seconds):
        """Holds a key; returns (time pressed, time released)."""
        self.key_down(keycode)
        pressed = self.events[-1][0]
        time.sleep(seconds)
        self.key_up(keycode)
        return pressed, self.events[-1][0]

    def wait_until(self, t):
        """Sleeps until the session's time t."""
        delay = t - self.now()
        if delay > 0:
            time.sleep(delay)

    # -- sound ----------------------------------------------------------------

    def capture(self):
        """The sound captured so far (all of it once the program has ended)."""
        if not os.path.exists(self.capture_path):
            return Capture(np.zeros((0, CHANNELS), np.float32), [])
        data = np.fromfile(self.capture_path, dtype=np.float32)
        frames = len(data) // CHANNELS
        data = data[:frames * CHANNELS].reshape(frames, CHANNELS)
        return Capture(data, self._watcher.points)


class Clock:
    """Maps wall time to capture frames and back.

    A straight line fitted through the moments the capture file grew, bent by
    a running median of the growth's deviations from it: a stall of the disk
    driver's thread (a loaded machine) moves the mapping with it, while a late
    look at the file by the watching thread does not.
    """

    def __init__(self, points):
        pts = np.array([p for p in points if p[1] > 0], dtype=float)
        # The first growth may still carry the device's start-up; leave it out.
        pts = pts[1:]
        if len(pts) < 4:
            self.t = np.zeros(0)
            self.b, self.a = float(RATE), 0.0
            self.residuals = np.zeros(0)
            return
        self.b, self.a = np.polyfit(pts[:, 0], pts[:, 1], 1)
        deviation = pts[:, 1] - (self.a + self.b * pts[:, 0])
        self.residuals = deviation / RATE
        half = 4
        padded = np.pad(deviation, half, mode="edge")
        smooth = np.array([np.median(padded[i:i + 2 * half + 1]) for i in range(len(deviation))])
        self.t = pts[:, 0]
        self.f = self.a + self.b * self.t + smooth
        # Keep the mapping increasing, so that it can be inverted.
        self.f = np.maximum.accumulate(self.f)

    def frame_at(self, t):
        t = np.asarray(t, dtype=float)
        if len(self.t) == 0:
            return self.a + self.b * t
        inside = np.interp(t, self.t, self.f)
        before = self.f[0] + self.b * (t - self.t[0])
        after = self.f[-1] + self.b * (t - self.t[-1])
        return np.where(t < self.t[0], before, np.where(t > self.t[-1], after, inside))

    def time_of_frame(self, frame):
        frame = np.asarray(frame, dtype=float)
        if len(self.t) == 0:
            return (frame - self.a) / self.b
        inside = np.interp(frame, self.f, self.t)
        before = self.t[0] + (frame - self.f[0]) / self.b
        after = self.t[-1] + (frame - self.f[-1]) / self.b
        return np.where(frame < self.f[0], before, np.where(frame > self.f[-1], after, inside))


class Capture:
    """Captured sound with a wall-clock time axis (seconds since program start)."""

    def __init__(self, samples, growth_points):
        self.samples = samples
        self.mono = samples.mean(axis=1) if len(samples) else np.zeros(0, np.float32)
        self.clock = Clock(growth_points)
        self.residuals = self.clock.residuals

    @property
    def speed(self):
        """Capture seconds per wall second, on average."""
        return self.clock.b / RATE

    @property
    def duration(self):
        """Wall time at which the capture ends."""
        return float(self.time_of_frame(len(self.mono)))

    def frame_at(self, t):
        return int(round(float(self.clock.frame_at(t))))

    def time_of_frame(self, frame):
        return self.clock.time_of_frame(frame)

    def span(self, t0, t1):
        f0 = max(0, self.frame_at(t0))
        f1 = min(len(self.mono), self.frame_at(t1))
        if f1 <= f0:
            raise HarnessError("no capture between %.3f s and %.3f s" % (t0, t1))
        return self.mono[f0:f1]

    def rms(self, t0, t1):
        x = self.span(t0, t1)
        return float(np.sqrt(np.mean(np.square(x, dtype=np.float64))))

    def peaks(self, t0, t1, floor=0.02, lowest=50.0):
        """[(hz, amplitude)] of the tones sounding throughout t0..t1, lowest first."""
        return spectrum_peaks(self.span(t0, t1), RATE, floor, lowest)

    def frequencies(self, t0, t1, floor=0.02):
        return [hz for hz, _ in self.peaks(t0, t1, floor)]

    def has_tone(self, hz, t0, t1, tolerance=0.2, floor=0.02):
        return any(abs(f - hz) <= tolerance for f in self.frequencies(t0, t1, floor))

    def level(self, hz, t0=None, t1=None, window=0.04, hop=0.002):
        """(times, amplitudes) of the component at hz, tracked every hop seconds.

        Two running means of `window` seconds each (a triangle of twice that
        length) after shifting hz to 0: nulls every 1/window Hz, so tones a
        semitone away barely leak in, and a step is found where it happened.
        """
        t0 = self.time_of_frame(0) if t0 is None else t0
        t1 = self.duration if t1 is None else t1
        f0 = max(0, self.frame_at(t0))
        f1 = min(len(self.mono), self.frame_at(t1))
        x = self.mono[f0:f1].astype(np.float64)
        n = np.arange(f0, f1)
        z = x * np.exp(-2j * np.pi * hz * n / RATE)
        k = max(1, int(window * RATE))
        z = _running_mean(_running_mean(z, k), k)
        amplitude = 2.0 * np.abs(z)
        step = max(1, int(hop * RATE))
        picks = np.arange(0, len(amplitude), step)
        return self.time_of_frame(n[picks]), amplitude[picks]

    def sounding(self, hz, t0=None, t1=None, threshold=0.05, shortest=0.03, window=0.04):
        """[(start, end)] wall times during which the tone at hz sounds.

        A tone counts where its level passes threshold; its start and end are
        then put where the level crosses half its own median level, which the
        symmetric smoothing of level() leaves where the change happened.
        """
        hop = 0.002
        times, amp = self.level(hz, t0, t1, window=window, hop=hop)
        on = amp > threshold
        reach = int(2 * window / hop) + 1
        spans = []
        i = 0
        while i < len(on):
            if not on[i]:
                i += 1
                continue
            j = i
            while j < len(on) and on[j]:
                j += 1
            half = np.median(amp[i:j]) / 2
            lo, hi = max(0, i - reach), min(len(amp), j + reach)
            above = np.flatnonzero(amp[lo:hi] >= half) + lo
            start, end = times[above[0]], times[above[-1]]
            if end - start >= shortest:
                spans.append((float(start), float(end)))
            i = j
        return spans


def _running_mean(z, k):
    """Centred mean over k samples, same length as z."""
    c = np.cumsum(np.concatenate(([0], z)))
    out = np.empty_like(z)
    half = k // 2
    idx = np.arange(len(z))
    lo = np.clip(idx - half, 0, len(z))
    hi = np.clip(idx - half + k, 0, len(z))
    out[:] = (c[hi] - c[lo]) / k
    return out


def spectrum_peaks(x, rate, floor=0.02, lowest=50.0):
    """[(hz, amplitude)] of the spectral peaks above floor (sine amplitude)."""
    x = np.asarray(x, dtype=np.float64)
    n = len(x)
    if n < 64:
        return []
    window = np.hanning(n)
    nfft = 1 << int(np.ceil(np.log2(8 * n)))
    mag = np.abs(np.fft.rfft((x - x.mean()) * window, nfft)) * 2.0 / window.sum()
    inner = mag[1:-1]
    idx = np.flatnonzero((inner > mag[:-2]) & (inner >= mag[2:]) & (inner > floor)) + 1
    found = []
    for i in idx:
        # A parabola through the log magnitudes finds the peak between bins.
        a, b, c = np.log(mag[i - 1:i + 2] + 1e-30)
        denom = a - 2 * b + c
        p = 0.5 * (a - c) / denom if denom != 0 else 0.0
        hz = (i + p) * rate / nfft
        amplitude = float(np.exp(b - 0.25 * (a - c) * p))
        if hz >= lowest and amplitude > floor:
            found.append((float(hz), amplitude))
    return found
