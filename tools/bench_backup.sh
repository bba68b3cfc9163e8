#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# The partition backup (274) and restore (272) of a 1 GiB NTFS volume, 60 %
# full of mixed files, next to ntfsclone doing the same in the same run:
#   backup:  ours into a host folder at each of LEVELS, against
#            ntfsclone --save-image -o - VOLUME | gzip -1 > FILE;
#   restore: ours from that archive onto an equal, freshly formatted
#            partition of another disk, against gunzip -c FILE |
#            ntfsclone --restore-image --overwrite VOLUME -.
# The archive's level 1 is its byte-run coding; zlib starts at level 2
# (levels 2 to 9 are zlib's), so LEVELS is "1 2" unless given.
# The sides run in turns (A B C, then C B A; ROUNDS, at least 3), each
# timing starting with its own files dropped from the page cache and
# ending when its output is on the disk. Prints each side's least and
# median time, per level the ratios of the least times and of the medians
# against the limits (1.3x the peer's backup time, 1.1x its archive size,
# 1.3x its restore time), the bytes our restore wrote against the bytes
# the archive holds (limit 1.02x) and those our backup read against the
# used ones (see "Bytes moved"), and our largest resident set (limit
# 64 MB); every restored volume must pass ntfsfix -n, and the last ones
# hold the files byte for byte. Exits 1 when a check fails or a limit is missed. Run it
# as root (it fills the volume through a FUSE mount and uses loop devices)
# on a quiet machine; not part of `make test`.
# Usage: tools/bench_backup.sh [BUILD_DIR]   (ROUNDS=3 LEVELS="1 2" TMPDIR=/var/tmp)
set -eu
SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${1:-$SRC/build}" && pwd)
ROUNDS=${ROUNDS:-3}
LEVELS=${LEVELS:-1 2}
for tool in ntfsclone ntfs-3g mkntfs ntfsfix sgdisk losetup gzip python3 sha256sum blkls icat; do
  command -v "$tool" >/dev/null || { echo "bench_backup: $tool is missing" >&2; exit 2; }
done
[ "$(id -u)" -eq 0 ] || { echo "bench_backup: run it as root" >&2; exit 2; }
[ "$ROUNDS" -ge 3 ] || { echo "bench_backup: ROUNDS must be 3 or more" >&2; exit 2; }
cmake --build "$BUILD" --target vantryx-bench-backup >/dev/null
DRIVER="$BUILD/tools/vantryx-bench-backup"

