#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Seed corpora of the fuzz targets, made fresh into OUTDIR:
#   OUTDIR/ldm/  small dynamic-disk images from tools/fixtures/make_ldm.py
#                (every layout, disk records of version 3 and 4)
#   OUTDIR/lvm/  metadata texts that lvm2 wrote into a physical volume's
#                metadata area (needs root, lvm2 and two free loop devices;
#                skipped with a note otherwise)
set -euo pipefail
out=${1:?usage: make_seeds.sh OUTDIR}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
py=python3
[[ -x /usr/bin/python3 ]] && py=/usr/bin/python3
mkdir -p "$out/ldm" "$out/lvm"
tmp=$(mktemp -d)
loops=()
cleanup() {
  for l in "${loops[@]}"; do losetup -d "$l" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

for layout in simple spanned striped mirror raid5 all; do
  for v in "" --v4; do
    "$py" "$root/tools/fixtures/make_ldm.py" "$layout" "$tmp/ldm" --compact $v
    for img in "$tmp"/ldm/disk*.img; do
      cp "$img" "$out/ldm/$layout${v#--}-$(basename "$img")"
    done
    rm -rf "$tmp/ldm"
  done
done

if [[ $(id -u) -ne 0 ]] || ! command -v pvcreate >/dev/null; then
  echo "make_seeds: no root or no lvm2: LVM2 seeds skipped" >&2
  exit 0
fi
for i in 0 1; do
  truncate -s 64M "$tmp/pv$i.img"
  loops+=("$(losetup -f --show "$tmp/pv$i.img")")
done
filter=""
for l in "${loops[@]}"; do filter+="\"a|^$l\$|\","; done
mkdir -p "$tmp/etc"
cat >"$tmp/etc/lvm.conf" <<CONF
devices { filter=[$filter"r|.*|"] global_filter=[$filter"r|.*|"] obtain_device_list_from_udev=0 external_device_info_source="none" }
global { use_lvmetad=0 event_activation=0 }
activation { udev_sync=0 udev_rules=0 monitoring=0 }
backup { backup=0 archive=0 }
CONF
lvm() { LVM_SYSTEM_DIR="$tmp/etc" LVM_SUPPRESS_FD_WARNINGS=1 "$@" --driverloaded n --nolocking -q >/dev/null 2>&1; }
# The text of the latest metadata in the area of a whole-disk physical volume.
dump() {
  "$py" - "$1" "$2" <<'PY'
import struct, sys
img, out = sys.argv[1], sys.argv[2]
with open(img, "rb") as f:
    f.seek(4096)
    h = f.read(512)
    offset, size = struct.unpack_from("<QQ", h, 40)
    f.seek(4096 + offset)
    open(out, "wb").write(f.read(size))
PY
}
lvm pvcreate "${loops[@]}"
lvm vgcreate -s 4m vgseed "${loops[@]}"
dump "$tmp/pv0.img" "$out/lvm/empty.txt"
lvm lvcreate -an -Zn -L 8m -n lin vgseed "${loops[0]}"
dump "$tmp/pv0.img" "$out/lvm/linear.txt"
lvm lvcreate -an -Zn -i 2 -I 64k -L 16m -n str vgseed
dump "$tmp/pv0.img" "$out/lvm/striped.txt"
lvm lvextend -L +8m vgseed/lin "${loops[1]}"
dump "$tmp/pv0.img" "$out/lvm/spanned.txt"
lvm lvcreate -an -Zn -L 4m -s -n snap vgseed/lin || true
dump "$tmp/pv0.img" "$out/lvm/snapshot.txt"
echo "make_seeds: $(ls "$out/ldm" | wc -l) LDM and $(ls "$out/lvm" | wc -l) LVM2 seeds in $out" >&2
