#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
# Makes an MBR disk image with an SCO OpenServer partition that holds a
# division table, as OpenServer's installer lays one out (no Debian tool
# writes these tables). sfdisk writes the MBR; this script writes the
# division table, the track block and the file-system headers.
#
#   make_sco_disk.py IMAGE [--outside]
#
# Layout (512-byte sectors, 255 heads, 63 sectors per track):
#   partition 1: type 0x83 at 2048, 8192 sectors
#   partition 2: type 0x63 at 16065 (cylinder 1), 100,000 sectors
#     division 0: HTFS "root", 0x100 blocks of 1 KiB at 0
#     division 1: EAFS "u", 0x200 blocks at 0x100
#     division 2: 0x80 blocks at 0x300, no file system recognised
#     division 7: 0x10 blocks at 0x380 (never an item)
#   The track block asks for 2 tracks in front of the division area.
# --outside: division 3 runs past the end of the partition.
# Prints the division area's first sector, relative to the partition.
import struct
import subprocess
import sys

S, H = 63, 255
DISK_SECTORS = 64 * 2048
PART_START, PART_SECTORS = 16065, 100000

HTFS, EAFS = 0xA060492A, 0xFD187E21


def put(f, sector, offset, data):
    f.seek(sector * 512 + offset)
    f.write(data)


def main():
    image = sys.argv[1]
    outside = "--outside" in sys.argv[2:]
    with open(image, "wb") as f:
        f.truncate(DISK_SECTORS * 512)
    script = (f"label: dos\nlabel-id: 0x5c05c05c\n2048,8192,83\n"
              f"{PART_START},{PART_SECTORS},63\n")
    subprocess.run(["sfdisk", "--no-reread", "--no-tell-kernel", "-q", image],
                   input=script.encode(), check=True, stdout=subprocess.DEVNULL)
    divisions = {0: (0, 0x100), 1: (0x100, 0x200), 2: (0x300, 0x80), 7: (0x380, 0x10)}
    if outside:
        divisions[3] = (0x400, PART_SECTORS // 2)
    table = bytearray(1024)
    struct.pack_into("<H", table, 0, 0x1234)
    for j, (start, size) in divisions.items():
        struct.pack_into("<II", table, 2 + 8 * j, start, size)
    tracks = 2
    # The area: whole tracks behind partition sector 44, the tracks asked
    # for, then up to a cylinder boundary of the disk.
    area = (PART_START + 44 + S + 7) // S * S + tracks * S
    area = (area + S * H - 1) // (S * H) * (S * H)
    offset = area - PART_START
    with open(image, "r+b") as f:
        put(f, PART_START + 42, 0, table)
        put(f, PART_START + 44, 0, struct.pack("<HH", 0x4321, tracks))
        for j, magic, name in ((0, HTFS, b"root  "), (1, EAFS, b"u     ")):
            first = PART_START + offset + 2 * divisions[j][0]
            put(f, first, 950, name)
            put(f, first, 1016, struct.pack("<I", magic))
    print(offset)


if __name__ == "__main__":
    main()
