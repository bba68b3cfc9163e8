#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Seed corpus of the file-system fuzz targets: small volumes made by the
# outside tools (mkfs.fat and mtools, mkntfs and ntfscp, xorriso's HFS+)
# and by our own HFS+ formatter, with a little tree of files and folders,
# some spoiled in one place, in the targets' image form
# (tools/fuzz/sparse_image.py).
#   compat/omvl/fuzz/volume_seeds.sh <corpus folder> fat|ntfs|hfsplus|exfat [vantryx-mkfixture]
# Option byte of the seeds (volume_fuzz.h): bit 0 4096-byte sectors,
# bit 1 repair, bit 2 write, bit 3 shrink, bit 4 defragment.
set -euo pipefail
out=${1:?corpus folder}
kind=${2:?fat, ntfs, hfsplus or exfat}
mkfixture=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
sparse=$here/../../../tools/fuzz/sparse_image.py
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

jobs=()
# seed NAME IMAGE OFFSET LENGTH OPTIONS...: one seed per option byte.
seed() {
  local name=$1 image=$2 offset=$3 length=$4
  shift 4
  for o in "$@"; do jobs+=("$work/$image $out/$name-$o $o $offset $length"); done
}
# Every option combination that matters, for a sound volume.
all() { seed "$1" "$2" "${3:-0}" "${4:-}" 0 2 4 8 16; }

# The tree copied into every volume: nested folders, an empty file, a name
# outside ASCII, and a folder of many entries (more than one catalog or
# index node).
mkdir -p tree/sub/deeper tree/many
echo hello > tree/a.txt
seq 1 600 > tree/sub/b.txt
head -c 1000 /dev/zero | tr '\0' 'x' > tree/sub/deeper/c.bin
echo u > "tree/Größe é.txt"
: > tree/empty
for i in $(seq 1 60); do : > "tree/many/file-$i"; done

# spoil IMAGE OFFSET BYTES: writes the bytes (printf escapes) at the offset.
spoil() { printf "$3" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }

case $kind in
  fat)
    mt() { local img=$1; mmd -i "$img" ::/sub ::/sub/deeper ::/many; mcopy -i "$img" tree/a.txt tree/empty "tree/Größe é.txt" ::/; mcopy -i "$img" tree/sub/b.txt ::/sub/; mcopy -i "$img" tree/sub/deeper/c.bin ::/sub/deeper/; for i in $(seq 1 60); do mcopy -i "$img" tree/many/file-$i ::/many/; done; }
    truncate -s 1440K fat12.img && mkfs.fat -F 12 -n FUZZ fat12.img >/dev/null && mt fat12.img
    truncate -s 16M fat16.img && mkfs.fat -F 16 -n FUZZ fat16.img >/dev/null && mt fat16.img
    truncate -s 40M fat32.img && mkfs.fat -F 32 -s 1 -n FUZZ fat32.img >/dev/null && mt fat32.img
    truncate -s 40M fat32-4k.img && mkfs.fat -F 32 -S 4096 -s 1 -n FUZZ fat32-4k.img >/dev/null 2>&1
    all fat12 fat12.img
    all fat16 fat16.img
    all fat32 fat32.img
    seed fat32-4k fat32-4k.img 0 "" 1 3 5 9
    # A chain that loops, a second FAT that differs, a cross-link.
    cp fat16.img fat16-bad.img
    python3 - fat16-bad.img <<'PY'
import struct, sys
p = sys.argv[1]
with open(p, 'r+b') as f:
    b = f.read(512)
    bps, spc, reserved, fats = struct.unpack_from('<HBHB', b, 11)
    fat_sectors = struct.unpack_from('<H', b, 22)[0]
    fat = reserved * bps
    f.seek(fat + 2 * 5); f.write(struct.pack('<H', 5))           # cluster 5 points at itself
    f.seek(fat + fat_sectors * bps + 2 * 7); f.write(b'\x99\x00')  # second FAT differs
