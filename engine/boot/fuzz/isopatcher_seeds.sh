#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Seed corpus of the ISO patcher fuzz target: small bootable images made by
# xorriso (Rock Ridge names, folders below the root, a root of many
# entries), each without its first sixteen empty sectors and behind the
# byte that picks the additions.
#   engine/boot/fuzz/isopatcher_seeds.sh <corpus folder>
set -euo pipefail
out=${1:?corpus folder}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
src=$work/src
mkdir -p "$src/dir1" "$src/dir2/sub"
head -c 2048 /dev/zero > "$src/boot.img"
echo a > "$src/dir1/a.txt"
echo b > "$src/dir2/sub/b.txt"
big=$work/big
mkdir -p "$big"
cp "$src/boot.img" "$big/"
for i in $(seq 1 40); do echo "$i" > "$big/a_long_file_name_number_$i.txt"; done
n=0
for tree in src big; do
  xorriso -as mkisofs -R -quiet -no-pad -b boot.img -no-emul-boot -boot-load-size 4 \
    -o "$work/$tree.iso" "$work/$tree" 2>/dev/null
  for pick in 0 7 37 255; do
    n=$((n + 1))
    { printf "\\x$(printf %02x "$pick")"; tail -c +32769 "$work/$tree.iso"; } > "$out/iso-$n"
  done
done
