#!/bin/sh
# Transfer sizes of the web edition, raw and gzipped (gzip -9), as a browser
# fetches them: the program (page, scripts, wasm) and each language's voices.
#   scripts/build-web.sh && bench/web_size.sh
set -eu
cd "$(dirname "$0")/../build-web/site"
total() {  # label files...
  label=$1
  shift
  raw=0
  gz=0
  for f in "$@"; do
    r=$(wc -c <"$f")
    g=$(gzip -9c "$f" | wc -c)
    printf '  %-22s %8d %8d\n' "$f" "$r" "$g"
    raw=$((raw + r))
    gz=$((gz + g))
  done
  printf '%-24s %8d %8d\n' "$label" "$raw" "$gz"
}
echo "file                        bytes  gzipped"
code="index.html page.js worklet.js chordtrainer.js chordtrainer.wasm"
# shellcheck disable=SC2086
total "program" $code
total "German voices" snd/Anleitung.ogg snd/Fehler.ogg snd/Bravo.ogg
total "English voices" snd/en/Anleitung.ogg snd/en/Fehler.ogg snd/en/Bravo.ogg
# shellcheck disable=SC2086
total "all, German" $code snd/Anleitung.ogg snd/Fehler.ogg snd/Bravo.ogg | tail -n 1
# shellcheck disable=SC2086
total "all, English" $code snd/en/Anleitung.ogg snd/en/Fehler.ogg snd/en/Bravo.ogg | tail -n 1
