#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Times the data move of a space redistribution on a 4 GiB demo disk: the
# Windows partition's NTFS volume moved 256 MiB towards the start of the
# disk (the Mac partition shrunk by 256 MiB), used clusters only, through
# ITE_MoveFs with and without the restart saver, next to dd copying as
# many bytes the same way, and next to the limit: the bytes moved read
# once and written once at the disk's sequential speed, measured with
# direct I/O in the same run. The page cache is dropped before each timing
# (root only; otherwise it says so and goes on).
#
#   tools/bench_redistribute.sh [BUILD_DIR]
#
# OMVL_BENCH_MOVE=PROGRAM times another build's omvl_bench_move (to set a
# change against the code before it).
#
# The disk is made in $TMPDIR (default /var/tmp, which must hold about
# 5 GiB). It is thrown away: the Mac volume is not shrunk first, so the
# move overwrites its tail; only the NTFS volume is checked afterwards.
set -eu
BUILD=${1:-build}
top=$(cd "$(dirname "$0")/.." && pwd)
cmake --build "$BUILD" --target omvl_bench_move vantryx-mkfixture >/dev/null
BENCH=${OMVL_BENCH_MOVE:-$BUILD/compat/omvl/omvl_bench_move}
MiB=1048576
SHIFT_MIB=256

WORK=$(mktemp -d "${TMPDIR:-/var/tmp}/benchredist.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
IMG="$WORK/disk.img"

drop_caches() {
  sync
  if ! { echo 3 > /proc/sys/vm/drop_caches; } 2>/dev/null; then
    [ -n "${warned:-}" ] || echo "note: cannot drop the page cache (not root?): timings may be warm"
    warned=1
  fi
}
now() { date +%s.%N; }
seconds() { echo "$1 $2" | awk '{printf "%.3f", $2 - $1}'; }

echo "== Demo disk (4 GiB)"
fsck="$BUILD/engine/vantryx-fsck-hfs"
"$top/tools/fixtures/make_fixture.sh" --tool "$BUILD/tools/fixtures/vantryx-mkfixture" --fsck "$fsck" \
  "$IMG" 4G > "$WORK/fixture.log" 2>&1 || { cat "$WORK/fixture.log"; exit 1; }
first=$(sgdisk -i 3 "$IMG" | awk '/^First sector:/ {print $3}')
last=$(sgdisk -i 3 "$IMG" | awk '/^Last sector:/ {print $3}')
sectors=$((last - first + 1))

# The demo tree is small: fill the NTFS volume to about 60 % with files
# written by libntfs-3g, as a used Windows system would be.
part="$WORK/windows.part"
dd if="$IMG" of="$part" bs=1M skip=$((first / 2048)) count=$((sectors / 2048)) status=none
for i in 1 2 3; do
  truncate -s 400M "$WORK/data$i.bin"
  "$BENCH" fill "$WORK/data$i.bin" 0 400
  ntfscp -q "$part" "$WORK/data$i.bin" "data$i.bin"
  rm -f "$WORK/data$i.bin"
done
ntfsfix -n "$part" > /dev/null
dd if="$part" of="$IMG" bs=1M seek=$((first / 2048)) conv=notrunc status=none
rm -f "$part"
# The target area, now a hole in the image, is written once so that every
# run below writes over allocated blocks.
dd if=/dev/zero of="$IMG" bs=1M seek=$((first / 2048 - SHIFT_MIB)) count=$SHIFT_MIB \
  conv=notrunc status=none
sync
echo "NTFS volume: sector $first, $((sectors / 2048)) MiB"

echo "== Sequential speed of the disk (direct I/O, 1 GiB each way)"
drop_caches
t0=$(now)
dd if="$IMG" of=/dev/null bs=16M skip=$((first / 2048 / 16)) count=64 iflag=direct status=none
read_s=$(seconds "$t0" "$(now)")
dd if=/dev/zero of="$WORK/scratch" bs=16M count=64 status=none
drop_caches
t0=$(now)
dd if=/dev/zero of="$WORK/scratch" bs=16M count=64 oflag=direct conv=notrunc,fdatasync status=none
write_s=$(seconds "$t0" "$(now)")
rm -f "$WORK/scratch"
echo "read $(echo "$read_s" | awk '{printf "%.0f", 1024 / $1}') MiB/s, write $(echo "$write_s" | awk '{printf "%.0f", 1024 / $1}') MiB/s"

shift=$((SHIFT_MIB * 2048))
move() {  # START SHIFT saver|nosaver -> "seconds=... bytes=..."
  drop_caches
  "$BENCH" volume "$IMG" "$1" "$sectors" "$2" "$3"
}
field() { echo "$1" | tr ' ' '\n' | awk -F= -v k="$2" '$1 == k {print $2}'; }

echo "== Moves (used clusters, $SHIFT_MIB MiB towards the start)"
with=$(move "$first" "-$shift" saver)
echo "with the restart saver:    $with"
back=$(move $((first - shift)) "$shift" nosaver)
echo "back, without the saver:   $back"
without=$(move "$first" "-$shift" nosaver)
echo "without the restart saver: $without"
bytes=$(field "$with" bytes)

# The moved volume must be sound before its figures count.
dd if="$IMG" of="$WORK/moved.part" bs=1M skip=$((first / 2048 - SHIFT_MIB)) count=$((sectors / 2048)) \
  status=none
ntfsfix -n "$WORK/moved.part" > /dev/null || { echo "the moved NTFS volume is damaged"; exit 1; }
rm -f "$WORK/moved.part"

echo "== dd copying the same bytes the same way"
drop_caches
t0=$(now)
dd if="$IMG" of="$IMG" bs=16M iflag=skip_bytes,count_bytes oflag=seek_bytes \
  skip=$(((first - shift) * 512)) seek=$(((first - 2 * shift) * 512)) count="$bytes" \
  conv=notrunc,fdatasync status=none
dd_s=$(seconds "$t0" "$(now)")

echo "== Result"
echo "$bytes $read_s $write_s $(field "$with" seconds) $(field "$without" seconds) $dd_s" | awk '{
  mib = $1 / 1048576; rbw = 1024 / $2; wbw = 1024 / $3
  limit = mib / rbw + mib / wbw
  printf "bytes moved:             %.0f MiB\n", mib
  printf "limit (read + write):    %.2f s (%.0f MiB x 2 at %.0f MiB/s)\n", limit, mib, 2 * mib / limit
  printf "dd:                      %.2f s  %.2fx the limit\n", $6, $6 / limit
  printf "move with the saver:     %.2f s  %.2fx the limit, %.2fx dd\n", $4, $4 / limit, $4 / $6
  printf "move without the saver:  %.2f s  %.2fx the limit, %.2fx dd\n", $5, $5 / limit, $5 / $6
  printf "cost of the saver:       %.2fx\n", $4 / $5
}'
