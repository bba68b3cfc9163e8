#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Seed corpus of the Windows search target: an MBR disk partitioned by
# sfdisk with a disk signature, its NTFS volume (mkntfs) holding an
# installed Windows' records as the suite's demo disk does (the SYSTEM
# and SOFTWARE hives and the BCD store made with hivex by make_hives.py,
# placed with ntfscp) and a boot.ini; the same disk with a damaged SYSTEM
# hive, and one whose volume holds only a boot.ini, in the target's image
# form (tools/fuzz/sparse_image.py).
#   engine/stub1/fuzz/winsearch_seeds.sh <corpus folder> <vantryx-mkfixture>
set -euo pipefail
out=${1:?corpus folder}
tool=${2:?vantryx-mkfixture}
here=$(cd "$(dirname "$0")" && pwd)
root=$here/../../..
sparse=$root/tools/fuzz/sparse_image.py
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

signature=$(( 0x2C8F1A37 ))
start=2048 length=30720  # a 15 MiB volume at 1 MiB
python3 "$root/tools/fixtures/make_hives.py" hives --mbr "$signature" $(( start * 512 )) $(( length * 512 )) >/dev/null
printf '[boot loader]\r\ntimeout=30\r\ndefault=multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS\r\n[operating systems]\r\nmulti(0)disk(0)rdisk(0)partition(1)\\WINDOWS="Windows XP" /fastdetect\r\n' > boot.ini

# disk NAME WINDOWS(0|1) SYSTEM-HIVE
disk() {
  local name=$1 windows=$2 system=$3
  rm -f "$name.img" part
  truncate -s 17M "$name.img"
  printf 'label: dos\nlabel-id: 0x%08x\nstart=%d, size=%d, type=7, bootable\n' "$signature" "$start" "$length" |
    sfdisk -q --no-reread --no-tell-kernel "$name.img" >/dev/null
  truncate -s $(( length * 512 )) part
  mkntfs -F -Q -q -L Windows -s 512 -p "$start" -H 255 -S 63 part >/dev/null 2>&1
  ntfscp -q part boot.ini boot.ini
  if [[ $windows == 1 ]]; then
    "$tool" ntfs-mkdir part Windows Windows/system32 Windows/system32/config Boot
    ntfscp -q part "$system" Windows/system32/config/system
    ntfscp -q part hives/SOFTWARE Windows/system32/config/software
    ntfscp -q part hives/BCD Boot/BCD
  fi
  dd if=part of="$name.img" bs=512 seek="$start" conv=notrunc status=none
  rm -f part
}
disk windows 1 hives/SYSTEM
# The SYSTEM hive's root key offset and a bin header spoiled.
cp hives/SYSTEM damaged
python3 - damaged <<'PY'
import sys
with open(sys.argv[1], 'r+b') as f:
    f.seek(36); f.write(b'\xff\xff\xff\x7f')
    f.seek(4096); f.write(b'hbiX')
PY
disk damaged 1 damaged
disk bootini 0 hives/SYSTEM
printf '%s\n' "$work/windows.img $out/windows 0" "$work/damaged.img $out/damaged 0" \
  "$work/bootini.img $out/bootini 0" | python3 "$sparse" --batch
