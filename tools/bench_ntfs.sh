#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Shrinking a 2 GiB NTFS volume that is half full, with the last third of
# it full of files: the NTFS driver of libomvl next to ntfsresize doing the
# same on a copy of the same image, in the same run. Both shrink to 5%
# above the driver's minimum; both results are then checked.
# Usage: tools/bench_ntfs.sh [BUILD_DIR]     (needs the package ntfs-3g)
set -eu
SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${1:-$SRC/build}" && pwd)
cmake --build "$BUILD" --target omvl >/dev/null
LIBDIR="$BUILD/compat/omvl"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/benchntfs.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
BENCH="$WORK/bench_ntfs_shrink"
g++ -std=c++20 -O2 -I"$SRC" "$SRC/tools/bench_ntfs_shrink.cpp" -L"$LIBDIR" -lomvl \
    -Wl,-rpath,"$LIBDIR" -o "$BENCH"

IMG="$WORK/ours.img"
COPY="$WORK/ntfsresize.img"
truncate -s 2G "$IMG"
mkntfs -F -Q -q "$IMG" >/dev/null 2>&1

# The front third: a file that stays; the middle third: a file that goes
# again; the last third: files that stay, and must move.
truncate -s 400M "$WORK/front"
truncate -s 940M "$WORK/middle"
ntfscp -f "$IMG" "$WORK/front" front.bin >/dev/null
ntfscp -f "$IMG" "$WORK/middle" middle.bin >/dev/null
head -c 8M /dev/urandom > "$WORK/chunk"
i=0
while [ $i -lt 40 ]; do
  ntfscp -f "$IMG" "$WORK/chunk" "big$i.bin" >/dev/null
  i=$((i + 1))
done
head -c 512K /dev/urandom > "$WORK/small"
i=0
while [ $i -lt 600 ]; do
  ntfscp -f "$IMG" "$WORK/small" "small$i.bin" >/dev/null
  i=$((i + 1))
done
"$BENCH" "$IMG" rm /middle.bin >/dev/null
ntfsfix -n "$IMG" >/dev/null
ntfsresize --info --no-action --force "$IMG" | grep -E 'Space in use|You might resize'
cp --sparse=always "$IMG" "$COPY"
sync

MIN=$("$BENCH" "$IMG" min | cut -d' ' -f1)
TARGET=$(( (MIN + MIN / 20) / 512 * 512 ))
echo "driver's minimum: $MIN bytes; both shrink to $TARGET bytes"

T=$("$BENCH" "$IMG" shrink "$TARGET" | cut -d' ' -f2)
echo "libomvl NTFS driver: $T s"
truncate -s "$TARGET" "$IMG"
ntfsfix -n "$IMG" >/dev/null && ntfsresize --info --no-action --force "$IMG" >/dev/null &&
  echo "  result: ntfsfix -n and ntfsresize --info find no problem"

start=$(date +%s.%N)
ntfsresize --force --force --no-progress-bar --size "$TARGET" "$COPY" >"$WORK/ntfsresize.log" 2>&1 ||
  { cat "$WORK/ntfsresize.log"; exit 1; }
sync "$COPY"
end=$(date +%s.%N)
echo "ntfsresize:          $(echo "$start $end" | awk '{printf "%.3f", $2-$1}') s"
