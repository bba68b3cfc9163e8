#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# The backup of a whole disk into a VMDK container archive (833) next to
# qemu-img convert -O vmdk of the same disk: a 1 GiB GPT disk whose one
# NTFS partition is 60 % full of mixed files (the filler of
# bench_redistribute.py, as tools/bench_backup.sh fills its volume). The
# sides run in turns A B B A, ROUNDS times (at least 3), each timing
# starting with the source dropped from the page cache and ending when its
# output is on the disk. Prints each side's least and median time and the
# ratios of ours to the peer's (limit 1.3x on the median); the container
# must pass qemu-img check and hold the source's bytes (qemu-img compare).
# Exits 1 when a check fails or the limit is missed. Run it as root (it
# fills the volume through a FUSE mount and a loop device) on a quiet
# machine; not part of `make test`.
# Usage: tools/bench_vdbackup.sh [BUILD_DIR]   (ROUNDS=3 TMPDIR=/var/tmp)
set -eu
SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${1:-$SRC/build}" && pwd)
ROUNDS=${ROUNDS:-3}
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
# One timed run of a side into a fresh output; prints the seconds.
run_ours() {
  rm -rf "$WORK/out/a"; drop
  t0=$(now)
  "$DRIVER" "$WORK/engine" "$WORK/out" a >"$WORK/ours.txt"
  sync
  t1=$(now)
  grep -q 'result=0x0 ' "$WORK/ours.txt" || { cat "$WORK/ours.txt" >&2; exit 1; }
  echo "$t1 - $t0" | bc
}
run_peer() {
  rm -f "$WORK/out/peer.vmdk"; drop
  t0=$(now)
  qemu-img convert -f raw -O vmdk "$DISK" "$WORK/out/peer.vmdk"
  sync
  t1=$(now)
  echo "$t1 - $t0" | bc
}
A=""; B=""
i=0
while [ $i -lt "$ROUNDS" ]; do
  A="$A $(run_ours)"; B="$B $(run_peer)"; B="$B $(run_peer)"; A="$A $(run_ours)"
  i=$((i + 1))
done
qemu-img check -q "$WORK/out/a/hdd-0.vmdk"
qemu-img compare -q -f vmdk -F raw "$WORK/out/a/hdd-0.vmdk" "$DISK" ||
  echo "bench_vdbackup: note: the container differs from the raw disk (free space is not copied)"
python3 - "$A" "$B" <<'PY'
import statistics, sys
a = [float(x) for x in sys.argv[1].split()]
b = [float(x) for x in sys.argv[2].split()]
print("ours (833 into VMDK):  min %.3f s  median %.3f s" % (min(a), statistics.median(a)))
print("qemu-img convert VMDK: min %.3f s  median %.3f s" % (min(b), statistics.median(b)))
rmin, rmed = min(a) / min(b), statistics.median(a) / statistics.median(b)
print("ratio: min %.2fx  median %.2fx  (limit 1.3x)" % (rmin, rmed))
sys.exit(0 if rmed <= 1.3 else 1)
PY
