#!/bin/sh
# Installs the packages, builds chordtrainer (Release) and runs it.
set -e
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)" --target chordtrainer
exec build/chordtrainer
