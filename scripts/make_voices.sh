#!/bin/sh
# Makes the voices from their texts: snd/voices.txt (German, the program's
# own) into snd/, and snd/<ll>/voices.txt into snd/<ll>/ for every other
# language (<ll> its ISO 639-1 code, which also names the espeak-ng voice):
#   Anleitung.ogg  the instructions, played at start
#   Fehler.ogg     a wrong note
#   Bravo.ogg      a solved melody
# A text holds three sections, [Anleitung], [Fehler] and [Bravo]; their lines
# are joined into one text each; lines starting with # are comments.
#
# Usage: scripts/make_voices.sh [ll ...]   (every language when none is given)
#        scripts/make_voices.sh --check    (no synthesizer needed)
# Beside the voices, voices.sha256 stamps what they were made from: the text
# with the settings below, and the three files made. --check fails when a text
# or a setting changed and its voices were not made again (or a voice was
# replaced by hand).
#
# Each voice is brought to the loudness of one piano tone: the RMS of its
# speech, pauses left out, is set to -17.5 dBFS (the tone's RMS, 0.133), peaks
# held below full scale by sox's limiter, silence at either end trimmed.
# Mono, 22050 Hz, Ogg Vorbis. Needs espeak-ng, sox and oggenc; the build needs
# none of them, since the output is kept with the sources.
set -eu
snd="$(cd "$(dirname "$0")/.." && pwd)/snd"
names="Anleitung Fehler Bravo"

speed=175
target_db=-17.5
rate=22050
quality=4
settings="espeak-ng -s $speed; speech RMS $target_db dBFS; $rate Hz mono; oggenc -q $quality"

folder_of() {  # language: its folder
  if [ "$1" = de ]; then echo "$snd"; else echo "$snd/$1"; fi
}

languages() {  # every language that has a text
  echo de
  for text in "$snd"/*/voices.txt; do
    basename "$(dirname "$text")"
  done
}

section() {  # text-file name: the section's lines joined by spaces
  awk -v want="[$2]" '
    /^#/ { next }
    /^\[.*\]$/ { inside = ($0 == want); next }
    inside && NF { gsub(/^[ \t]+|[ \t]+$/, ""); text = text (text == "" ? "" : " ") $0 }
    END { print text }' "$1"
}

stamp() {  # folder: what voices.sha256 must hold
  {
    printf '%s\n' "$settings" | cat - "$1/voices.txt" | sha256sum | sed 's/-$/voices.txt and settings/'
    (cd "$1" && for name in $names; do sha256sum "$name.ogg"; done)
  }
}

if [ "${1:-}" = --check ]; then
  status=0
  for lang in $(languages); do
    dir="$(folder_of "$lang")"
    for name in $names; do
      if [ ! -f "$dir/$name.ogg" ]; then
        echo "snd/${lang#de}: $name.ogg is missing: run scripts/make_voices.sh $lang" >&2
        status=1
      fi
    done
    [ "$status" -eq 0 ] || continue
    if ! stamp "$dir" | cmp -s - "$dir/voices.sha256"; then
      echo "$dir/voices.txt, the settings or the voices changed since they were made:" \
        "run scripts/make_voices.sh $lang" >&2
      status=1
    fi
  done
  [ "$status" -eq 0 ] && echo "the voices of $(languages | tr '\n' ' ')match their texts"
  exit "$status"
fi

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

speech_rms_db() {  # file: RMS of the speech alone, every pause over 50 ms cut out
  sox "$1" -n silence 1 0.02 1% -1 0.05 1% stats 2>&1 | awk '/^RMS lev dB/ {print $4}'
}

make_voice() {  # name text  (into $out, in $lang)
  espeak-ng -v "$lang" -s "$speed" -w "$tmp/$1-0.wav" "$2"
  # Leading and trailing silence trimmed: the keys wait while a voice sounds.
  sox "$tmp/$1-0.wav" -r "$rate" -c 1 -b 16 "$tmp/$1-1.wav" \
    silence 1 0.01 0.5% reverse silence 1 0.01 0.5% reverse pad 0.02 0.05
  # The limiter takes some loudness off the peaks: two rounds reach the target.
  for round in 1 2; do
    gain=$(awk -v t="$target_db" -v r="$(speech_rms_db "$tmp/$1-$round.wav")" \
      'BEGIN {printf "%.2f", t - r}')
    sox "$tmp/$1-$round.wav" "$tmp/$1-$((round + 1)).wav" gain -l "$gain"
  done
  oggenc --quiet -q "$quality" -o "$out/$1.ogg" "$tmp/$1-3.wav"
}

[ "$#" -gt 0 ] || set -- $(languages)
for lang in "$@"; do
  out="$(folder_of "$lang")"
  if [ ! -f "$out/voices.txt" ]; then
    echo "no text for '$lang': write $out/voices.txt first" >&2
    exit 1
  fi
  for name in $names; do
    text="$(section "$out/voices.txt" "$name")"
    if [ -z "$text" ]; then
      echo "$out/voices.txt has no [$name] section" >&2
      exit 1
    fi
    make_voice "$name" "$text"
  done
  stamp "$out" > "$out/voices.sha256"
  echo "snd/${lang#de}: $(soxi -D "$out/Anleitung.ogg" | cut -c1-5) s of instructions"
done
