#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Seeds of the boot manager target: an option block (the flags set, an
# alternate start after 5 s on F8 with a message), then the first sector
# of a disk partitioned by sfdisk (with its signature and a table of two
# partitions), then the start of a main program that holds the alternate
# block behind its marker as the install finds it; the same with a block
# at the image's far end, and with no marker.
#   engine/boot/fuzz/bootman_seeds.sh <corpus folder>
set -euo pipefail
out=${1:?corpus folder}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
truncate -s 4M "$work/disk.img"
printf 'label: dos\nlabel-id: 0x5eed1234\nstart=2048, size=2048, type=7, bootable\nstart=4096, size=4096, type=83\n' |
  sfdisk -q --no-reread --no-tell-kernel "$work/disk.img" >/dev/null
dd if="$work/disk.img" of="$work/mbr" bs=512 count=1 status=none
python3 - "$out" "$work/mbr" <<'PY'
import os, struct, sys
out, mbr = sys.argv[1], open(sys.argv[2], "rb").read()
assert len(mbr) == 512
def options(alt_sec, alt_key, message):
    o = bytearray(289)
    struct.pack_into("<iiiiiiIiII", o, 164, 1, 0, 1, 0, 1, 1, 2, 0, 0x12345678, 0)
    alt = struct.pack("<HHB", alt_sec, 0, alt_key) + message.ljust(80, b"\0")
    o[289 - len(alt):] = alt
    return bytes(o)
def image(at):
    img = bytearray(20480)
    img[0:3] = b"\xeb\x3c\x90"
    if at is not None:
        img[at:at + 8] = b"AlT_sIgN"
        img[at + 8:at + 8 + 5] = struct.pack("<HHB", 90, 0, 0x42)
    return bytes(img)
seeds = {
    "marker": options(5, 0x42, b"Press F8 for the other system") + mbr + image(100),
    "marker-at-end": options(3600, 0x01, b"") + mbr + image(20480 - 8 - 85),
    "no-marker": options(0, 0, b"") + mbr + image(None),
}
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
PY
