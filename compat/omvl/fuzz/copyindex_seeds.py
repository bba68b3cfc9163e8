#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
# Seed corpus of the copy-list fuzz target: records laid out as the copy
# writes them (a 16-byte head "Cpy:", version 1, count, reserved; per entry
# size, modify time, flags, name length, then the UTF-8 path).
#   compat/omvl/fuzz/copyindex_seeds.py <corpus folder>
import os
import struct
import sys


def record(entries):
    out = b"Cpy:" + struct.pack("<III", 1, len(entries), 0)
    for path, size, folder in entries:
        name = path.encode("utf-8")
        out += struct.pack("<QQII", size, 132000000000000000, 1 if folder else 0, len(name))
        out += name
    return out


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    whole = record([("/a", 0, True), ("/a/\u00e9t\u00e9.txt", 7, False), ("/b.bin", 70000, False)])
    seeds = {
        "empty": record([]),
        "whole": whole,
        "cut": whole[:-3],
        "bad-count": whole[:8] + struct.pack("<I", 99) + whole[12:],
    }
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
