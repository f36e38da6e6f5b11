#!/bin/sh
# Builds the web edition, then serves it on http://127.0.0.1:8000/ (PORT
# chooses another port) until interrupted.
set -eu
cd "$(dirname "$0")/.."
scripts/build-web.sh
port="${PORT:-8000}"
echo "== chordtrainer is served at http://127.0.0.1:$port/ (Ctrl+C ends)"
exec python3 -m http.server --bind 127.0.0.1 --directory build-web/site "$port"
