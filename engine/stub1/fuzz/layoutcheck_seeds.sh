#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Seed corpus of the layout check target: a Mac-like GPT disk made by
# sgdisk (an EFI system partition at sector 40 holding a FAT volume by
# mkfs.fat, an NTFS volume by mkntfs behind it) with a hybrid MBR made by
# sgdisk -h, and copies whose MBR entries disagree with the GPT as the
# suite's disks do: an entry moved off its volume, a GPT partition moved
# off its volume, an entry over free space that holds a volume, a
# protective entry that reaches over the partitions; in the target's image
# form (tools/fuzz/sparse_image.py).
#   engine/stub1/fuzz/layoutcheck_seeds.sh <corpus folder>
# Option byte: bit 1, repair.
set -euo pipefail
out=${1:?corpus folder}
here=$(cd "$(dirname "$0")" && pwd)
sparse=$here/../../../tools/fuzz/sparse_image.py
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

rm -f mac.img && truncate -s 48M mac.img
sgdisk -n 1:40:8231 -t 1:ef00 -n 2:8232:40999 -t 2:0700 mac.img >/dev/null
sgdisk -h 1:2 mac.img >/dev/null
mkfs.fat -F 16 -s 1 --offset 40 mac.img 4096 >/dev/null 2>&1
truncate -s $((32768 * 512)) ntfs.part
mkntfs -F -Q -q -p 8232 -H 255 -S 63 ntfs.part >/dev/null 2>&1
dd if=ntfs.part of=mac.img bs=512 seek=8232 conv=notrunc status=none
# A FAT volume in free space, behind the NTFS partition.
mkfs.fat -F 12 --offset 45056 mac.img 2048 >/dev/null 2>&1

# entry IMAGE OUT SLOT START SIZE TYPE: one MBR entry of a copy rewritten.
entry() {
  cp "$1" "$2"
  python3 - "$2" "$3" "$4" "$5" "$6" <<'PY'
import struct, sys
p, slot, start, size, kind = sys.argv[1], *map(int, sys.argv[2:])
with open(p, 'r+b') as f:
    f.seek(446 + 16 * slot)
    f.write(struct.pack('<B3sB3sII', 0, b'\xfe\xff\xff', kind, b'\xfe\xff\xff', start, size))
PY
}
# gpt IMAGE OUT NUMBER START END: a GPT partition of a copy moved by sgdisk.
gpt() {
  cp "$1" "$2"
  sgdisk -d "$3" -n "$3:$4:$5" -t "$3:0700" "$2" >/dev/null 2>&1
}
# The hybrid MBR as sgdisk wrote it: slot 0 protective, 1-2 the mirrors.
entry mac.img entry-moved.img 2 8240 32768 7
gpt mac.img gpt-moved.img 2 8240 40999
entry mac.img entry-free.img 3 45056 4096 1
entry mac.img cover-over.img 0 1 50000 238

jobs=()
for image in mac entry-moved gpt-moved entry-free cover-over; do
  for o in 0 2; do jobs+=("$work/$image.img $out/$image-$o $o"); done
done
printf '%s\n' "${jobs[@]}" | python3 "$sparse" --batch
