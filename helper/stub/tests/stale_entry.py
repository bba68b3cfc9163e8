#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Moves the bounds of one table entry of a disk image, as a tool that
changed one table and left the other behind would: an MBR entry (its
start and sector count in sector 0) or a GPT partition entry (in both
copies, each with its CRCs made anew). Nothing else of the entry (name,
GUIDs, type, attributes) or of the disk changes.

    stale_entry.py IMAGE mbr ENTRY FIRST_DELTA LAST_DELTA
    stale_entry.py IMAGE gpt NUMBER FIRST_DELTA LAST_DELTA

ENTRY is the MBR entry as fdisk numbers it (1 to 4), NUMBER the GPT
partition's number; the deltas are in 512-byte sectors, negative ones
too.
"""
import os
import struct
import sys
import zlib

SECTOR = 512


def move_mbr_entry(f, entry, first_delta, last_delta):
    at = 446 + 16 * (entry - 1) + 8
    f.seek(at)
    start, count = struct.unpack("<II", f.read(8))
    if count == 0:
        sys.exit("stale_entry: MBR entry %d is empty" % entry)
    first, last = start + first_delta, start + count - 1 + last_delta
    f.seek(at)
    f.write(struct.pack("<II", first, last - first + 1))


def move_gpt_entry(f, number, first_delta, last_delta):
    sectors = os.fstat(f.fileno()).st_size // SECTOR
    for lba in (1, sectors - 1):
        f.seek(lba * SECTOR)
        header = bytearray(f.read(SECTOR))
        if header[:8] != b"EFI PART":
            sys.exit("stale_entry: no GPT header at sector %d" % lba)
        size = struct.unpack_from("<I", header, 12)[0]
        array_lba, count, entry_size = struct.unpack_from("<QII", header, 72)
        f.seek(array_lba * SECTOR)
        array = bytearray(f.read(count * entry_size))
        at = (number - 1) * entry_size
        first, last = struct.unpack_from("<QQ", array, at + 32)
        struct.pack_into("<QQ", array, at + 32, first + first_delta, last + last_delta)
        f.seek(array_lba * SECTOR)
        f.write(array)
        struct.pack_into("<I", header, 88, zlib.crc32(bytes(array)))
        struct.pack_into("<I", header, 16, 0)
        struct.pack_into("<I", header, 16, zlib.crc32(bytes(header[:size])))
        f.seek(lba * SECTOR)
        f.write(header)


def main():
    if len(sys.argv) != 6 or sys.argv[2] not in ("mbr", "gpt"):
        sys.exit(__doc__)
    image, table = sys.argv[1], sys.argv[2]
    index, first_delta, last_delta = (int(v) for v in sys.argv[3:])
    with open(image, "r+b") as f:
        if table == "mbr":
            move_mbr_entry(f, index, first_delta, last_delta)
        else:
            move_gpt_entry(f, index, first_delta, last_delta)


if __name__ == "__main__":
    main()
