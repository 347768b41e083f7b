#!/bin/sh
# Renders a table of factory presets (every room, several rates and block sizes, one layered pair)
# through alveriq-render in float and prints an MD5 of each render: run it on two builds and diff
# the outputs to show that a change kept every bit of the sound.
#
#   tools/render-hashes.sh [path/to/alveriq-render] > hashes.txt
set -eu
RENDER=${1:-build/tools/alveriq-render}
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
export HOME="$OUT" XDG_CONFIG_HOME="$OUT"
render() {
  "$RENDER" "$@" --tail 9 --float -o "$OUT/r.wav" >/dev/null
  echo "$* $(md5sum < "$OUT/r.wav" | cut -c1-32)"
}
for spec in "A1 512 48000" "A1 64 48000" "I1 64 48000" "I1 256 48000" "E8 512 48000" "J7 100 48000" \
            "R8 512 44100" "B6 37 96000" "G5 1024 44100" "T5 512 48000" "N1 64 88200"; do
  set -- $spec
  render --preset "$1" --block "$2" --sample-rate "$3"
done
render --preset A1 --b J7 --layer layer --block 64
