#!/bin/sh
# Makes the voices of every language folder: snd/ itself (German, the
# program's own) and snd/<tag>/ for every other language (<tag> a language
# tag: "ru", or "pt-BR" for a region that speaks differently). A folder holds
#   language.conf  its name in English, espeak-ng's voice and speed
#   voices.txt     the text of its voices
#   page.json      the web page's texts (not used here)
# and gets from this script
#   Anleitung.ogg  the instructions, played at start
#   Fehler.ogg     a wrong note
#   Bravo.ogg      a solved melody
#   voices.sha256  what they were made from, and themselves
# A text holds three sections, [Anleitung], [Fehler] and [Bravo]; their lines
# are joined into one text each; lines starting with # are comments.
#
# Usage: scripts/make_voices.sh [tag ...]   (every folder when none is given;
#                                           "de" is snd/ itself)
#        scripts/make_voices.sh --check    (no synthesizer needed)
# A folder whose text, language.conf and the settings below are as stamped is
# left alone, so a run that changes nothing writes no file; --force makes the
# named folders all the same. Each run also writes the table of languages in
# README.md (between its "languages" marks) from the folders. --check fails
# when a folder's inputs changed and its voices were not made again (or a
# voice was replaced by hand), or when that table is not the folders'.
#
# Each voice is brought to the loudness of one piano tone: the RMS of its
# speech, pauses left out, is set to -17.5 dBFS (the tone's RMS, 0.133), peaks
# held below full scale by sox's limiter, silence at either end trimmed.
# Mono, 22050 Hz, Ogg Vorbis. Needs espeak-ng, sox and oggenc; the build needs
# none of them, since the output is kept with the sources.
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
snd="$root/snd"
readme="$root/README.md"
names="Anleitung Fehler Bravo"

target_db=-17.5
rate=22050
quality=4
# Undithered and with a fixed stream serial, so that making a voice again from
# the same text gives the same bytes.
settings="speech RMS $target_db dBFS; $rate Hz mono, no dither; oggenc -q $quality, serial 1"

folder_of() {  # tag: its folder
  if [ "$1" = de ]; then echo "$snd"; else echo "$snd/$1"; fi
}

shown() {  # tag: its folder as the messages name it
  if [ "$1" = de ]; then echo "snd/"; else echo "snd/$1/"; fi
}

