#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Seed corpus of the partition-table fuzz targets: disks partitioned by
# sfdisk, sgdisk, gdisk (hybrid MBRs) and parted (Apple maps), some spoiled
# in one place, in the targets' image form (tools/fuzz/sparse_image.py).
#   engine/fdisk/fuzz/tables_seeds.sh <corpus folder> mbr|gpt|apt|sco|items
# Option byte of the seeds: bit 0 4096-byte sectors, bit 1 removable, bit 2
# repair (gpt), bits 2-7 the edit (items).
set -euo pipefail
out=${1:?corpus folder}
kind=${2:?mbr, gpt, apt, sco or items}
here=$(cd "$(dirname "$0")" && pwd)
sparse=$here/../../../tools/fuzz/sparse_image.py
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

blank() { rm -f "$1"; truncate -s "${2:-64M}" "$1"; }
sf() { blank "$1" "${3:-64M}"; printf '%b' "$2" | sfdisk -q --no-reread --no-tell-kernel "$1" >/dev/null; }
# seed NAME IMAGE [OPTIONS...]: one seed per option byte (written at the end).
jobs=()
seed() {
  local name=$1 image=$2
  shift 2
  for o in "${@:-0}"; do jobs+=("$work/$image $out/$name-$o $o"); done
}

mbr_images() {
  sf primaries.img 'label: dos\nlabel-id: 0x12345678\nstart=2048, size=20480, type=83, bootable\nstart=22528, size=10240, type=7\nstart=34816, size=8192, type=af\n'
  sf logicals.img 'label: dos\nlabel-id: 0xCAFE0001\nstart=2048, size=4096, type=c\nstart=8192, size=81920, type=5\nstart=10240, size=8192, type=83\nstart=20480, size=4096, type=82\nstart=30720, size=20480, type=7\n'
  sf lba-ext.img 'label: dos\nstart=2048, size=4096, type=c\nstart=8192, size=4096, type=af, bootable\nstart=16384, size=100000, type=f\nstart=18432, size=4096, type=83\n'
  sf big.img 'label: dos\nstart=2048, type=7\n' 2047G
  # An extended boot record that links back to the first one: a loop.
  cp logicals.img loop.img
  python3 - loop.img <<'PY'
import struct, sys
p = sys.argv[1]
d = bytearray(open(p, 'rb').read(64 << 20))
ext = struct.unpack_from('<I', d, 446 + 16 + 8)[0]           # slot 1: the extended partition
ebr = ext * 512
# The link slot of the first EBR points at the start of the extended area.
struct.pack_into('<BBBBBBBBII', d, ebr + 446 + 16, 0, 0, 0, 0, 5, 0, 0, 0, 0, 100)
open(p, 'r+b').write(d)
PY
  # A whole-disk FAT file system on removable media: a super floppy.
  blank floppy.img 16M
  mkfs.fat -I -F 16 floppy.img >/dev/null
  # 4096-byte sectors.
  rm -f 4k.img
  truncate -s 64M 4k.img
  printf 'o\nn\np\n1\n256\n+2047\nn\ne\n2\n4096\n+4095\nn\nl\n4352\n+1023\nw\n' |
    fdisk -b 4096 4k.img >/dev/null 2>&1
}

gpt_images() {
  blank gpt.img
  sgdisk -o -n 1:2048:+16M -t 1:ef00 -c 1:EFI -n 2:0:+20M -t 2:af00 -c 2:Mac -n 3:0:0 -t 3:0700 \
    -c 3:Windows gpt.img >/dev/null
  cp gpt.img hybrid.img
  sgdisk -h 2:3 hybrid.img >/dev/null
  cp gpt.img hybrid-esp.img
  sgdisk -h 1:2:3 hybrid-esp.img >/dev/null
  # One copy spoiled: the primary header, the backup header, an entry.
  cp gpt.img bad-primary.img
  dd if=/dev/zero of=bad-primary.img bs=512 seek=1 count=1 conv=notrunc status=none
  cp gpt.img bad-backup.img
  dd if=/dev/zero of=bad-backup.img bs=512 seek=$(( (64 << 11) - 1 )) count=1 conv=notrunc status=none
  cp gpt.img bad-entry.img
  printf '\x01' | dd of=bad-entry.img bs=1 seek=$(( 2 * 512 + 40 )) conv=notrunc status=none
  # Entries sgdisk keeps but that overlap.
  blank overlap.img
  sgdisk -o -n 1:2048:+16M -n 2:0:+16M overlap.img >/dev/null
  python3 - overlap.img <<'PY'
import struct, sys, zlib
p = sys.argv[1]
f = open(p, 'r+b')
def fix(header_lba):
    f.seek(header_lba * 512); h = bytearray(f.read(512))
    array_lba, count, size = struct.unpack_from('<QII', h, 72)
    f.seek(array_lba * 512); a = bytearray(f.read(count * size))
    first1 = struct.unpack_from('<Q', a, 32)[0]
    struct.pack_into('<Q', a, size + 32, first1 + 100)   # entry 2 starts inside entry 1
    f.seek(array_lba * 512); f.write(a)
    struct.pack_into('<I', h, 88, zlib.crc32(a) & 0xFFFFFFFF)
    hs = struct.unpack_from('<I', h, 12)[0]
    struct.pack_into('<I', h, 16, 0)
    struct.pack_into('<I', h, 16, zlib.crc32(bytes(h[:hs])) & 0xFFFFFFFF)
    f.seek(header_lba * 512); f.write(h)
    return struct.unpack_from('<Q', h, 32)[0]
fix(fix(1))
PY
}