WORK=$(mktemp -d "${TMPDIR:-/var/tmp}/benchbackup.XXXXXX")
LOOP=""
MNT="$WORK/mnt"
cleanup() {
  mountpoint -q "$MNT" 2>/dev/null && umount "$MNT"
  [ -n "$LOOP" ] && losetup -d "$LOOP" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
mkdir "$MNT"
cd "$WORK"
# The engine's state and logs stay in the benchmark's folder.
export XDG_STATE_HOME="$WORK/state"

# ---- The disks --------------------------------------------------------------
# 1 GiB, GPT, one basic data partition from sector 2048 to the last usable.
START=2048
make_disk() {
  truncate -s 1G "$1"
  sgdisk -n 1:$START:0 -t 1:0700 "$1" >/dev/null 2>&1
}
DISK="$WORK/disk.img"
make_disk "$DISK"
LAST=$(sgdisk -i 1 "$DISK" | awk '/^Last sector:/ {print $3}')
SECTORS=$((LAST - START + 1))
BYTES=$((SECTORS * 512))

# Formats the partition of a disk image; leaves it on $LOOP.
format() {
  LOOP=$(losetup -f --show -o $((START * 512)) --sizelimit $BYTES "$1")
  mkntfs -F -Q -q -p $START -H 255 -S 63 -L "$2" "$LOOP" >/dev/null
}
release() {
  losetup -d "$LOOP"
  LOOP=""
}

format "$DISK" WINDOWS
ntfs-3g -o big_writes "$LOOP" "$MNT"
# Filled as years of use leave a volume, by the filler of
# bench_redistribute.py: files of 64 KiB to 96 MiB written to 88 %, a random
# half of the bytes deleted, large files written into the holes up to 60 %:
# the late files in fragments. Their bytes here are half system libraries
# (code and tables, as much of a Windows volume is) and half random (media,
# archives), so that compression has something to do.
PYTHONDONTWRITEBYTECODE=1 python3 - "$SRC/tools" "$MNT" "$WORK/manifest" <<'EOF'
import glob, os, sys
sys.path.insert(0, sys.argv[1])
from bench_redistribute import MiB, Filler

class MixedFiller(Filler):
    def __init__(self, mount):
        super().__init__(mount, seed=78)
        code = bytearray()
        for path in sorted(glob.glob("/usr/lib/x86_64-linux-gnu/*.so*")) + sorted(glob.glob("/usr/bin/*")):
            if len(code) >= 64 * MiB:
                break
            if os.path.isfile(path) and not os.path.islink(path):
                try:
                    with open(path, "rb") as f:
                        code += f.read(64 * MiB - len(code))
                except OSError:
                    pass
        code += os.urandom(64 * MiB - len(code))
        self.source = bytes(code) + self.source[:64 * MiB]

    def size(self, big):
        # The last file stops at its mark (88 %, then 60 % for the large
        # ones) instead of a large file's size past it.
        st = os.statvfs(self.mount)
        room = int(((0.60 if big else 0.88) - self.used_fraction()) * st.f_blocks * st.f_frsize)
        return max(64 << 10, min(super().size(big), room // 4096 * 4096))

filler = MixedFiller(sys.argv[2])
filler.fill()
with open(sys.argv[3], "w") as f:
    for rel, (_, digest) in sorted(filler.files.items()):
        f.write("%s  %s\n" % (digest, rel))
print("volume: %d files, %.1f %% used" % (len(filler.files), 100 * filler.used_fraction()))
EOF
umount "$MNT"
release

# The peer's source: the partition's window as a file, made once.
VOL="$WORK/vol.img"
dd if="$DISK" of="$VOL" bs=4M iflag=skip_bytes,count_bytes skip=$((START * 512)) count=$BYTES \
  status=none
ntfsfix -n "$VOL" >/dev/null
# The restore targets: an equal partition, freshly formatted, on another
# disk (ours) and as a volume file (the peer's); copied anew before each.
EMPTY_DISK="$WORK/empty-disk.img"
make_disk "$EMPTY_DISK"
format "$EMPTY_DISK" EMPTY
release
EMPTY_VOL="$WORK/empty-vol.img"
dd if="$EMPTY_DISK" of="$EMPTY_VOL" bs=4M iflag=skip_bytes,count_bytes skip=$((START * 512)) \
  count=$BYTES conv=sparse status=none
sync

# ---- Timing -----------------------------------------------------------------
# Drops one file's pages from the page cache (never the machine's whole
# cache), written back first.
uncache() {
  for f in "$@"; do
    [ -e "$f" ] && sync "$f" && dd if="$f" iflag=nocache count=0 status=none
  done
  return 0
}
now() { date +%s.%N; }
SAMPLES="$WORK/samples"
: >"$SAMPLES"
record() {  # side kind seconds
  echo "$1 $2 $3" >>"$SAMPLES"
}
PEER_ARC="$WORK/out/peer.img.gz"
TVOL="$WORK/tvol.img"
mkdir -p "$WORK/out"
seconds() { echo "$1 $2" | awk '{printf "%.3f", $2 - $1}'; }

ours_backup() {  # level
  arc="$WORK/out/ours$1.qbf"
  rm -f "$WORK/out/ours$1".*
  uncache "$DISK"
  t0=$(now)
  VANTRYX_DISKS="$DISK" "$DRIVER" "$WORK/engine" backup $START "$arc" "$1" \
    >"$WORK/ours.out" 2>&1 || { cat "$WORK/ours.out"; exit 1; }
  sync "$WORK/out/ours$1".*
  record "level$1" backup "$(seconds "$t0" "$(now)")"
  sed -n 's/.*maxrss_kib=\([0-9]*\).*/\1/p' "$WORK/ours.out" >>"$WORK/rss"
  sed -n 's/.* read_bytes=\([0-9]*\).*/\1/p' "$WORK/ours.out" >"$WORK/read$1"
  sed -n 's/.*record_read_bytes=\([0-9]*\).*/\1/p' "$WORK/ours.out" >"$WORK/sampled$1"
}
peer_backup() {
  rm -f "$PEER_ARC"
  uncache "$VOL"
  t0=$(now)
  ntfsclone --save-image -o - "$VOL" 2>"$WORK/peer-backup.err" | gzip -1 >"$PEER_ARC" ||
    { cat "$WORK/peer-backup.err"; exit 1; }
  sync "$PEER_ARC"
  record ntfsclone backup "$(seconds "$t0" "$(now)")"
}
ours_restore() {  # level
  target="$WORK/target$1.img"
  cp --sparse=always "$EMPTY_DISK" "$target"
  uncache "$WORK/out/ours$1".* "$target"
  t0=$(now)
  VANTRYX_DISKS="$target" "$DRIVER" "$WORK/engine" restore $START "$WORK/out/ours$1.qbf" \
    >"$WORK/ours.out" 2>&1 || { cat "$WORK/ours.out"; exit 1; }
  sync "$target"
  record "level$1" restore "$(seconds "$t0" "$(now)")"
  sed -n 's/.*maxrss_kib=\([0-9]*\).*/\1/p' "$WORK/ours.out" >>"$WORK/rss"
  sed -n 's/.*written_bytes=\([0-9]*\).*/\1/p' "$WORK/ours.out" >"$WORK/written$1"
  dd if="$target" of="$WORK/restored$1.img" bs=4M iflag=skip_bytes,count_bytes \
    skip=$((START * 512)) count=$BYTES status=none
  rm -f "$target"
  ntfsfix -n "$WORK/restored$1.img" >"$WORK/fix.out" 2>&1 ||
    { echo "our restored volume (level $1) fails ntfsfix -n:"; cat "$WORK/fix.out"; exit 1; }
}
peer_restore() {
  cp --sparse=always "$EMPTY_VOL" "$TVOL"
  uncache "$PEER_ARC" "$TVOL"
  t0=$(now)
  gunzip -c "$PEER_ARC" | ntfsclone --restore-image --overwrite "$TVOL" - >"$WORK/peer.err" 2>&1 ||
    { cat "$WORK/peer.err"; exit 1; }
  sync "$TVOL"
  record ntfsclone restore "$(seconds "$t0" "$(now)")"
  ntfsfix -n "$TVOL" >"$WORK/fix.out" 2>&1 ||
    { echo "ntfsclone's restored volume fails ntfsfix -n:"; cat "$WORK/fix.out"; exit 1; }
}
# One kind for every side, in the given order of sides.
turn() {  # kind side...
  kind=$1
  shift
  for side in "$@"; do
    if [ "$side" = peer ]; then "peer_$kind"; else "ours_$kind" "$side"; fi
  done
}

FORWARD="$LEVELS peer"
BACKWARD=$(echo "$FORWARD" | awk '{for (i = NF; i > 0; i--) printf "%s%s", $i, (i > 1 ? " " : "")}')
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
r=1
while [ $r -le "$ROUNDS" ]; do
  if [ $((r % 2)) -eq 1 ]; then order=$FORWARD; else order=$BACKWARD; fi
  # shellcheck disable=SC2086
  turn backup $order
  # shellcheck disable=SC2086
  turn restore $order
  r=$((r + 1))
done
echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"

# The last restores hold every file of the manifest byte for byte.
judge_files() {  # volume name
  ntfs-3g -o ro "$1" "$MNT"
  if (cd "$MNT" && sha256sum --quiet -c "$WORK/manifest") >"$WORK/sums.out" 2>&1; then
    umount "$MNT"
    echo "  $2: ntfsfix -n clean, all $(wc -l <"$WORK/manifest") files byte for byte"
  else
    umount "$MNT"
    echo "$2: files differ:"
    head "$WORK/sums.out"
    exit 1
  fi
}
echo "restored volumes:"
for level in $LEVELS; do judge_files "$WORK/restored$level.img" "ours, level $level"; done
judge_files "$TVOL" ntfsclone

# ---- Bytes moved ------------------------------------------------------------
# What the archive holds is the volume's used clusters (sleuthkit's
# allocated units); a restore writes those (limit 1.02x, the engine's logs
# included). A backup reads them once beside the tables that its two
# mounts of the volume read, $MFT and $UpCase each time, and before it the
# trial that gives its approximate size reads a sample of the volume's
# runs (and mounts it again): its ratio is shown, with no limit. Both
# count the step's apply, the real run; what recording the step read is
# shown apart.
ARCHIVED=$(blkls -a "$VOL" | wc -c)
TABLES=$(( $(icat "$VOL" 0 | wc -c) + $(icat "$VOL" 10 | wc -c) ))
BYTES_MISSED=0
echo "bytes moved (the last round; /proc/self/io of the engine's apply):"
for level in $LEVELS; do
  awk -v level="$level" -v read="$(cat "$WORK/read$level")" -v written="$(cat "$WORK/written$level")" \
      -v sampled="$(cat "$WORK/sampled$level")" -v archived="$ARCHIVED" -v tables="$TABLES" '
  BEGIN {
    mb = 1000000
    wr = written / archived; rr = (read - 2 * tables) / archived
    printf "  level %s restore: wrote %.1f MB for %.1f MB archived: %.3fx, limit 1.02: %s\n",
           level, written / mb, archived / mb, wr, wr <= 1.02 ? "met" : "MISSED"
    printf "  level %s backup:  read %.1f MB for %.1f MB used (+ 2 x %.1f MB of tables): %.3fx, the size trial included\n",
           level, read / mb, archived / mb, tables / mb, rr
    printf "  level %s backup, recording: read %.1f MB\n", level, sampled / mb
    exit wr > 1.02
  }' || BYTES_MISSED=1
done

# ---- Figures ----------------------------------------------------------------
SIZES=""
for level in $LEVELS; do
  SIZES="$SIZES level$level=$(cat "$WORK/out/ours$level".* | wc -c)"
done
PEER_SIZE=$(stat -c %s "$PEER_ARC")
USED=$(awk '/Space in use/ {print $5, $6}' "$WORK/peer-backup.err")
PEAK=$(sort -n "$WORK/rss" | tail -1)
awk -v rounds="$ROUNDS" -v levels="$LEVELS" -v sizes="$SIZES" -v peer_size="$PEER_SIZE" \
    -v used="$USED" -v peak="$PEAK" '
function order(a, n,   i, j, t) {
  for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
}
function median(a, n) { return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2 }
function figures(side, kind,   k, m, i, a) {
  k = side " " kind; m = n[k]
  if (m != rounds) { printf "  %s %s: %d timings of %d rounds\n", kind, side, m, rounds; missed = 1 }
  for (i = 1; i <= m; i++) a[i] = v[k, i]
  order(a, m)
  least[side, kind] = a[1]; med[side, kind] = median(a, m)
  printf "  %-7s %-9s  min %7.2f s  median %7.2f s\n", kind, side, a[1], med[side, kind]
}
function verdict(what, value, limit) {
  if (value > limit) missed = 1
  return sprintf("%s %.2f, limit %.2f: %s", what, value, limit, value <= limit ? "met" : "MISSED")
}
{ k = $1 " " $2; n[k]++; v[k, n[k]] = $3 }
END {
  missed = 0
  printf "1 GiB NTFS volume, %s in use; %d rounds; ntfsclone | gzip -1 against our levels %s\n",
         used, rounds, levels
  nl = split(levels, level, " ")
  split(sizes, sz, " ")
  for (i in sz) { split(sz[i], kv, "="); bytes[kv[1]] = kv[2] }
  for (ki = 1; ki <= 2; ki++) {
    kind = ki == 1 ? "backup" : "restore"
    figures("ntfsclone", kind)
    for (l = 1; l <= nl; l++) figures("level" level[l], kind)
  }
  printf "  archive   ntfsclone  %.1f MiB\n", peer_size / 1048576
  for (l = 1; l <= nl; l++)
    printf "  archive   level%-4s  %.1f MiB\n", level[l], bytes["level" level[l]] / 1048576
  for (l = 1; l <= nl; l++) {
    s = "level" level[l]
    printf "level %s against ntfsclone:\n", level[l]
    for (ki = 1; ki <= 2; ki++) {
      kind = ki == 1 ? "backup" : "restore"
      printf "  %-7s %s (medians %.2f)\n", kind,
             verdict("time ratio", least[s, kind] / least["ntfsclone", kind], 1.3),
             med[s, kind] / med["ntfsclone", kind]
    }
    printf "  archive %s\n", verdict("size ratio", bytes[s] / peer_size, 1.1)
  }
  mb = peak * 1024 / 1000000
  if (mb >= 64) missed = 1
  printf "our largest resident set: %.1f MB; limit 64 MB: %s\n", mb, mb < 64 ? "met" : "MISSED"
  exit missed
}' "$WORK/samples" || exit 1
exit "$BYTES_MISSED"
