#!/bin/sh
# Cross-builds the Windows edition on Debian 12 with mingw-w64 and packs it:
#   build-windows/chordtrainer-windows/      chordtrainer.exe, snd/ (every
#                                            language's voices), README.txt
#   build-windows/chordtrainer-windows.zip   the same folder, ready to hand on
# SDL2, libogg, libvorbis and speexdsp are built once from Debian's source
# packages as static libraries and kept in build-windows/deps/ (delete that
# folder to build them again). Installs what it needs (run as root or through
# sudo), including wine and openbox for scripts/test-windows.sh.
set -e
cd "$(dirname "$0")/.."
ROOT="$(pwd)"
OUT="$ROOT/build-windows"
HOST=x86_64-w64-mingw32
DEPS="$OUT/deps"
PREFIX="$DEPS/prefix"
JOBS="$(nproc)"
[ "$JOBS" -gt 2 ] && JOBS=2
SUDO=
[ "$(id -u)" -ne 0 ] && SUDO=sudo

echo "== packages for the Windows build"
export DEBIAN_FRONTEND=noninteractive
PACKAGES="mingw-w64 dpkg-dev make cmake pkg-config zip librsvg2-bin python3
  wine wine64 openbox xvfb xfonts-base xauth xdotool x11-xkb-utils python3-numpy"
# shellcheck disable=SC2086
scripts/ensure-packages.sh $PACKAGES

# The libraries, from Debian's own sources. apt is pointed at a list and a
# state of its own inside the build folder, so /etc and the system's package
# lists stay as they are.
LIBS="libogg libvorbis speexdsp libsdl2"
STAMP="$PREFIX/.built"
if [ "$(cat "$STAMP" 2>/dev/null)" != "$LIBS" ]; then
  echo "== libraries from Debian's sources (once; kept in $DEPS)"
  start=$(date +%s)
  rm -rf "$DEPS"
  mkdir -p "$DEPS/apt/lists/partial" "$DEPS/apt/cache/archives/partial" "$DEPS/src"
  cat > "$DEPS/apt/sources.list" <<LIST
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main
LIST
  apt_private() {
    apt-get -q -o DPkg::Lock::Timeout=900 \
      -o Dir::Etc::SourceList="$DEPS/apt/sources.list" -o Dir::Etc::SourceParts=- \
      -o Dir::State::Lists="$DEPS/apt/lists" -o Dir::Cache="$DEPS/apt/cache" \
      -o APT::Sandbox::User=root "$@"
  }
  apt_private update
  (cd "$DEPS/src" && apt_private source $LIBS)

  export PKG_CONFIG_LIBDIR="$PREFIX/lib/pkgconfig"
  unset PKG_CONFIG_PATH
  configure_and_install() {  # folder, extra configure options
    dir=$(find "$DEPS/src" -mindepth 1 -maxdepth 1 -type d -name "$1-*" | head -n 1)
    shift
    t0=$(date +%s)
    (cd "$dir" && ./configure -q --host=$HOST --prefix="$PREFIX" --enable-static \
       --disable-shared "$@" >"$dir/../$(basename "$dir").log" 2>&1 \
       && make -j"$JOBS" >>"$dir/../$(basename "$dir").log" 2>&1 \
       && make install >>"$dir/../$(basename "$dir").log" 2>&1) \
      || { tail -n 40 "$dir/../$(basename "$dir").log"; exit 1; }
    echo "-- $(basename "$dir") built in $(( $(date +%s) - t0 )) s"
  }
  configure_and_install libogg
  configure_and_install libvorbis --disable-docs --disable-examples --disable-oggtest
  configure_and_install speexdsp --disable-examples
  configure_and_install libsdl2
  echo "$LIBS" > "$STAMP"
  echo "-- libraries built in $(( $(date +%s) - start )) s"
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
# Every language's voices: the originals in snd/, the others in snd/<ll>/.
cp snd/*.ogg "$PKG/snd/"
for text in snd/*/voices.txt; do
  language="$(basename "$(dirname "$text")")"
  mkdir -p "$PKG/snd/$language"
  cp "snd/$language/"*.ogg "$PKG/snd/$language/"
done
# For Notepad: a byte-order mark that says UTF-8 (Ö, Ä), and CRLF line ends.
{ printf '\357\273\277'; sed 's/$/\r/' data/windows/README.txt; } > "$PKG/README.txt"
(cd "$OUT" && zip -q -r -X chordtrainer-windows.zip chordtrainer-windows)
echo "-- $PKG.zip ($(stat -c %s "$PKG.zip") bytes; chordtrainer.exe $(stat -c %s "$PKG/chordtrainer.exe") bytes)"