apt_images() {
  blank mac.img
  parted -s mac.img mklabel mac mkpart hfs1 hfs+ 1MiB 20MiB mkpart data2 ext2 30MiB 40MiB \
    mkpart last hfs+ 40MiB 63MiB 2>/dev/null
  # Entry 3 (data2) runs into its neighbour; block 1 says 64 entries.
  cp mac.img mac-overlap.img
  python3 - mac-overlap.img <<'PY'
import struct, sys
f = open(sys.argv[1], 'r+b')
f.seek(3 * 512 + 12); n = struct.unpack('>I', f.read(4))[0]
f.seek(3 * 512 + 12); f.write(struct.pack('>I', n + 4096))
PY
  cp mac.img mac-count.img
  printf '\x00\x00\x00\x40' | dd of=mac-count.img bs=1 seek=$(( 512 + 4 )) conv=notrunc status=none
}

# A type 0x63 partition with an SCO division table (no tool writes one):
# divisions 0 (HTFS) and 1, the track block, and one spoiled copy whose
# division runs past the partition.
sco_images() {
  blank sco.img 32M
  python3 - sco.img <<'PY'
import struct, sys
f = open(sys.argv[1], 'r+b')
def at(sector, off, data):
    f.seek(sector * 512 + off); f.write(data)
start, count = 2048, 60000
at(0, 446 + 16, struct.pack('<BBBBBBBBII', 0, 0, 0, 0, 0x63, 0, 0, 0, start, count))
at(0, 510, b'\x55\xaa')
table = struct.pack('<H', 0x1234) + struct.pack('<II', 0, 0x100) + struct.pack('<II', 0x100, 0x200)
at(start + 42, 0, table)
at(start + 44, 0, struct.pack('<HH', 0x4321, 2))
a = (start + 44 + 63 + 7) // 63 * 63 + 2 * 63
offset = (a + 16064) // 16065 * 16065 - start
at(start + offset, 1016, struct.pack('<I', 0xA060492A))
at(start + offset, 950, b'root  ')
PY
  cp sco.img sco-outside.img
  printf '\x00\x00\x00\x10' | dd of=sco-outside.img bs=1 seek=$(( (2048 + 42) * 512 + 6 + 8 )) conv=notrunc status=none
}

case $kind in
  sco)
    sco_images
    seed sco sco.img 0 1
    seed sco-outside sco-outside.img 0
    ;;
  apt)
    apt_images
    seed mac mac.img 0 1 2
    seed mac-overlap mac-overlap.img 0
    seed mac-count mac-count.img 0
    ;;
  mbr)
    mbr_images
    for i in primaries logicals lba-ext loop big; do seed "$i" "$i.img" 0; done
    seed floppy floppy.img 0 2
    seed 4k 4k.img 1
    ;;
  gpt)
    gpt_images
    for i in gpt hybrid hybrid-esp bad-primary bad-backup bad-entry overlap; do seed "$i" "$i.img" 0 4; done
    ;;
  items)
    mbr_images
    gpt_images
    apt_images
    seed mac mac.img $(( 1 << 2 | 0 << 5 )) $(( 2 << 2 | 1 << 5 )) $(( 3 << 2 | 2 << 5 )) \
      $(( 4 << 2 | 3 << 5 ))
    seed mac-overlap mac-overlap.img $(( 2 << 2 | 1 << 5 ))
    # The edits: bits 2-4 the item, bits 5-7 the kind of edit.
    for i in hybrid hybrid-esp gpt logicals; do
      seed "$i" "$i.img" $(( 1 << 2 | 0 << 5 )) $(( 2 << 2 | 1 << 5 )) $(( 3 << 2 | 2 << 5 )) \
        $(( 4 << 2 | 3 << 5 )) $(( 0 << 2 | 6 << 5 )) $(( 5 << 2 | 7 << 5 ))
    done
    seed primaries primaries.img 0 $(( 1 << 5 ))
    seed overlap overlap.img 0 $(( 1 << 2 | 1 << 5 ))
    seed 4k 4k.img 1 $(( 1 | 1 << 2 | 3 << 5 ))
    ;;
  *)
    echo "unknown kind $kind" >&2
    exit 2
    ;;
esac
printf '%s\n' "${jobs[@]}" | python3 "$sparse" --batch
