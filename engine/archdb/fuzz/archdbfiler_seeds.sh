#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Seed corpus of the archive database filer target: an MBR disk
# partitioned by sfdisk with a FAT volume (mkfs.fat) whose database folder
# holds a database file of the archive table target's seeds (put with
# mtools), one for each of those files, and the same disk with the file
# in the root only, in the target's image form (tools/fuzz/sparse_image.py).
#   engine/stub1/fuzz/archdbfiler_seeds.sh <corpus folder>
set -euo pipefail
out=${1:?corpus folder}
here=$(cd "$(dirname "$0")" && pwd)
root=$here/../../..
sparse=$root/tools/fuzz/sparse_image.py
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
python3 "$root/engine/archtable/fuzz/archfile_seeds.py" tables >/dev/null
start=2048 length=8192  # a 4 MiB volume at 1 MiB

# disk NAME TABLE FOLDER
disk() {
  local name=$1 table=$2 folder=$3
  rm -f "$name.img" part
  truncate -s 6M "$name.img"
  printf 'label: dos\nlabel-id: 0x1f2e3d4c\nstart=%d, size=%d, type=c\n' "$start" "$length" |
    sfdisk -q --no-reread --no-tell-kernel "$name.img" >/dev/null
  mkfs.fat -C -n ARCHIVES -h "$start" part $(( length / 2 )) >/dev/null
  if [[ -n $folder ]]; then
    mmd -i part "::/$folder"
    mcopy -i part "$table" "::/$folder/archive.dir"
  else
    mcopy -i part "$table" ::/archive.dir
  fi
  dd if=part of="$name.img" bs=512 seek="$start" conv=notrunc status=none
  rm -f part
  echo "$work/$name.img $out/$name 0" >> jobs
}
: > jobs
for t in tables/*; do disk "$(basename "$t")" "$t" archive_db; done
first=$(ls tables | head -1)
disk root-only "tables/$first" ""
python3 "$sparse" --batch < jobs
