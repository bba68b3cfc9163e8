#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Seed corpus of the ISO extraction fuzz target: small images made by
# xorriso and genisoimage (Rock Ridge names, a deep folder, a name with a
# final dot, a folder of many entries), each without its first sixteen
# empty blocks and behind the byte that picks the pattern.
#   engine/boot/fuzz/isoextract_seeds.sh <corpus folder>
set -euo pipefail
out=${1:?corpus folder}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
src=$work/src
mkdir -p "$src/boot/fonts" "$src/Deep/level 1/level 2/level 3" "$src/many"
echo store > "$src/boot/bcd"
echo log > "$src/boot/bcd.log"
head -c 100 /dev/zero | tr '\0' x > "$src/boot/fonts/x.ttf"
echo deep > "$src/Deep/level 1/level 2/level 3/a long name of a file.txt"
echo dot > "$src/README."
for i in $(seq 1 25); do echo "$i" > "$src/many/file number $i"; done
n=0
seed() {  # <picker byte> <image>
  n=$((n + 1))
  { printf "\\x$(printf %02x "$1")"; tail -c +32769 "$2"; } > "$out/iso-$n"
}
xorriso -as mkisofs -R -quiet -no-pad -o "$work/x.iso" "$src" 2>/dev/null
genisoimage -R -quiet -no-pad -input-charset utf-8 -o "$work/g.iso" "$src" 2>/dev/null
genisoimage -quiet -no-pad -input-charset utf-8 -o "$work/plain.iso" "$src" 2>/dev/null
for image in x g plain; do
  for pick in 0 1 2 3 132; do seed "$pick" "$work/$image.iso"; done
done
