#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Seed corpus of the import fuzz target: small ISO 9660 images made by
# xorriso and genisoimage (Joliet, Rock Ridge, El Torito, a UDF bridge),
# with nested folders, long and non-ASCII names and an empty file, in the
# target's image form (tools/fuzz/sparse_image.py).
#   obr/fuzz/import_seeds.sh <corpus folder>
# Option byte (import_fuzz.cpp): bit 0 the Joliet tree, bit 1 a Joliet
# builder, bit 2 no content import, bit 3 ISO 9660 level 2.
set -euo pipefail
out=${1:?corpus folder}
here=$(cd "$(dirname "$0")" && pwd)
sparse=$here/../../tools/fuzz/sparse_image.py
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

mkdir -p tree/sub/deeper/deepest "tree/Ünïcødé folder" tree/many
echo hello > tree/a.txt
seq 1 600 > tree/sub/b.txt
head -c 1000 /dev/zero | tr '\0' 'x' > tree/sub/deeper/deepest/c.bin
echo u > "tree/Ünïcødé folder/naïve café.txt"
echo long > "tree/A rather long file name for a disc image.document"
: > tree/empty
for i in $(seq 1 60); do echo "$i" > "tree/many/file number $i.txt"; done
head -c 4096 /dev/zero > tree/boot.img

xorriso -as mkisofs -quiet -J -R -V SEED -o xorriso.iso tree
xorriso -as mkisofs -quiet -o plain.iso tree
xorriso -as mkisofs -quiet -J -b boot.img -no-emul-boot -o boot.iso tree
genisoimage -quiet -J -R -V SEED -o genisoimage.iso tree
genisoimage -quiet -J -udf -o udf.iso tree

{
  for o in 0 1 2 3 4 7 8; do echo "$work/xorriso.iso $out/xorriso-$o $o"; done
  for o in 0 3 6; do echo "$work/genisoimage.iso $out/genisoimage-$o $o"; done
  echo "$work/plain.iso $out/plain-0 0"
  echo "$work/plain.iso $out/plain-8 8"
  echo "$work/boot.iso $out/boot-3 3"
  echo "$work/udf.iso $out/udf-3 3"
} | python3 "$sparse" --batch
