#!/bin/sh
# The Debian package, round trip: builds it, checks it with lintian, installs
# it with apt, plays the installed program under Xvfb, purges it and checks
# that nothing of it is left (tests/package/roundtrip.py). Needs root; skipped
# otherwise.
set -e
cd "$(dirname "$0")/.."
echo "== Debian package: build, lintian, install, play, purge"
if [ "$(id -u)" -ne 0 ]; then
  echo "package round trip: SKIPPED: needs root, to install and remove the package"
  exit 0
fi
deb="$(scripts/package.sh)"
/usr/bin/python3 tests/package/roundtrip.py "$deb"
