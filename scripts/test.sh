#!/bin/sh
# Installs the packages, then builds and runs every test: the unit tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, short fuzz runs, the Debian
# package's round trip, the Windows build's end-to-end tests under Wine, the web
# edition in a browser, and the Release build's unit, soak and end-to-end tests
# (last, so CTest's summary closes the output).
set -e
cd "$(dirname "$0")/.."
scripts/install-deps.sh
JOBS="$(nproc)"

echo "== unit tests under ASan and UBSan"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DCT_SANITIZE=ON -DCT_BENCH=OFF
cmake --build build-asan -j"$JOBS" --target unit_tests
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build-asan -E '^e2e\.' --output-on-failure -j"$JOBS"

echo "== short fuzz runs"
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DCT_FUZZ=ON -DCT_BENCH=OFF -DCT_FUZZ_SECONDS="${CT_FUZZ_SECONDS:-30}"
cmake --build build-fuzz -j"$JOBS" --target tune_fuzz voice_fuzz
ctest --test-dir build-fuzz -R '^fuzz\.' --output-on-failure

echo "== Debian package: build, install, play, purge"
scripts/test-package.sh

echo "== Windows build: package checks and end-to-end tests under Wine"
scripts/test-windows.sh

echo "== the web edition in a browser"
scripts/test-web.sh

echo "== Release build: unit, soak and end-to-end tests"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$JOBS"
ctest --test-dir build -E '^e2e\.' --output-on-failure
# The end-to-end tests play through real sound servers and JACK whose
# threads, like the program's render thread, run real-time as on a desktop:
# each must pass the first time.
ctest --test-dir build -R '^e2e\.' --output-on-failure