PY
    seed fat16-bad fat16-bad.img 0 "" 0 2
    # Stale entries behind the root's end mark, naming no valid cluster, as
    # a folder once longer leaves them: an entry added there must end the
    # folder again, or they read as files (repair and write).
    cp fat12.img fat12-stale.img
    python3 - fat12-stale.img <<'PY'
import struct, sys
p = sys.argv[1]
with open(p, 'r+b') as f:
    b = f.read(512)
    bps, spc, reserved, fats, entries = struct.unpack_from('<HBHBH', b, 11)
    fat_sectors = struct.unpack_from('<H', b, 22)[0]
    root = (reserved + fats * fat_sectors) * bps
    f.seek(root)
    slots = f.read(entries * 32)
    end = next(i for i in range(entries) if slots[i * 32] == 0)
    stale = b'STALE   BIN' + b'\x20' + bytes(14) + struct.pack('<HI', 4000, 1234)
    for i in range(end + 1, end + 4):
        f.seek(root + i * 32); f.write(stale[:1] + bytes([0x30 + i % 10]) + stale[2:])
PY
    seed fat12-stale fat12-stale.img 0 "" 2 4
    ;;
  ntfs)
    nt() { for f in tree/a.txt tree/empty "tree/Größe é.txt" tree/sub/b.txt; do ntfscp -f "$1" "$f" "$(basename "$f")" >/dev/null 2>&1; done; }
    truncate -s 8M ntfs.img && mkntfs -F -Q -L Fuzz ntfs.img >/dev/null 2>&1 && nt ntfs.img
    truncate -s 16M ntfs-4k.img && mkntfs -F -Q -s 4096 -L Fuzz ntfs-4k.img >/dev/null 2>&1
    truncate -s 8M ntfs-c512.img && mkntfs -F -Q -c 512 -L Fuzz ntfs-c512.img >/dev/null 2>&1
    all ntfs ntfs.img
    seed ntfs-4k ntfs-4k.img 0 "" 1 3
    seed ntfs-c512 ntfs-c512.img 0 "" 0 8
    # The backup boot sector lost; the volume marked dirty.
    cp ntfs.img ntfs-nobackup.img
    dd if=/dev/zero of=ntfs-nobackup.img bs=512 seek=$(( (8 << 11) - 1 )) count=1 conv=notrunc status=none
    seed ntfs-nobackup ntfs-nobackup.img 0 "" 0 2
    # Attribute bits 30 and 31 set on every file (other systems use them).
    cp ntfs.img ntfs-attrbits.img
    python3 - ntfs-attrbits.img <<'PY'
import struct, sys
p = sys.argv[1]
with open(p, 'r+b') as f:
    b = f.read(512)
    bps, spc = struct.unpack_from('<HB', b, 11)
    mft = struct.unpack_from('<Q', b, 0x30)[0] * bps * spc
    size = struct.unpack_from('<b', b, 0x40)[0]
    size = 2 ** -size if size < 0 else size * bps * spc
    for n in range(16, 256):
        f.seek(mft + n * size)
        rec = bytearray(f.read(size))
        if rec[:4] != b'FILE' or not rec[22] & 1:
            continue
        at = struct.unpack_from('<H', rec, 20)[0]
        while at + 24 <= size and struct.unpack_from('<I', rec, at)[0] == 0x10:
            value = at + struct.unpack_from('<H', rec, at + 20)[0]
            flags = struct.unpack_from('<I', rec, value + 32)[0]
            struct.pack_into('<I', rec, value + 32, flags | 0xC0000000)
            f.seek(mft + n * size + value + 32)
            f.write(rec[value + 32:value + 36])
            break
