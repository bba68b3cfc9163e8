#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
# Seed corpus of the index-file fuzz target: small index files in the
# library's layout (a header block, then records each on blocks of their
# own behind a checked frame), whole, torn and with a damaged record.
#   compat/omvl/fuzz/indexfile_seeds.py <corpus folder>
import os
import struct
import sys
import zlib

BLOCK = 512


def header():
    h = b"VXIX" + struct.pack("<II", 1, BLOCK)
    h += struct.pack("<I", zlib.crc32(h))
    return h.ljust(BLOCK, b"\0")


def record(data):
    f = b"VXIR" + struct.pack("<II", len(data), zlib.crc32(data))
    f += struct.pack("<I", zlib.crc32(f))
    whole = f + data
    return whole.ljust(-(-len(whole) // BLOCK) * BLOCK, b"\0")


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    prt = b"Prt:" + bytes(28) + struct.pack("<I", 0x20110201) + bytes(5270 - 36)
    sig = b"Sig:" + bytes(28) + struct.pack("<I", 0x20160216) + bytes(300 - 36)
    whole = header() + record(prt) + record(sig) + record(prt)
    seeds = {
        "empty": header(),
        "whole": whole,
        "torn": whole[: BLOCK * 8],
        "damaged": whole[: BLOCK + 100] + b"\xff" + whole[BLOCK + 101 :],
    }
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