languages() {  # every language that has a folder, in the same order under any locale
  echo de
  for conf in "$snd"/*/language.conf; do
    basename "$(dirname "$conf")"
  done | LC_ALL=C sort
}

conf() {  # folder key: the value of key in its language.conf
  sed -n "s/^$2=//p" "$1/language.conf" | tail -n 1
}

section() {  # text-file name: the section's lines joined by spaces
  awk -v want="[$2]" '
    /^#/ { next }
    /^\[.*\]$/ { inside = ($0 == want); next }
    inside && NF { gsub(/^[ \t]+|[ \t]+$/, ""); text = text (text == "" ? "" : " ") $0 }
    END { print text }' "$1"
}

inputs_stamp() {  # folder: the stamp's line of what its voices are made from
  printf '%s\n' "$settings" | cat - "$1/language.conf" "$1/voices.txt" | sha256sum \
    | sed 's/-$/voices.txt, language.conf and settings/'
}

stamp() {  # folder: what voices.sha256 must hold
  inputs_stamp "$1"
  (cd "$1" && for name in $names; do sha256sum "$name.ogg"; done)
}

language_table() {  # the table of languages for README.md
  echo '| Folder | Language | espeak-ng voice |'
  echo '| --- | --- | --- |'
  for lang in $(languages); do
    dir="$(folder_of "$lang")"
    echo "| \`$(shown "$lang")\` | $(conf "$dir" name) | $(conf "$dir" espeak) |"
  done
}

readme_with_table() {  # README.md with its table of languages made again
  language_table > "$tmp/table"
  awk -v table="$tmp/table" '
    /^<!-- languages: / { print; while ((getline line < table) > 0) print line; skip = 1; next }
    /^<!-- end of languages -->/ { skip = 0 }
    !skip { print }' "$readme"
}

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

if [ "${1:-}" = --check ]; then
  status=0
  for lang in $(languages); do
    dir="$(folder_of "$lang")"
    missing=0
    for name in $names; do
      if [ ! -f "$dir/$name.ogg" ]; then
        echo "$(shown "$lang"): $name.ogg is missing: run scripts/make_voices.sh $lang" >&2
        missing=1
      fi
    done
    if [ "$missing" -eq 1 ]; then
      status=1
    elif ! stamp "$dir" | cmp -s - "$dir/voices.sha256"; then
      echo "$(shown "$lang"): voices.txt, language.conf, the settings or the voices changed" \
        "since they were made: run scripts/make_voices.sh $lang" >&2
      status=1
    fi
  done
  if ! readme_with_table | cmp -s - "$readme"; then
    echo "README.md: its table of languages is not the folders': run scripts/make_voices.sh" >&2
    status=1
  fi
  [ "$status" -eq 0 ] && echo "the voices of $(languages | tr '\n' ' ')match their texts"
  exit "$status"
fi

force=0
if [ "${1:-}" = --force ]; then
  force=1
  shift
fi

speech_rms_db() {  # file: RMS of the speech alone, every pause over 50 ms cut out
  sox "$1" -n silence 1 0.02 1% -1 0.05 1% stats 2>&1 | awk '/^RMS lev dB/ {print $4}'
}

make_voice() {  # name text  (into $out, with $voice at $speed)
  espeak-ng -v "$voice" -s "$speed" -w "$tmp/$1-0.wav" "$2"
  # Leading and trailing silence trimmed: the keys wait while a voice sounds.
  sox -D "$tmp/$1-0.wav" -r "$rate" -c 1 -b 16 "$tmp/$1-1.wav" \
    silence 1 0.01 0.5% reverse silence 1 0.01 0.5% reverse pad 0.02 0.05
  # The limiter takes some loudness off the peaks: two rounds reach the target.
  for round in 1 2; do
    gain=$(awk -v t="$target_db" -v r="$(speech_rms_db "$tmp/$1-$round.wav")" \
      'BEGIN {printf "%.2f", t - r}')
    sox -D "$tmp/$1-$round.wav" "$tmp/$1-$((round + 1)).wav" gain -l "$gain"
  done
  oggenc --quiet -q "$quality" -s 1 -o "$out/$1.ogg" "$tmp/$1-3.wav"
}

[ "$#" -gt 0 ] || set -- $(languages)
for lang in "$@"; do
  out="$(folder_of "$lang")"
  for file in language.conf voices.txt; do
    if [ ! -f "$out/$file" ]; then
      echo "$(shown "$lang"): no $file: write it first" >&2
      exit 1
    fi
  done
  voice="$(conf "$out" espeak)"
  speed="$(conf "$out" speed)"
  if [ -z "$voice" ] || [ -z "$speed" ]; then
    echo "$(shown "$lang")language.conf names no espeak= voice or speed=" >&2
    exit 1
  fi
  if [ "$force" -eq 0 ] && [ -f "$out/voices.sha256" ] &&
    stamp "$out" 2>/dev/null | cmp -s - "$out/voices.sha256"; then
    continue  # made from these very inputs
  fi
  for name in $names; do
    text="$(section "$out/voices.txt" "$name")"
    if [ -z "$text" ]; then
      echo "$(shown "$lang")voices.txt has no [$name] section" >&2
      exit 1
    fi
    make_voice "$name" "$text"
  done
  stamp "$out" > "$out/voices.sha256"
  echo "$(shown "$lang"): $(soxi -D "$out/Anleitung.ogg" | cut -c1-5) s of instructions"
done
readme_with_table > "$tmp/README.md"
cmp -s "$tmp/README.md" "$readme" || cat "$tmp/README.md" > "$readme"
