#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
# Seed corpus of the dedup block list fuzz target: records laid out as the
# dedup copy writes them (a 32-byte head "Ddp:", version 1, block size,
# count, volume bytes, reserved; then one 32-byte identifier per block,
# its length in 512-byte units at byte 6, bit 14 for a block kept in the
# copy's own volume).
#   compat/omvl/fuzz/dedupindex_seeds.py <corpus folder>
import os
import struct
import sys


def ident(units, in_volume, crc):
    field = units | (0x4000 if in_volume else 0)
    return b"\0" * 6 + struct.pack("<HI", field, crc) + bytes(range(16)) + b"\0" * 4


def record(block, volume, lengths):
    out = b"Ddp:" + struct.pack("<IIIQQ", 1, block, len(lengths), volume, 0)
    for i, units in enumerate(lengths):
        out += ident(units, i % 2 == 1, 0x1234 + i)
    return out


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    whole = record(4096, 4096 * 3 + 1024, [8, 8, 8, 2])
    seeds = {
        "empty": record(4096, 0, []),
        "whole": whole,
        "cut": whole[:-3],
        "bad-length": whole[:32] + ident(7, False, 0) + whole[64:],
        "bad-count": whole[:12] + struct.pack("<I", 9) + whole[16:],
    }
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
