#!/bin/sh
# Makes instructions_30s.ogg: 30.0 s of German speech (espeak-ng voice "de"),
# mono, 22050 Hz, Ogg Vorbis at the lowest quality (-q -1), about 70 kB.
# The start-up measurement plays it as the instructions voice, about as long
# as the program's own. Needs espeak-ng, sox and oggenc.
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
espeak-ng -v de -s 150 -w "$tmp/speech.wav" "Willkommen beim Akkordtrainer. \
Die Tastatur ist ein Klavier. Die weißen Tasten sind die mittlere Reihe: \
A, S, D, F, G, H, J, K, L, Ö, Ä, Raute. Die schwarzen Tasten sind die Reihe \
darüber: W, E, T, Z, U, O, P, Plus. Die Ziffern eins bis fünf wählen eine \
Stufe und spielen eine Melodie. Enter spielt eine Melodie oder wiederholt sie. \
Spiel sie Ton für Ton nach. Escape beendet eine Ansage, oder das Programm. \
Viel Spaß beim Üben."
# The speech runs about 36 s: cut to exactly 30 s; level a little below full scale.
sox "$tmp/speech.wav" -r 22050 -c 1 -b 16 "$tmp/30s.wav" gain -n -3 trim 0 30
oggenc --quiet -q -1 -o "$here/instructions_30s.ogg" "$tmp/30s.wav"
