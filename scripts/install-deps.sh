#!/bin/sh
# Installs what chordtrainer needs to build, run and test on Debian 12 or
# Ubuntu, those of the packages that are missing (scripts/ensure-packages.sh:
# nothing to do, no apt and no sudo, when all are there; otherwise as root or
# through sudo).
set -e
cd "$(dirname "$0")/.."
exec scripts/ensure-packages.sh \
  build-essential cmake pkg-config git \
  libsdl2-dev libvorbis-dev libspeexdsp-dev librtmidi-dev libjack-jackd2-dev \
  libgtest-dev libbenchmark-dev \
  clang libclang-rt-dev \
  xvfb xfonts-base xauth xdotool x11-xkb-utils libx11-6 libxfixes3 python3 python3-numpy \
  jackd2 python3-jack-client \
  dpkg-dev lintian appstream desktop-file-utils \
  libpipewire-0.3-dev libpulse-dev \
  pipewire pipewire-pulse wireplumber pulseaudio pulseaudio-utils dbus \
  strace libdbus-1-dev python3-dbus python3-gi
