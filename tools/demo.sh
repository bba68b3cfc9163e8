#!/usr/bin/env bash
# make demo: generates a demo disk (GPT with an EFI, a Mac and a Windows
# partition and a hybrid MBR, as a two-system Mac disk has), then starts
# the engine on it and shows what it wrote.
set -euo pipefail
build=${1:-build}
top=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vantryx-demo.XXXXXX")
img="$work/demo-disk.img"

echo "== Demo disk: $img"
truncate -s 256M "$img"
sgdisk -Z "$img" >/dev/null 2>&1 || true
sgdisk -n 1:2048:+40M -t 1:EF00 -c 1:EFI \
       -n 2:0:+120M   -t 2:AF00 -c 2:Macintosh \
       -n 3:0:0       -t 3:0700 -c 3:Windows "$img" >/dev/null
# The hybrid MBR is its own call: sgdisk applies -h before -n.
sgdisk -h 2:3 "$img" >/dev/null
sgdisk -p "$img" | sed -n '/^Number/,$p'

echo "== Engine start"
case "$build" in /*) ;; *) build="$top/$build" ;; esac
VANTRYX_DISKS="$img" "$build/tools/vantryx-demo" "$work/engine"

echo "== What the engine wrote"
(cd "$work/engine" && find . -type f -printf '  %p (%s bytes)\n' | sort)
for f in "$work"/engine/logs/tklog.txt "$work"/engine/logs/bioosx.txt; do
  [ -f "$f" ] || continue
  echo "-- $(basename "$f") (first lines)"
  head -n 12 "$f" | sed 's/^/  /'
done
echo "== Settings file (first lines of layout.ini)"
head -n 8 "$work/engine/layout.ini" | sed 's/^/  /'
echo "Demo folder: $work"
