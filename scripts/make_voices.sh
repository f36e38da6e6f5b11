#!/bin/sh
# Makes the three voices in snd/ (German, espeak-ng voice "de") and the same
# three in English in snd/en/ (espeak-ng voice "en"), under the same names:
#   Anleitung.ogg  the instructions, played at start
#   Fehler.ogg     a wrong note
#   Bravo.ogg      a solved melody
# Usage: scripts/make_voices.sh [de|en]  (both when no language is given)
# Each is brought to the loudness of one piano tone: the RMS of its speech,
# pauses left out, is set to -17.5 dBFS (the tone's RMS, 0.133), peaks held
# below full scale by sox's limiter, silence at either end trimmed.
# Mono, 22050 Hz, Ogg Vorbis.
# Needs espeak-ng, sox and oggenc; the build needs none of them, since the
# output is kept with the sources.
set -eu
snd="$(cd "$(dirname "$0")/.." && pwd)/snd"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

target_db=-17.5

speech_rms_db() {  # file: RMS of the speech alone, every pause over 50 ms cut out
  sox "$1" -n silence 1 0.02 1% -1 0.05 1% stats 2>&1 | awk '/^RMS lev dB/ {print $4}'
}

make_voice() {  # name text  (into $out, in $lang)
  espeak-ng -v "$lang" -s 175 -w "$tmp/$1-0.wav" "$2"
  # Leading and trailing silence trimmed: the keys wait while a voice sounds.
  sox "$tmp/$1-0.wav" -r 22050 -c 1 -b 16 "$tmp/$1-1.wav" \
    silence 1 0.01 0.5% reverse silence 1 0.01 0.5% reverse pad 0.02 0.05
  # The limiter takes some loudness off the peaks: two rounds reach the target.
  for round in 1 2; do
    gain=$(awk -v t="$target_db" -v r="$(speech_rms_db "$tmp/$1-$round.wav")" \
      'BEGIN {printf "%.2f", t - r}')
    sox "$tmp/$1-$round.wav" "$tmp/$1-$((round + 1)).wav" gain -l "$gain"
  done
  oggenc --quiet -q 4 -o "$out/$1.ogg" "$tmp/$1-3.wav"
}

if [ "${1:-de}" = de ]; then
  lang=de out="$snd"
  mkdir -p "$out"
  make_voice Anleitung "Willkommen beim Akkordtrainer. Die Tastatur ist ein Klavier. \
Die weißen Tasten sind die mittlere Reihe: A, S, D, F, G, H, J, K, L, Ö, Ä, Raute. \
Die schwarzen Tasten sind die Reihe darüber: W, E, T, Z, U, O, P, Plus. \
Die Ziffern eins bis fünf wählen eine Stufe und spielen eine Melodie. \
Enter spielt eine Melodie oder wiederholt sie. Spiel sie Ton für Ton nach. \
Escape beendet eine Ansage, oder das Programm."
  make_voice Fehler "Falsch. Noch einmal von vorn."
  make_voice Bravo "Bravo! Richtig."
fi

if [ "${1:-en}" = en ]; then
  lang=en out="$snd/en"
  mkdir -p "$out"
  make_voice Anleitung "Welcome to the chord trainer. The keyboard is a piano. \
The white keys are the middle row: A, S, D, F, G, H, J, K, L, semicolon, apostrophe, backslash. \
The black keys are the row above: W, E, T, Y, U, O, P, closing bracket. \
The digits one to five choose a level and play a melody. \
Enter plays a melody, or plays it again. Play it back note by note. \
Escape ends an announcement, or the program."
  make_voice Fehler "Wrong. Once more from the start."
  make_voice Bravo "Bravo! Right."
fi
