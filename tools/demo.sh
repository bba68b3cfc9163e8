#!/usr/bin/env bash
# make demo: generates a demo disk (GPT with an EFI, a Mac and a Windows
# partition, each volume filled with known files, and a hybrid MBR, as a
# two-system Mac disk has), then starts the engine on it and shows what it
# wrote.
set -euo pipefail
build=${1:-build}
top=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vantryx-demo.XXXXXX")
img="$work/demo-disk.img"

case "$build" in /*) ;; *) build="$top/$build" ;; esac

echo "== Demo disk: $img"
# The EFI, Mac and Windows volumes hold known files (manifest.sha256 next
# to the image); the script checks them with the outside readers.
"$top/tools/fixtures/make_fixture.sh" --tool "$build/tools/fixtures/vantryx-mkfixture" \
    --fsck "$build/engine/vantryx-fsck-hfs" "$img" 256M | sed 's/^/  /'
sgdisk -p "$img" | sed -n '/^Number/,$p'

echo "== Engine start"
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
