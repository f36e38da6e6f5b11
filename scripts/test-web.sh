#!/bin/sh
# The web edition in real browsers: builds the site, puts the test voices
# (pure tones) in place of the spoken ones in a copy of it, and runs the
# browser tests in Debian's Chromium, then in its Firefox ESR: the player's
# session (test_web.js), the page's accessibility, start and loading with
# axe-core's audit (test_page.js), the manifest, the service worker and
# play with the server stopped (test_offline.js), and a MIDI keyboard through
# a stand-in for Web MIDI (test_midi.js); in Chromium also the touch piano
# on an emulated phone and tablet (test_touch.js: Firefox's WebDriver BiDi has
# no touch emulation). In both, the browser as a person meets it, on an X
# display of its own with keys typed through XTest and its sound recorded
# from a private PulseAudio (tests/web/test_desk.js), and on such a desk with
# the Orca screen reader at its default settings
# (tests/web/test_screen_reader.js): the keys must reach the trainer from the
# first one.
# Firefox plays only through a sound server, so a private PulseAudio with a
# null sink is started for it (and stopped after). Installs the browsers,
# PulseAudio and Node.js (and npm) when missing; puppeteer-core comes from
# the lockfile.
set -eu
cd "$(dirname "$0")/.."
scripts/build-web.sh

scripts/ensure-packages.sh chromium firefox-esr pulseaudio nodejs
# test_desk.js's desk: the X server, its window manager, XTest keys (python3
# with libXtst, xdotool), xprop, and parec/pactl for the sound server.
scripts/ensure-packages.sh xvfb openbox python3 libxtst6 xdotool x11-utils pulseaudio-utils
# Node.js from elsewhere may bring its own npm.
command -v npm >/dev/null 2>&1 || scripts/ensure-packages.sh npm

echo "== web edition in Chromium"
site=build-web/test-site
rm -rf "$site"
cp -r build-web/site "$site"
cp tests/fixtures/voices/*.ogg "$site/snd/"
for voices in tests/fixtures/voices/*/; do
  cp "$voices"*.ogg "$site/snd/$(basename "$voices")/"
done
(cd tests/web && npm ci --no-audit --no-fund --loglevel=error)
run() {
  node "tests/web/$1.js" "$site" "$2"
}
for test in test_web test_page test_offline test_midi test_touch test_desk; do
  run "$test" chromium
done

echo "== web edition in Chromium with the Orca screen reader"
scripts/ensure-packages.sh xvfb openbox xdotool x11-utils pulseaudio-utils dbus \
  at-spi2-core orca speech-dispatcher speech-dispatcher-espeak-ng
run test_screen_reader chromium

echo "== web edition in Firefox"
pulse="$(mktemp -d)"
HOME="$pulse" XDG_RUNTIME_DIR="$pulse" pulseaudio -n --daemonize=no --use-pid-file=no \
  --exit-idle-time=-1 --disallow-exit -L module-null-sink \
  -L "module-native-protocol-unix socket=$pulse/native auth-anonymous=1" >"$pulse/log" 2>&1 &
pulse_pid=$!
trap 'kill "$pulse_pid" 2>/dev/null; rm -rf "$pulse"' EXIT
for _ in $(seq 50); do
  [ -S "$pulse/native" ] && break
  sleep 0.1
done
export PULSE_SERVER="unix:$pulse/native"
for test in test_web test_page test_offline test_midi test_desk; do
  run "$test" firefox
done
run test_screen_reader firefox