PY
    seed ntfs-attrbits ntfs-attrbits.img 0 "" 0 4
    ;;
  hfsplus)
    xorriso -as mkisofs -quiet -hfsplus -o x.iso tree 2>/dev/null
    read -r off len < <(python3 - x.iso <<'PY'
import struct, sys
d = open(sys.argv[1], 'rb').read(64 * 512)
bs = struct.unpack_from('>H', d, 2)[0]
for i in range(1, 64):
    e = d[i * bs:i * bs + 512]
    if e[:2] != b'PM':
        break
    if e[48:80].split(b'\0')[0] == b'Apple_HFS':
        print(struct.unpack_from('>I', e, 8)[0] * bs, struct.unpack_from('>I', e, 12)[0] * bs)
        break
PY
    )
    all xorriso x.iso "$off" ""
    if [[ -n $mkfixture ]]; then
      truncate -s 8M hfs.img
      "$mkfixture" volume --type hfs --image hfs.img --offset 0 --size 8M --label Fuzz --from tree >/dev/null
      all hfs hfs.img
      truncate -s 16M hfs-4k.img
      "$mkfixture" volume --type hfs --image hfs-4k.img --offset 0 --size 16M --cluster 4096 --label Fuzz >/dev/null
      seed hfs-4k hfs-4k.img 0 "" 1 9
      # The alternate volume header lost.
      cp hfs.img hfs-noalt.img
      dd if=/dev/zero of=hfs-noalt.img bs=512 seek=$(( (8 << 11) - 2 )) count=1 conv=notrunc status=none
      seed hfs-noalt hfs-noalt.img 0 "" 0 2
    fi
    ;;
  exfat)
    # exFAT is only read: empty volumes of each geometry, one whose root
    # holds files where the FUSE driver can put them (root and a loop
    # device), and damage in the bitmap, a chain and an entry set.
    truncate -s 8M exfat.img && mkfs.exfat -L Fuzz exfat.img >/dev/null
    truncate -s 16M exfat-512.img && mkfs.exfat -c 512 exfat-512.img >/dev/null
    truncate -s 16M exfat-4k.img && mkfs.exfat -s 4096 -c 4096 exfat-4k.img >/dev/null 2>&1 || rm -f exfat-4k.img
    seed exfat exfat.img 0 "" 0 2
    seed exfat-512 exfat-512.img 0 "" 0
    [[ -f exfat-4k.img ]] && seed exfat-4k exfat-4k.img 0 "" 1
    if [[ $(id -u) == 0 ]] && command -v mount.exfat-fuse >/dev/null; then
      truncate -s 8M exfat-tree.img && mkfs.exfat -L Fuzz -c 4096 exfat-tree.img >/dev/null
      mkdir -p mnt
      if l=$(losetup -f --show exfat-tree.img 2>/dev/null); then
        if mount.exfat-fuse "$l" mnt >/dev/null 2>&1; then
          cp -r tree/. mnt/ && for i in 1 2 3; do cat tree/sub/b.txt >> mnt/frag-a; cat tree/sub/b.txt >> mnt/frag-b; done
          umount mnt
          seed exfat-tree exfat-tree.img 0 "" 0 2
          cp exfat-tree.img exfat-spoiled.img
          # The bitmap's first byte and a root entry set's name spoiled.
          python3 - exfat-spoiled.img <<'PY'
import struct, sys
with open(sys.argv[1], 'r+b') as f:
    b = f.read(512)
    heap, _, root = struct.unpack_from('<III', b, 88)
    cluster = 512 << b[109]
    f.seek(heap * 512); f.write(b'\x00')
    f.seek(heap * 512 + (root - 2) * cluster + 5 * 32 + 4); f.write(b'\xff')
PY
          seed exfat-spoiled exfat-spoiled.img 0 "" 0
        fi
        losetup -d "$l"
      fi
    fi
    ;;
  *)
    echo "unknown kind $kind" >&2
    exit 2
    ;;
esac
printf '%s\n' "${jobs[@]}" | python3 "$sparse" --batch
