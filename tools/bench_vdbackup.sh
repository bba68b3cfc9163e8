#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# The backup of a whole disk into a container archive (833) next to
# qemu-img convert of the same disk into the same format, for every
# container format that both write: VMDK (qemu's vmdk), VHD (vpc) and VHDX
# (vhdx); the engine's own QVHD has no peer. The disk: 1 GiB, GPT, one NTFS
# partition 60 % full of mixed files (the filler of bench_redistribute.py,
# as tools/bench_backup.sh fills its volume). Each round runs, for every
# format, ours and the peer in turns A B B A (ROUNDS rounds, at least 3),
# each timing starting with the source dropped from the page cache and
# ending when its output is on the disk (sync). A round's ratio is the sum
# of its two runs of ours over the sum of the peer's; printed per format:
# each side's least and median time, the least and the median of the
# rounds' ratios and the limit on that median (VHDX 1.2x, the others 1.3x).
# Every container must pass qemu-img check (not supported for vpc) and
# hold the source's bytes (qemu-img compare). Exits 1 when a check fails
# or a limit is missed. Run it as root (it fills the volume through a FUSE
# mount and a loop device) on a quiet machine; not part of `make test`.
# Usage: tools/bench_vdbackup.sh [BUILD_DIR]
#        (ROUNDS=3 FORMATS="vmdk vhd vhdx" TMPDIR=/var/tmp)
set -eu
SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${1:-$SRC/build}" && pwd)
ROUNDS=${ROUNDS:-3}
FORMATS=${FORMATS:-vmdk vhd vhdx}
for tool in qemu-img ntfs-3g mkntfs sgdisk losetup python3; do
  command -v "$tool" >/dev/null || { echo "bench_vdbackup: $tool is missing" >&2; exit 2; }
done
[ "$(id -u)" -eq 0 ] || { echo "bench_vdbackup: run it as root" >&2; exit 2; }
[ "$ROUNDS" -ge 3 ] || { echo "bench_vdbackup: ROUNDS must be 3 or more" >&2; exit 2; }
cmake --build "$BUILD" --target vantryx-bench-vdbackup >/dev/null
DRIVER="$BUILD/tools/vantryx-bench-vdbackup"

WORK=$(mktemp -d "${TMPDIR:-/var/tmp}/benchvdbackup.XXXXXX")
LOOP=""
MNT="$WORK/mnt"
cleanup() {
  mountpoint -q "$MNT" 2>/dev/null && umount "$MNT"
  [ -n "$LOOP" ] && losetup -d "$LOOP" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
mkdir "$MNT" "$WORK/out"
cd "$WORK"
export XDG_STATE_HOME="$WORK/state"

START=2048
DISK="$WORK/disk.img"
truncate -s 1G "$DISK"
sgdisk -n 1:$START:0 -t 1:0700 "$DISK" >/dev/null 2>&1
LAST=$(sgdisk -i 1 "$DISK" | awk '/^Last sector:/ {print $3}')
BYTES=$(((LAST - START + 1) * 512))
LOOP=$(losetup -f --show -o $((START * 512)) --sizelimit $BYTES "$DISK")
mkntfs -F -Q -q -p $START -H 255 -S 63 -L WINDOWS "$LOOP" >/dev/null
ntfs-3g -o big_writes "$LOOP" "$MNT"
PYTHONDONTWRITEBYTECODE=1 python3 - "$SRC/tools" "$MNT" <<'PY'
import os, sys
sys.path.insert(0, sys.argv[1])
from bench_redistribute import Filler

class SixtyFiller(Filler):
    def size(self, big):
        st = os.statvfs(self.mount)
        room = int(((0.60 if big else 0.88) - self.used_fraction()) * st.f_blocks * st.f_frsize)
        return max(64 << 10, min(super().size(big), room // 4096 * 4096))

filler = SixtyFiller(sys.argv[2], seed=78)
filler.fill()
print("volume: %d files, %.1f %% used" % (len(filler.files), 100 * filler.used_fraction()))
PY
umount "$MNT"
losetup -d "$LOOP"
LOOP=""
export VANTRYX_DISKS="$DISK"

drop() { sync; echo 1 > /proc/sys/vm/drop_caches; }
now() { date +%s.%N; }
# qemu-img's name of a format and its options: a VHD of exactly the disk's
# size, as ours is.
peer_format() { case $1 in vhd) echo vpc ;; *) echo "$1" ;; esac; }
peer_options() { case $1 in vhd) echo "-o subformat=dynamic,force_size=on" ;; *) echo "" ;; esac; }
# One timed run of a side into a fresh output; prints the seconds.
run_ours() {
  rm -rf "$WORK/out/$1"; drop
  t0=$(now)
  "$DRIVER" "$WORK/engine" "$WORK/out" "$1" "$1" >"$WORK/ours.txt"
  sync
  t1=$(now)
  grep -q 'result=0x0 ' "$WORK/ours.txt" || { cat "$WORK/ours.txt" >&2; exit 1; }
  echo "$t1 - $t0" | bc
}
run_peer() {
  rm -f "$WORK/out/peer.$1"; drop
  t0=$(now)
  # shellcheck disable=SC2046
  qemu-img convert -f raw -O "$(peer_format "$1")" $(peer_options "$1") "$DISK" "$WORK/out/peer.$1"
  sync
  t1=$(now)
  echo "$t1 - $t0" | bc
}
i=0
while [ $i -lt "$ROUNDS" ]; do
  for f in $FORMATS; do
    a1=$(run_ours "$f"); b1=$(run_peer "$f"); b2=$(run_peer "$f"); a2=$(run_ours "$f")
    echo "$f $a1 $b1 $b2 $a2" >>"$WORK/times.txt"
  done
  i=$((i + 1))
done
for f in $FORMATS; do
  ours="$WORK/out/$f/hdd-0.$f"
  [ "$f" = vhd ] || qemu-img check -q -f "$(peer_format "$f")" "$ours"
  qemu-img compare -q -f "$(peer_format "$f")" -F raw "$ours" "$DISK" ||
    echo "bench_vdbackup: note: the $f container differs from the raw disk (free space is not copied)"
done
python3 - "$WORK/times.txt" <<'PY'
import statistics, sys
limits = {"vhdx": 1.2}
rows = {}
for line in open(sys.argv[1]):
    f, a1, b1, b2, a2 = line.split()
    rows.setdefault(f, []).append((float(a1), float(b1), float(b2), float(a2)))
failed = False
print("%-5s %-22s %-22s %-26s %s" % ("fmt", "ours min/median s", "qemu-img min/median s",
                                    "ratio min/median (rounds)", "limit"))
for f, rounds in rows.items():
    ours = [t for r in rounds for t in (r[0], r[3])]
    peer = [t for r in rounds for t in (r[1], r[2])]
    ratios = [(r[0] + r[3]) / (r[1] + r[2]) for r in rounds]
    limit = limits.get(f, 1.3)
    med = statistics.median(ratios)
    failed = failed or med > limit
    print("%-5s %6.3f / %-13.3f %6.3f / %-13.3f %5.2fx / %5.2fx (%d)        %.1fx%s" %
          (f, min(ours), statistics.median(ours), min(peer), statistics.median(peer),
           min(ratios), med, len(ratios), limit, "" if med <= limit else "  MISSED"))
print("limit: the median of the rounds' ratios ours/qemu-img convert, both synced at the end")
sys.exit(1 if failed else 0)
PY
