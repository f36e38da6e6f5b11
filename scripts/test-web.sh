#!/bin/sh
# The web edition in a real browser: builds the site, puts the test voices
# (pure tones) in place of the spoken ones in a copy of it, and runs
# tests/web/test_web.js in Debian's Chromium. Installs Chromium and Node.js
# (and npm) when they are missing; puppeteer-core comes from the lockfile.
set -eu
cd "$(dirname "$0")/.."
scripts/build-web.sh

need=""
for pkg in chromium nodejs; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'ok installed' || need="$need $pkg"
done
command -v npm >/dev/null 2>&1 || need="$need npm"
if [ -n "$need" ]; then
  echo "== installing:$need"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 update -q
  # shellcheck disable=SC2086
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -q $need
fi

echo "== web edition in Chromium"
site=build-web/test-site
rm -rf "$site"
cp -r build-web/site "$site"
cp tests/fixtures/voices/*.ogg "$site/snd/"
cp tests/fixtures/voices/en/*.ogg "$site/snd/en/"
(cd tests/web && npm ci --no-audit --no-fund --loglevel=error)
node tests/web/test_web.js "$site"
