# Libraries built from Debian's source packages as static libraries into a
# prefix, once: the one builder of scripts/build-web.sh (wasm) and
# scripts/build-windows.sh (mingw-w64). Sourced, not run, from the top of
# the source tree:
#
#   . scripts/debian-source-lib.sh
#   if debian_source_needed WORK PREFIX PACKAGE...; then   # false: built already
#     debian_source_fetch
#     debian_source_build PACKAGE [configure options...]   # in dependency order
#     debian_source_cmake PACKAGE [cmake options...]       # one built with CMake
#     ...
#     debian_source_done
#   fi
#
# The sources come from one Debian release, DEBIAN_SOURCE_RELEASE, whatever
# the host runs, so every build gets the same library versions. apt reads a
# source list and keeps its lists, cache and their locks in WORK/apt: the
# system's apt configuration, state and locks are left alone (the system's
# dpkg lock is only waited for, never taken). PREFIX/.debian-source names the
# release and packages built; when it differs, WORK and PREFIX are built
# afresh. DEBIAN_SOURCE_CONFIGURE and DEBIAN_SOURCE_MAKE wrap ./configure and
# make (emconfigure and emmake for wasm); the caller exports the compiler
# settings (CFLAGS, PKG_CONFIG_LIBDIR) and passes --host where one is needed.

DEBIAN_SOURCE_RELEASE=bookworm
DEBIAN_SOURCE_CONFIGURE="${DEBIAN_SOURCE_CONFIGURE:-}"
DEBIAN_SOURCE_MAKE="${DEBIAN_SOURCE_MAKE:-}"

# WORK PREFIX PACKAGE...: true when PREFIX lacks these packages of the release
# (then build them: debian_source_fetch, debian_source_build each, and
# debian_source_done). Only a test, so that it may stand in an `if`.
debian_source_needed() {
  debian_source_work="$1"
  debian_source_prefix="$2"
  shift 2
  debian_source_packages="$*"
  debian_source_what="$DEBIAN_SOURCE_RELEASE: $*"
  [ "$(cat "$debian_source_prefix/.debian-source" 2>/dev/null)" != "$debian_source_what" ]
}

# Empties WORK and PREFIX and unpacks the packages' sources into WORK/src.
debian_source_fetch() {
  echo "== libraries from Debian's sources, $debian_source_what (once; kept in $debian_source_prefix)"
  debian_source_start=$(date +%s)
  # dpkg-source unpacks; the keyring signs the release's index on any host.
  scripts/ensure-packages.sh dpkg-dev debian-archive-keyring make
  rm -rf "$debian_source_work" "$debian_source_prefix"
  apt="$debian_source_work/apt"
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$debian_source_work/src"
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg]" \
    "http://deb.debian.org/debian $DEBIAN_SOURCE_RELEASE main" >"$apt/sources.list"
  debian_source_apt update
  # shellcheck disable=SC2086
  (cd "$debian_source_work/src" && debian_source_apt source $debian_source_packages)
}

# apt-get on the private list, state and cache.
debian_source_apt() {
  apt-get -q -o DPkg::Lock::Timeout=900 \
    -o Dir::Etc::SourceList="$debian_source_work/apt/sources.list" -o Dir::Etc::SourceParts=- \
    -o Dir::State::Lists="$debian_source_work/apt/lists" \
    -o Dir::Cache="$debian_source_work/apt/cache" -o APT::Sandbox::User=root "$@"
}

# PACKAGE: sets dir (its unpacked source), log, jobs and t0 for the builders below.
debian_source_prepare() {
  dir="$(find "$debian_source_work/src" -mindepth 1 -maxdepth 1 -type d -name "$1-*" | head -n 1)"
  [ -n "$dir" ] || { echo "no unpacked source of $1 in $debian_source_work/src" >&2; exit 1; }
  log="$debian_source_work/src/$1.log"
  jobs="$(nproc)"
  [ "$jobs" -gt 2 ] && jobs=2
  t0=$(date +%s)
}

# PACKAGE [configure options...]: configures, builds and installs one unpacked
# source package into the prefix, static only; its log is WORK/src/PACKAGE.log.
debian_source_build() {
  debian_source_prepare "$1"
  shift
  # shellcheck disable=SC2086
  (cd "$dir" &&
    $DEBIAN_SOURCE_CONFIGURE ./configure --prefix="$debian_source_prefix" --enable-static \
      --disable-shared "$@" >"$log" 2>&1 &&
    $DEBIAN_SOURCE_MAKE make -j"$jobs" >>"$log" 2>&1 &&
    $DEBIAN_SOURCE_MAKE make install >>"$log" 2>&1) ||
    { tail -n 40 "$log"; exit 1; }
  echo "-- $(basename "$dir") built in $(( $(date +%s) - t0 )) s"
}

# PACKAGE [cmake options...]: the same for a source package built with CMake
# (rtmidi's Debian source has no ./configure, only configure.ac): static, into
# the prefix; a cross build passes its toolchain file among the options.
debian_source_cmake() {
  debian_source_prepare "$1"
  shift
  (cmake -S "$dir" -B "$dir/static-build" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_INSTALL_PREFIX="$debian_source_prefix" -DBUILD_SHARED_LIBS=OFF "$@" >"$log" 2>&1 &&
    cmake --build "$dir/static-build" -j"$jobs" >>"$log" 2>&1 &&
    cmake --install "$dir/static-build" >>"$log" 2>&1) ||
    { tail -n 40 "$log"; exit 1; }
  echo "-- $(basename "$dir") built in $(( $(date +%s) - t0 )) s"
}

# Marks the prefix complete: the next build uses it as it is.
debian_source_done() {
  echo "$debian_source_what" >"$debian_source_prefix/.debian-source"
  echo "-- libraries built in $(( $(date +%s) - debian_source_start )) s"
}
