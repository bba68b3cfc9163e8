#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Times a space redistribution against what the storage can do in the
# same run:
#
# 1. The library move: the Windows partition's NTFS volume of a 4 GiB
#    demo disk (filled to about 60 %) moved 256 MiB towards the start and
#    back, used clusters only, through ITE_MoveFs with and without the
#    restart saver (omvl_bench_move).
# 2. End to end: `vantryx-cli --yes redistribute` shrinking the Mac
#    partition by 256 MiB and growing it back, on demo disks of each size
#    in BENCH_SIZES (filled the same way; the 192 MiB demo disk as it is
#    shows the fixed cost of a run).
#
# The practical limit is measured in every round: the same number of bytes
# copied from the disk's volume to a file on the same storage, once
# buffered and ending in fdatasync, once with direct I/O in 64 MiB blocks;
# the faster of the two counts. The sides compared run interleaved (the
# order of one round reversed in the next: A B, B A), the page cache
# dropped before each timing, and each side is shown by its minimum and
# median over the rounds and the ratio of its median to the limit's.
#
#   tools/bench_redistribute.sh [BUILD_DIR]
#
# BENCH_SIZES   disks of the end-to-end part (default "192M 4G 16G"; empty:
#               none)
# BENCH_ROUNDS  rounds, at least 3 (default 3)
# BENCH_LIBRARY 0 leaves the library move out
# OTHER_BUILD   another build tree (the code before a change): its
#               vantryx-cli and omvl_bench_move run as sides of their own,
#               interleaved with this tree's
# TMPDIR        where the disks are made (default /var/tmp): it must hold
#               about twice the largest size
#
# Run it as root (the page cache is dropped before each timing; without
# root it says so and the figures are warm) on a machine as quiet as can
# be had: the figures of a shared machine swing from run to run, which the
# minimum and the median only soften.
set -euo pipefail
BUILD=$(cd "${1:-build}" && pwd)
top=$(cd "$(dirname "$0")/.." && pwd)
SIZES=${BENCH_SIZES-"192M 4G 16G"}
ROUNDS=${BENCH_ROUNDS:-3}
[ "$ROUNDS" -ge 3 ] || { echo "BENCH_ROUNDS must be at least 3"; exit 2; }
MiB=1048576
SHIFT_MIB=256

cmake --build "$BUILD" --target omvl_bench_move vantryx-mkfixture vantryx-cli vantryx-fsck-hfs >/dev/null
declare -A CLI BENCH
CLI[this]=$BUILD/tools/vantryx-cli
BENCH[this]=$BUILD/compat/omvl/omvl_bench_move
BUILDS=(this)
if [ -n "${OTHER_BUILD:-}" ]; then
  OTHER_BUILD=$(cd "$OTHER_BUILD" && pwd)
  CLI[other]=$OTHER_BUILD/tools/vantryx-cli
  BENCH[other]=$OTHER_BUILD/compat/omvl/omvl_bench_move
  for p in "${CLI[other]}" "${BENCH[other]}"; do [ -x "$p" ] || { echo "missing $p"; exit 2; }; done
  BUILDS+=(other)
fi
FILL=${BENCH[this]}
FSCK=$BUILD/engine/vantryx-fsck-hfs

