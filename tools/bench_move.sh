#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Throughput of a 1 GiB volume move (ITE_MoveFs, every sector, towards the
# start of an image file) next to dd copying the same bytes the same way in
# the same run. Usage: tools/bench_move.sh [BUILD_DIR]
set -eu
BUILD=${1:-build}
cmake --build "$BUILD" --target omvl_bench_move >/dev/null
BENCH="$BUILD/compat/omvl/omvl_bench_move"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/benchmove.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
IMG="$WORK/disk.img"
# The volume: 1 GiB at 128 MiB, moved 64 MiB towards the start.
truncate -s 1216M "$IMG"
"$BENCH" fill "$IMG" 0 1216

"$BENCH" move "$IMG" 128 1024 -64
"$BENCH" move "$IMG" 64 1024 64 saver

start=$(date +%s.%N)
dd if="$IMG" of="$IMG" bs=4M skip=32 seek=16 count=256 conv=notrunc,fdatasync status=none
end=$(date +%s.%N)
echo "dd bs=4M conv=notrunc: $(echo "$start $end" | awk '{printf "1024 MiB in %.2f s = %.0f MiB/s", $2-$1, 1024/($2-$1)}')"
