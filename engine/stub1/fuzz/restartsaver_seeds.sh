#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Seed corpus of the restart record target: disks partitioned by sfdisk
# and sgdisk as the suite's disks are (an MBR disk with its first track
# free, one whose partition starts at sector 63 and leaves the tail free, a
# Mac-like GPT disk whose EFI system partition starts at sector 40), and
# the same disks with a restart record in sector 0 as a cut operation
# leaves it (the former sector 0 in the record's header sector, the
# record's data behind), some naming areas they do not own, in the
# target's image form (tools/fuzz/sparse_image.py).
#   engine/stub1/fuzz/restartsaver_seeds.sh <corpus folder>
# Option byte: bit 1, stop the record or start one.
set -euo pipefail
out=${1:?corpus folder}
here=$(cd "$(dirname "$0")" && pwd)
sparse=$here/../../../tools/fuzz/sparse_image.py
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

sf() { rm -f "$1"; truncate -s 16M "$1"; printf '%b' "$2" | sfdisk -q --no-reread --no-tell-kernel "$1" >/dev/null; }
sf head.img 'label: dos\nlabel-id: 0x12345678\nstart=2048, size=16384, type=7\nstart=18432, size=8192, type=83\n'
sf tail.img 'label: dos\nlabel-id: 0x0badcafe\nstart=63, size=20000, type=7\n'
rm -f mac.img && truncate -s 16M mac.img
sgdisk -a 8 -n 1:40:409639 -t 1:ef00 -n 2:409640:+8M -t 2:af00 -n 3:0:0 -t 3:0700 mac.img >/dev/null 2>&1 ||
  sgdisk -a 8 -n 1:40:8231 -t 1:ef00 -n 2:8232:+4M -t 2:af00 -n 3:0:0 -t 3:0700 mac.img >/dev/null

# record IMAGE OUT AREA_START COUNT HEADER KIND DATA_SIZE: a restart record
# in sector 0 of a copy, the former sector 0 in the header sector and a
# move's data (a 512-byte pattern) in the area's first sector.
record() {
  cp "$1" "$2"
  python3 - "$2" "$3" "$4" "$5" "$6" "$7" <<'PY'
import struct, sys
p, start, count, header, kind, size = sys.argv[1], *map(int, sys.argv[2:])
with open(p, 'r+b') as f:
    zero = bytearray(f.read(512))
    f.seek(header * 512); f.write(zero)
    f.seek(start * 512); f.write(bytes(range(256)) * 2)
    s = zero
    struct.pack_into('<I', s, 208, 0)                        # a move
    struct.pack_into('<QQBBB', s, 212, 2048, 18431, 0, 7, 0)  # before
    struct.pack_into('<QQBBB', s, 232, 4096, 20479, 0, 7, 0)  # after
    struct.pack_into('<QIQQ', s, 412, start, count, size, header)
    struct.pack_into('<I', s, 440, 0x76615352)                # "RSav"
    s[444] = kind
    f.seek(0); f.write(s)
PY
}
record head.img head-record.img 56 1 62 2 512
record tail.img tail-record.img 20064 12703 20063 1 4096
record mac.img mac-record.img 36 4 34 3 1024
# Records that name sectors past the disk, a count past it, a header in
# a partition.
record head.img head-past-end.img 40000 16 62 2 8192
record tail.img tail-huge-count.img 20064 4294967295 20063 1 18446744073709551615
record head.img head-in-partition.img 56 1 4096 2 512

jobs=()
for image in head tail mac head-record tail-record mac-record head-past-end tail-huge-count \
             head-in-partition; do
  for o in 0 2; do jobs+=("$work/$image.img $out/$image-$o $o"); done
done
printf '%s\n' "${jobs[@]}" | python3 "$sparse" --batch
