#!/bin/sh
# Makes the test voices in tests/fixtures/voices/: pure tones that the
# end-to-end tests can tell apart from every piano tone (441..1321 Hz).
#   Anleitung.ogg  200 Hz, 3.0 s
#   Fehler.ogg     260 Hz, 0.6 s
#   Bravo.ogg      330 Hz, 0.8 s
# and stand-ins for five other languages in tests/fixtures/voices/<tag>/, each
# at pitches of its own, so that a test hears which set was loaded:
#   en  230, 295, 370 Hz      fr  170, 280, 350 Hz      es  185, 310, 395 Hz
#   ru  245, 320, 410 Hz      pt-BR  155, 340, 425 Hz
# Each at the piano tone's loudness (amplitude 0.188, RMS about 0.133), with
# 10 ms fades so that no click blurs the spectrum. Needs sox and oggenc.
set -eu
out="$(cd "$(dirname "$0")/.." && pwd)/tests/fixtures/voices"
mkdir -p "$out"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

make_voice() {  # name frequency seconds [subfolder]
  mkdir -p "$out/${4:-}"
  sox -n -r 22050 -c 1 -b 16 "$tmp/$1.wav" synth "$3" sine "$2" vol 0.188 fade t 0.01 "$3" 0.01
  oggenc --quiet -q 6 -o "$out/${4:-}/$1.ogg" "$tmp/$1.wav"
}

make_voice Anleitung 200 3.0
make_voice Fehler 260 0.6
make_voice Bravo 330 0.8
make_voice Anleitung 230 3.0 en
make_voice Fehler 295 0.6 en
make_voice Bravo 370 0.8 en
make_voice Anleitung 170 3.0 fr
make_voice Fehler 280 0.6 fr
make_voice Bravo 350 0.8 fr
make_voice Anleitung 185 3.0 es
make_voice Fehler 310 0.6 es
make_voice Bravo 395 0.8 es
make_voice Anleitung 245 3.0 ru
make_voice Fehler 320 0.6 ru
make_voice Bravo 410 0.8 ru
make_voice Anleitung 155 3.0 pt-BR
make_voice Fehler 340 0.6 pt-BR
make_voice Bravo 425 0.8 pt-BR