WORK=$(mktemp -d "${TMPDIR:-/var/tmp}/benchredist.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
SAMPLES=$WORK/samples  # lines "section side seconds [rss_kib]"
: > "$SAMPLES"

warned=
drop_caches() {
  sync
  if ! { echo 3 > /proc/sys/vm/drop_caches; } 2>/dev/null; then
    [ -n "$warned" ] || echo "note: cannot drop the page cache (not root?): timings may be warm"
    warned=1
  fi
}
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$(now)" 'BEGIN {printf "%.3f", b - a}'; }
sample() { echo "$1 $2 $3 ${4:-}" >> "$SAMPLES"; }

# A demo disk of that size with its NTFS volume filled to about 60 % by
# files that libntfs-3g writes, as a used Windows system would be (the
# 192 MiB disk as it is). USED becomes the bytes in use in the volume,
# which a redistribution moves.
USED=0
make_disk() {  # IMAGE SIZE
  local img=$1 size=$2
  "$top/tools/fixtures/make_fixture.sh" --tool "$BUILD/tools/fixtures/vantryx-mkfixture" \
    --fsck "$FSCK" "$img" "$size" > "$WORK/fixture.log" 2>&1 || { cat "$WORK/fixture.log"; exit 1; }
  local first last sectors part files i
  first=$(sgdisk -i 3 "$img" | awk '/^First sector:/ {print $3}')
  last=$(sgdisk -i 3 "$img" | awk '/^Last sector:/ {print $3}')
  sectors=$((last - first + 1))
  part=$WORK/windows.part
  dd if="$img" of="$part" bs=1M skip=$((first / 2048)) count=$((sectors / 2048)) status=none
  files=0
  [ "$size" = 192M ] || files=$((sectors * 512 * 6 / 10 / (400 * MiB)))
  for i in $(seq 1 "$files"); do
    truncate -s 400M "$WORK/data.bin"
    "$FILL" fill "$WORK/data.bin" 0 400
    ntfscp -q "$part" "$WORK/data.bin" "data$i.bin"
    # The verifier checks them with the rest.
    echo "$(sha256sum < "$WORK/data.bin" | cut -d' ' -f1)  windows/data$i.bin" >> "$WORK/manifest.sha256"
  done
  rm -f "$WORK/data.bin"
  ntfsfix -n "$part" > /dev/null
  USED=$(ntfsresize -i -f "$part" | awk '/Space in use/ {printf "%.0f\n", $5 * 1000000}')
  USED=$(( USED / MiB * MiB ))
  [ "$files" -eq 0 ] || dd if="$part" of="$img" bs=1M seek=$((first / 2048)) conv=notrunc status=none
  rm -f "$part"
}

# The practical limit for BYTES read from the image at OFFSET: the bytes
# copied to a file of their own on the same storage, buffered (ending in
# fdatasync) and direct; both are samples, the section's limit is the
# faster of each round.
limit() {  # SECTION IMAGE OFFSET BYTES
  local section=$1 img=$2 offset=$3 bytes=$4 t
  local scratch=$WORK/scratch
  if [ ! -f "$scratch" ] || [ "$(stat -c %s "$scratch")" -lt "$bytes" ]; then
    dd if=/dev/zero of="$scratch" bs=64M count=$(((bytes + 64 * MiB - 1) / (64 * MiB))) \
      conv=fdatasync status=none
  fi
  drop_caches
  t=$(now)
  dd if="$img" of="$scratch" bs=16M iflag=skip_bytes,count_bytes skip="$offset" count="$bytes" \
    conv=notrunc,fdatasync status=none
  local buffered
  buffered=$(elapsed "$t")
  drop_caches
  t=$(now)
  dd if="$img" of="$scratch" bs=64M iflag=direct,skip_bytes,count_bytes oflag=direct \
    skip="$offset" count="$bytes" conv=notrunc status=none
  local direct
  direct=$(elapsed "$t")
  sample "$section" "limit-buffered" "$buffered"
  sample "$section" "limit-direct" "$direct"
  sample "$section" "limit" "$(awk -v a="$buffered" -v b="$direct" 'BEGIN {print (a < b ? a : b)}')"
}

# The sides of a round in order: as listed in odd rounds, reversed in even
# ones, so that no side always runs in the same place.
order() {  # ROUND SIDE...
  local round=$1; shift
  if [ $((round % 2)) -eq 1 ]; then printf '%s\n' "$@"; else printf '%s\n' "$@" | tac; fi
}

# min, median, and the median's ratio to the section's limit.
report() {  # SECTION TITLE
  echo "== $2"
  awk -v section="$1" '
    $1 == section { v[$2] = v[$2] " " $3; if ($4 != "") m[$2] = m[$2] " " $4 }
    function sorted(s, a,   n, i, j, t) {
      n = split(s, a, " ")
      for (i = 2; i <= n; i++) { t = a[i]; for (j = i - 1; j >= 1 && a[j] > t; j--) a[j + 1] = a[j]; a[j + 1] = t }
      return n
    }
    function median(s,   a, n) { n = sorted(s, a); return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2 }
    function least(s,   a) { sorted(s, a); return a[1] }
    function most(s,   a, n) { n = sorted(s, a); return a[n] }
    END {
      lim = ("limit" in v) ? median(v["limit"]) : 0
      printf "  %-26s %5s %9s %9s %9s %9s\n", "side", "runs", "min s", "median s", "x limit", "max RSS"
      n = 0
      for (k in v) keys[++n] = k
      for (i = 2; i <= n; i++) { t = keys[i]; for (j = i - 1; j >= 1 && keys[j] > t; j--) keys[j + 1] = keys[j]; keys[j + 1] = t }
      for (i = 1; i <= n; i++) {
        k = keys[i]; c = split(v[k], tmp, " ")
        rss = (k in m) ? sprintf("%.1f MB", most(m[k]) / 1024) : ""
        printf "  %-26s %5d %9.2f %9.2f %9s %9s\n", k, c, least(v[k]), median(v[k]),
               (lim > 0 ? sprintf("%.2f", median(v[k]) / lim) : "-"), rss
      }
      if (("saver" in v) && ("nosaver" in v))
        printf "  cost of the restart saver (medians): %.2fx\n", median(v["saver"]) / median(v["nosaver"])
      if (("other-saver" in v) && ("other-nosaver" in v))
        printf "  cost of the restart saver, other build: %.2fx\n", median(v["other-saver"]) / median(v["other-nosaver"])
    }' "$SAMPLES"
}

field() { tr ' ' '\n' <<< "$1" | awk -F= -v k="$2" '$1 == k {print $2}'; }

library_section() {
  echo "== Library move: demo disk (4 GiB), NTFS moved $SHIFT_MIB MiB and back, used clusters only"
  local img=$WORK/lib.img first last sectors shift
  make_disk "$img" 4G
  first=$(sgdisk -i 3 "$img" | awk '/^First sector:/ {print $3}')
  last=$(sgdisk -i 3 "$img" | awk '/^Last sector:/ {print $3}')
  sectors=$((last - first + 1))
  shift=$((SHIFT_MIB * 2048))
  # The target area, a hole in the image, is written once so that every
  # run writes over allocated blocks. The Mac volume is not shrunk first:
  # its tail is overwritten, and only the NTFS volume is checked.
  dd if=/dev/zero of="$img" bs=1M seek=$((first / 2048 - SHIFT_MIB)) count=$SHIFT_MIB \
    conv=notrunc status=none
  local sides=() b
  for b in "${BUILDS[@]}"; do sides+=("$b:saver" "$b:nosaver"); done
  local bytes round side build mode out there back rss name
  # A first move there and back, not counted, tells how many bytes a move
  # writes: the limit copies as many.
  out=$("${BENCH[this]}" volume "$img" "$first" "$sectors" "-$shift" nosaver) || exit 1
  bytes=$(field "$out" bytes)
  "${BENCH[this]}" volume "$img" $((first - shift)) "$sectors" "$shift" nosaver > /dev/null || exit 1
  for round in $(seq 1 "$ROUNDS"); do
    for side in $(order "$round" limit "${sides[@]}"); do
      if [ "$side" = limit ]; then
        limit lib "$img" $((first * 512)) "$bytes"
        continue
      fi
      build=${side%%:*} mode=${side#*:}
      drop_caches
      out=$( { /usr/bin/time -f "rss=%M" "${BENCH[$build]}" volume "$img" "$first" "$sectors" "-$shift" "$mode"; } 2>&1) \
        || { echo "$out"; exit 1; }
      there=$(field "$(head -n1 <<< "$out")" seconds); rss=$(field "$(tail -n1 <<< "$out")" rss)
      drop_caches
      out=$( { /usr/bin/time -f "rss=%M" "${BENCH[$build]}" volume "$img" $((first - shift)) "$sectors" "$shift" "$mode"; } 2>&1) \
        || { echo "$out"; exit 1; }
      back=$(field "$(head -n1 <<< "$out")" seconds)
      name=$mode
      [ "$build" = other ] && name=other-$mode
      sample lib "$name" "$there" "$rss"
      sample lib "$name" "$back" "$rss"
    done
  done
  dd if="$img" of="$WORK/moved.part" bs=1M skip=$((first / 2048)) count=$((sectors / 2048)) status=none
  ntfsfix -n "$WORK/moved.part" > /dev/null || { echo "the moved NTFS volume is damaged"; exit 1; }
  rm -f "$WORK/moved.part" "$img"
  echo "  bytes moved each way: $((bytes / MiB)) MiB"
  report lib "Library move (each way; limit: the same bytes copied once)"
}

macsize() { sgdisk -i 2 "$1" | awk '/^First sector/ {f=$3} /^Last sector/ {printf "%.0f\n", ($3 - f + 1) * 512}'; }

# One redistribution by a build's command; its time and largest RSS.
redistribute() {  # SECTION SIDE BUILD IMAGE MAC_BYTES
  local out
  drop_caches
  local t
  t=$(now)
  out=$(cd "$WORK/run" && VANTRYX_DISKS=$4 /usr/bin/time -f "rss=%M" "${CLI[$3]}" --yes --logs "$WORK/run/" \
    redistribute 0 "$5" 2>&1) || { echo "$out"; echo "redistribution failed ($3)"; exit 1; }
  sample "$1" "$2" "$(elapsed "$t")" "$(field "$(tail -n1 <<< "$out")" rss)"
}

end_to_end_section() {  # SIZE
  local size=$1 img=$WORK/e2e.img
  echo "== End to end: vantryx-cli redistribute on a $size demo disk"
  make_disk "$img" "$size"
  mkdir -p "$WORK/run"
  local mac first round b shrink
  mac=$(macsize "$img")
  first=$(sgdisk -i 3 "$img" | awk '/^First sector:/ {print $3}')
  # By 256 MiB, or a quarter of a small Mac partition.
  shrink=$SHIFT_MIB
  [ $((mac / MiB / 4)) -lt "$shrink" ] && shrink=$((mac / MiB / 4))
  echo "  NTFS in use: $((USED / MiB)) MiB; the Mac partition shrinks by $shrink MiB and grows back"
  local section=e2e-$size
  for round in $(seq 1 "$ROUNDS"); do
    for b in $(order "$round" limit "${BUILDS[@]}"); do
      if [ "$b" = limit ]; then
        limit "$section" "$img" $((first * 512)) "$USED"
        continue
      fi
      redistribute "$section" "$b-shrink" "$b" "$img" $((mac - shrink * MiB))
      redistribute "$section" "$b-grow" "$b" "$img" "$mac"
    done
  done
  report "$section" "End to end, $size (each of shrink and grow against one copy of the bytes in use)"
  # The figures stand; a disk that is not as it was makes the run fail.
  local now_mac
  now_mac=$(macsize "$img")
  [ "$now_mac" = "$mac" ] || { echo "  the Mac partition did not come back to its size: $now_mac bytes, was $mac"; FAILED=1; }
  sgdisk -v "$img" | grep -q "No problems found" || { sgdisk -v "$img"; exit 1; }
  python3 "$top/tools/fixtures/verify_fixture.py" --fsck "$FSCK" --resized --volumes mac,windows \
    "$img" "$WORK/manifest.sha256" > "$WORK/verify.log" 2>&1 \
    || { cat "$WORK/verify.log"; echo "the disk is not sound after the runs"; exit 1; }
  rm -f "$img"
}

echo "Vantry X redistribution benchmark, $(date -u +%Y-%m-%dT%H:%MZ), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "rounds: $ROUNDS; builds: ${BUILDS[*]}${OTHER_BUILD:+ (other: $OTHER_BUILD)}"
[ "${BENCH_LIBRARY:-1}" = 0 ] || library_section
FAILED=0
for s in $SIZES; do end_to_end_section "$s"; done
echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
exit "$FAILED"
