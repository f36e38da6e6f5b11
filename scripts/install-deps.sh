#!/bin/sh
# Installs everything chordtrainer needs to build, run and test on Debian 12 or
# Ubuntu. Run as root (or through sudo).
set -e
if [ "$(id -u)" -ne 0 ]; then
  exec sudo "$0" "$@"
fi
export DEBIAN_FRONTEND=noninteractive
apt-get -o DPkg::Lock::Timeout=900 update -q
apt-get -o DPkg::Lock::Timeout=900 install -y -q \
  build-essential cmake pkg-config git \
  libsdl2-dev libvorbis-dev libspeexdsp-dev \
  libgtest-dev libbenchmark-dev \
  clang libclang-rt-dev \
  xvfb xfonts-base xauth xdotool x11-xkb-utils libx11-6 libxfixes3 python3 python3-numpy \
  dpkg-dev lintian appstream desktop-file-utils \
  libpipewire-0.3-dev \
  pipewire pipewire-pulse wireplumber pulseaudio pulseaudio-utils dbus
