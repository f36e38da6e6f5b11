#!/bin/sh
# Builds the Windows edition (scripts/build-windows.sh), checks the package,
# then runs the end-to-end instrument and exercise tests against the packed
# chordtrainer.exe under Wine, with openbox on each test's X server. The Wine
# prefix is kept in build-windows/wine.
set -e
cd "$(dirname "$0")/.."
scripts/build-windows.sh
OUT="$(pwd)/build-windows"

export WINEPREFIX="$OUT/wine"
export WINEDEBUG=-all
# No offers to install Mono or Gecko: the program needs neither. No Wine ALSA
# driver: the program's first MIDI call (WinMM, looking for MIDI keyboards)
# loads it, and on a machine without a sound card or /dev/snd/seq the host's
# ALSA library then writes its complaints on the program's stderr, which no
# Windows would. The tests play through SDL's disk driver, not through Wine's.
export WINEDLLOVERRIDES="mscoree,mshtml=;winealsa.drv=d"
export CT_LAUNCHER=wine
export CT_WINDOW_MANAGER=openbox
export CHORDTRAINER="$OUT/chordtrainer-windows/chordtrainer.exe"
export CT_PACKAGE="$OUT/chordtrainer-windows.zip"

echo "== the Windows package"
/usr/bin/python3 tests/windows/test_package.py

echo "== end-to-end tests under Wine"
# Wine takes Windows' UI language from the locale it starts in, which must
# exist: German for the tests (the original voices), French for the run in
# another language. Made once into the build folder; the system's stay as
# they are.
scripts/ensure-packages.sh locales
export LOCPATH="$OUT/locales"
mkdir -p "$LOCPATH"
for locale in de_DE fr_FR; do
  [ -d "$LOCPATH/$locale.UTF-8" ] || localedef -i "$locale" -f UTF-8 "$LOCPATH/$locale.UTF-8"
done
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  DISPLAY= wine wineboot --init
  wineserver --wait
fi
# One server for all the runs, so that each program start skips starting it
# (unless one runs already).
wineserver --persistent || true
trap 'wineserver --kill 2>/dev/null || true' EXIT
/usr/bin/python3 tests/e2e/test_instrument.py
/usr/bin/python3 tests/e2e/test_exercise.py
/usr/bin/python3 tests/e2e/test_voice_language.py
