#!/bin/sh
# Lighthouse's audit of the page, pinned in bench/lighthouse/ (npm ci), with
# Debian's Chromium (CHROME_PATH), headless, against scripts/serve-web.sh:
# the mobile preset (Lighthouse's default: a phone's screen, touch, slowed CPU
# and network) `runs` times, then the desktop preset once. Prints the four
# categories' scores of each run; the reports stay in build-web/lighthouse/.
#
#   bench/web_lighthouse.sh [runs]
set -eu
cd "$(dirname "$0")/.."
runs="${1:-3}"
port="${PORT:-8016}"
(cd bench/lighthouse && npm ci --no-audit --no-fund --loglevel=error)
scripts/build-web.sh >/dev/null
out=build-web/lighthouse
mkdir -p "$out"
PORT="$port" scripts/serve-web.sh >"$out/server.log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null' EXIT
for _ in $(seq 100); do
  python3 -c "import urllib.request; urllib.request.urlopen('http://127.0.0.1:$port/')" \
    2>/dev/null && break
  sleep 0.2
done
# Chromium will not start as root with its sandbox.
no_sandbox=""
[ "$(id -u)" = 0 ] && no_sandbox=" --no-sandbox"
audit() {  # name, then Lighthouse's options
  name="$1"
  shift
  CHROME_PATH="${CHROMIUM:-/usr/bin/chromium}" bench/lighthouse/node_modules/.bin/lighthouse \
    "http://127.0.0.1:$port/" "$@" --quiet --chrome-flags="--headless=new$no_sandbox" \
    --only-categories=performance,accessibility,best-practices,seo \
    --output=json --output=html --output-path="$out/$name"
  node -e '
    const r = require(process.argv[1]);
    const c = r.categories;
    const score = (k) => Math.round(c[k].score * 100);
    console.log(`${process.argv[2]}: performance ${score("performance")}, accessibility ` +
      `${score("accessibility")}, best practices ${score("best-practices")}, seo ${score("seo")}`);
  ' "$(pwd)/$out/$name.report.json" "$name"
}
for run in $(seq "$runs"); do
  audit "mobile-$run"
done
audit desktop --preset=desktop
