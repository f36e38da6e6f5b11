# Types keys through the X server's XTest extension for desk.js, one process
# for a whole run: starting a program per key (xdotool) takes 30 ms on a quiet
# machine and some hundreds on a busy one, which blurs when a key was typed.
# Reads "down KEYSYM" / "up KEYSYM" lines from the FIFO named first and
# answers each, once the X server has taken it, with one byte on the FIFO
# named second: "k", or "e" for a keysym the keyboard lacks.
import ctypes
import os
import sys

x11 = ctypes.CDLL('libX11.so.6')
xtst = ctypes.CDLL('libXtst.so.6')
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XStringToKeysym.restype = ctypes.c_ulong
x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
x11.XKeysymToKeycode.restype = ctypes.c_ubyte
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]

display = x11.XOpenDisplay(None)
if not display:
    sys.exit('keys.py: cannot open the display')
# Both ends read-write, so that neither open waits for the other side.
commands = os.open(sys.argv[1], os.O_RDWR)
answers = os.open(sys.argv[2], os.O_RDWR)
print('ready', flush=True)
pending = b''
while True:
    while b'\n' not in pending:
        pending += os.read(commands, 256)
    line, _, pending = pending.partition(b'\n')
    change, _, keysym = line.decode().strip().partition(' ')
    code = x11.XKeysymToKeycode(display, x11.XStringToKeysym(keysym.encode()))
    if change not in ('down', 'up') or code == 0:
        os.write(answers, b'e')
        continue
    xtst.XTestFakeKeyEvent(display, code, change == 'down', 0)
    x11.XSync(display, 0)
    os.write(answers, b'k')
