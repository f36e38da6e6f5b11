#!/bin/sh
# Builds the Debian package (Release, in build-deb/) and prints its path.
# Install it with: apt-get install ./<that path>
# Compiled with Debian's hardening flags (dpkg-buildflags), as Debian's own
# packages are; dpkg-shlibdeps (dpkg-dev) computes the library dependencies.
set -e
cd "$(dirname "$0")/.."
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
# Dates in the manual page, changelog and metadata: the last commit's, not the
# day of the build.
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && git rev-parse --git-dir >/dev/null 2>&1; then
  SOURCE_DATE_EPOCH="$(git log -1 --format=%ct)"
  export SOURCE_DATE_EPOCH
fi
cmake -S . -B build-deb -DCMAKE_BUILD_TYPE=Release -DCT_TESTS=OFF -DCT_BENCH=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_LIBDIR=lib \
  -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >&2
cmake --build build-deb -j"$(nproc)" >&2
rm -f build-deb/chordtrainer_*.deb
(cd build-deb && cpack -G DEB >&2)
ls "$PWD"/build-deb/chordtrainer_*.deb
