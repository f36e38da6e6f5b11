#!/bin/sh
# Builds the web edition, then serves it on http://127.0.0.1:8000/ (PORT
# chooses another port) until interrupted.
#
# Text and the program go gzipped. Every answer says "no-cache", so the browser asks again on each load. The
# page's service worker (sw.js) then finds a rebuilt site by its new hash,
# takes over at once and reloads the page from the new build, so a stale
# worker never hides a change for more than that one reload.
set -eu
cd "$(dirname "$0")/.."
scripts/build-web.sh
port="${PORT:-8000}"
echo "== chordtrainer is served at http://127.0.0.1:$port/ (Ctrl+C ends)"
exec python3 - "$port" build-web/site <<'EOF_PY'
import functools
import gzip
import http.server
import os
import sys


class Handler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                      '.wasm': 'application/wasm', '.js': 'text/javascript',
                      '.webmanifest': 'application/manifest+json'}
    # Sent gzipped to a browser that takes it, as a web server would.
    packed = ('.html', '.css', '.js', '.wasm', '.webmanifest')

    def end_headers(self):
        self.send_header('Cache-Control', 'no-cache')
        super().end_headers()

    def do_GET(self):
        path = self.translate_path(self.path)
        if os.path.isdir(path):
            path = os.path.join(path, 'index.html')
        if (not path.endswith(self.packed) or not os.path.isfile(path)
                or 'gzip' not in self.headers.get('Accept-Encoding', '')):
            return super().do_GET()
        with open(path, 'rb') as f:
            body = gzip.compress(f.read())
        self.send_response(200)
        self.send_header('Content-Type', self.guess_type(path))
        self.send_header('Content-Encoding', 'gzip')
        self.send_header('Content-Length', str(len(body)))
        self.send_header('Vary', 'Accept-Encoding')
        self.end_headers()
        self.wfile.write(body)


port, folder = int(sys.argv[1]), sys.argv[2]
server = http.server.ThreadingHTTPServer(
    ('127.0.0.1', port), functools.partial(Handler, directory=folder))
try:
    server.serve_forever()
except KeyboardInterrupt:
    pass
EOF_PY
