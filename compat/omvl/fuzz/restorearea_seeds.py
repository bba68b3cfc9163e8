#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Seed corpus of restorearea_fuzz: a small disk whose sector 8 holds the
header of a restore area (compat/omvl/src/core/restorearea.h) naming files
whose runs lie further on, in one run or several, with a tail inside the
last sector; and damaged headers: a wrong checksum, a run past the disk,
a size beyond the runs, a name without its end. The checksum is zlib's
CRC-32 over the header with its own field zero.

  restorearea_seeds.py OUT_FOLDER
"""
import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../../../tools/fuzz"))
import sparse_image  # noqa: E402

SECTOR = 512
DISK = 2 << 20
AREA = 8
MAGIC = b"VXRSTAR1"


def header(files, area=AREA, fix_crc=True, name_bytes=None):
    """files: (name, size, [(sector, count), ...]); runs count from the
    volume start, which lies `area` sectors before the header."""
    runs = [r for f in files for r in f[2]]
    size = 64 + len(files) * (36 + 16) + len(runs) * 16
    out = bytearray(size)
    struct.pack_into("<8sIIQIII", out, 0, MAGIC, size, 0, area, len(files), SECTOR, len(runs))
    at, first = 64, 0
    table = 64 + 36 * len(files)
    run_at = table + 16 * len(files)
    for i, (name, length, file_runs) in enumerate(files):
        raw = name_bytes if name_bytes is not None else name.encode("utf-16-le")
        out[at + 36 * i:at + 36 * i + len(raw)] = raw
        struct.pack_into("<QII", out, table + 16 * i, length, first, len(file_runs))
        for sector, count in file_runs:
            struct.pack_into("<QQ", out, run_at + 16 * first, sector, count)
            first += 1
    if fix_crc:
        struct.pack_into("<I", out, 12, zlib.crc32(bytes(out)))
    return bytes(out)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    one = [("/arc.pbf", 40 * SECTOR + 100, [(64, 41)])]
    two = [("/arc.pbf", 30 * SECTOR, [(200, 10), (64, 20)]),
           ("/arc.qfi", 700, [(300, 2)])]
    seeds = {
        "one-run": header(one),
        "two-files": header(two),
        "bad-crc": header(one, fix_crc=False),
        "run-past-disk": header([("/a", SECTOR, [(DISK // SECTOR * 2, 1)])]),
        "size-beyond-runs": header([("/a", 5 * SECTOR, [(64, 2)])]),
        "name-without-end": header([("/a", SECTOR, [(64, 1)])], name_bytes=b"A\0" * 18),
        "area-before-start": header(one, area=AREA + 5),
        "blank": b"",
    }
    for name, rec in seeds.items():
        disk = bytearray(DISK)
        disk[AREA * SECTOR:AREA * SECTOR + len(rec)] = rec
        for s in range(64, 400):
            disk[s * SECTOR:(s + 1) * SECTOR] = bytes([s & 0xFF]) * SECTOR
        with open(os.path.join(out, name), "wb") as f:
            f.write(sparse_image.encode(bytes(disk), options=0))
    return 0


if __name__ == "__main__":
    sys.exit(main())
