#!/bin/sh
# Cross-builds the Windows edition on Debian 12 with mingw-w64 and packs it:
#   build-windows/chordtrainer-windows/      chordtrainer.exe, snd/ (every
#                                            language's voices), README.txt
#   build-windows/chordtrainer-windows.zip   the same folder, ready to hand on
# SDL2, libogg, libvorbis, speexdsp and RtMidi (its WinMM back end, for MIDI
# keyboards) are built once from Debian's source
# packages as static libraries (scripts/debian-source-lib.sh) and kept in
# build-windows/deps/ (delete that folder to build them again). Installs what
# it needs (run as root or through sudo), including wine and openbox for
# scripts/test-windows.sh.
set -e
cd "$(dirname "$0")/.."
ROOT="$(pwd)"
OUT="$ROOT/build-windows"
HOST=x86_64-w64-mingw32
DEPS="$OUT/deps"
PREFIX="$DEPS/prefix"
JOBS="$(nproc)"
[ "$JOBS" -gt 2 ] && JOBS=2

echo "== packages for the Windows build"
export DEBIAN_FRONTEND=noninteractive
PACKAGES="mingw-w64 make cmake pkg-config zip librsvg2-bin python3
  wine wine64 openbox xvfb xfonts-base xauth xdotool x11-xkb-utils python3-numpy"
# shellcheck disable=SC2086
scripts/ensure-packages.sh $PACKAGES

# The libraries, from Debian's own sources (scripts/debian-source-lib.sh).
. scripts/debian-source-lib.sh
if debian_source_needed "$DEPS" "$PREFIX" libogg libvorbis speexdsp libsdl2 rtmidi; then
  debian_source_fetch
  (
    export PKG_CONFIG_LIBDIR="$PREFIX/lib/pkgconfig"
    unset PKG_CONFIG_PATH
    debian_source_build libogg --host=$HOST
    debian_source_build libvorbis --host=$HOST --disable-docs --disable-examples --disable-oggtest
    debian_source_build speexdsp --host=$HOST --disable-examples
    debian_source_build libsdl2 --host=$HOST
    debian_source_cmake rtmidi -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
      -DRTMIDI_API_WINMM=ON -DRTMIDI_API_JACK=OFF -DRTMIDI_BUILD_TESTING=OFF
    debian_source_done
  )
fi

echo "== chordtrainer.exe"
cmake -S . -B "$OUT/build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" -DCT_WINDOWS_DEPS="$PREFIX" \
  -DCT_TESTS=OFF -DCT_BENCH=OFF
cmake --build "$OUT/build" -j"$JOBS" --target chordtrainer

echo "== build-windows/chordtrainer-windows.zip"
PKG="$OUT/chordtrainer-windows"
rm -rf "$PKG" "$PKG.zip"
mkdir -p "$PKG/snd"
$HOST-strip -o "$PKG/chordtrainer.exe" "$OUT/build/chordtrainer.exe"
# Every language's voices: the originals in snd/, the others in snd/<tag>/.
cp snd/*.ogg "$PKG/snd/"
for conf in snd/*/language.conf; do
  language="$(basename "$(dirname "$conf")")"
  mkdir -p "$PKG/snd/$language"
  cp "snd/$language/"*.ogg "$PKG/snd/$language/"
done
# For Notepad: a byte-order mark that says UTF-8 (Ö, Ä), and CRLF line ends.
# The README as the configuration wrote it, with the lists of languages.
{ printf '\357\273\277'; sed 's/$/\r/' "$OUT/build/README.txt"; } > "$PKG/README.txt"
(cd "$OUT" && zip -q -r -X chordtrainer-windows.zip chordtrainer-windows)
echo "-- $PKG.zip ($(stat -c %s "$PKG.zip") bytes; chordtrainer.exe $(stat -c %s "$PKG/chordtrainer.exe") bytes)"
