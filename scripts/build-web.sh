#!/bin/sh
# Builds the web edition into build-web/site/: index.html and everything it
# loads (the page's scripts, the audio worklet, the program as WebAssembly, the
# German voices in snd/ and every other language's in snd/<tag>/), the web app
# manifest with its icons (drawn from data/chordtrainer.svg) and the service
# worker, which learns here the site's files and their hash.
#
# Installs what it needs on Debian or Ubuntu when something is missing
# (emscripten, cmake, the tools to unpack Debian source packages). libogg,
# libvorbis and speexdsp are built for wasm from Debian's own source packages
# (scripts/debian-source-lib.sh, whose apt list and state stay inside
# build-web/deps/); they are built once and kept in build-web/prefix/.
set -eu
cd "$(dirname "$0")/.."
root="$(pwd)"
out="$root/build-web"
mkdir -p "$out"

# emscripten 3.1.6 finds its JavaScript modules only through NODE_PATH, and
# under Node 18 or later its glue would fetch() a file path.
export NODE_PATH=/usr/share/nodejs
export NODE_OPTIONS=--no-experimental-fetch

# ---------------------------------------------------------------------------
# Packages

scripts/ensure-packages.sh emscripten cmake make pkg-config dpkg-dev gzip g++ librsvg2-bin

# ---------------------------------------------------------------------------
# Libraries: Debian's sources, built once

prefix="$out/prefix"
. scripts/debian-source-lib.sh
# The old config.sub rejects emscripten's triple, so no --host: emconfigure
# already points every compiler at emcc.
DEBIAN_SOURCE_CONFIGURE=emconfigure
DEBIAN_SOURCE_MAKE=emmake
if debian_source_needed "$out/deps" "$prefix" libogg libvorbis speexdsp; then
  debian_source_fetch
  (
    export CFLAGS=-O2 PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
    debian_source_build libogg
    debian_source_build libvorbis --with-ogg="$prefix" --disable-oggtest --disable-docs \
      --disable-examples
    debian_source_build speexdsp --disable-examples --disable-neon --disable-sse
    debian_source_done
  )
fi

# ---------------------------------------------------------------------------
# The program

echo "== building the web edition"
PKG_CONFIG_PATH="$prefix/lib/pkgconfig" PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" \
  emcmake cmake -S . -B "$out/cmake" -DCMAKE_BUILD_TYPE=Release -DCT_TESTS=OFF -DCT_BENCH=OFF \
  -DCMAKE_FIND_ROOT_PATH="$prefix" >"$out/cmake.log" 2>&1 || { tail -n 40 "$out/cmake.log"; exit 1; }
cmake --build "$out/cmake" -j2 --target chordtrainer_web
rm -rf "$out/site"
site="$out/site"
cmake --install "$out/cmake" --component web --prefix "$site" >/dev/null

# The icons of the manifest. The maskable one keeps the picture inside the
# middle 80 % circle that a launcher may cut it to, on the page's black.
rsvg-convert -w 192 -h 192 data/chordtrainer.svg -o "$site/icon-192.png"
rsvg-convert -w 512 -h 512 data/chordtrainer.svg -o "$site/icon-512.png"
{
  echo '<svg xmlns="http://www.w3.org/2000/svg" width="512" height="512" viewBox="0 0 512 512">'
  echo '<rect width="512" height="512" fill="#000"/>'
  echo '<svg x="88" y="88" width="336" height="336" viewBox="0 0 64 64">'
  sed -e '/<svg/d' -e '/<\/svg>/d' data/chordtrainer.svg
  echo '</svg></svg>'
} | rsvg-convert -w 512 -h 512 -o "$site/icon-maskable-512.png"

# The service worker keeps every file but the voices from the first visit
# (the page asks it for those of its language), in a cache named by a hash of
# all the site's files.
files="$(cd "$site" && find . -type f ! -name sw.js ! -path './snd/*' | sed 's|^\./||' | LC_ALL=C sort)"
hash="$(cd "$site" && find . -type f | LC_ALL=C sort | xargs sha256sum | sha256sum | cut -c1-16)"
list="\"./\""
for f in $files; do
  list="$list, \"$f\""
done
sed -i "s|^const SITE = .*|const SITE = { hash: '$hash', files: [$list] };|" "$site/sw.js"
grep -q "hash: '$hash'" "$site/sw.js" || { echo "sw.js: the site's hash was not written" >&2; exit 1; }
echo "== site written to build-web/site/ (version $hash)"
