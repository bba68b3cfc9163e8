#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
# Seeds of the LZRW3 decoder target and of the file map's name field
# target, written from their layouts.
#   polder/fuzz/codec_seeds.py <corpus folder> lzrw3|qfmname
# lzrw3: the capacity byte, then a block: stored (flag 1), coded groups of
# literals only, of copies of the start string and of a run repeated, and
# a group cut inside a copy item.
# qfmname: the 32-bit length with its terminator counted, the name and its
# zero, then the map stream behind it; a name at the length limit's edge.
import os
import struct
import sys

START = b"123456789012345678"


def stored(data):
    return b"\x01\0\0\0" + data


def coded(groups):
    out = b"\0\0\0\0"
    for items in groups:
        control = 0
        body = b""
        for i, item in enumerate(items):
            if isinstance(item, tuple):
                slot, length = item
                control |= 1 << i
                body += bytes([((slot >> 8) << 4) | (length - 3), slot & 0xFF])
            else:
                body += bytes([item])
        out += struct.pack("<H", control) + body
    return out


def slot_of(p):
    mix = (p[0] << 8) ^ (p[1] << 4) ^ p[2]
    return ((40543 * mix) >> 4) & 0xFFF


def lzrw3():
    text = b"the quick brown fox jumps over the lazy dog"
    literals = [list(text[i:i + 16]) for i in range(0, len(text), 16)]
    return {
        "stored": bytes([64]) + stored(text),
        "stored-too-big": bytes([8]) + stored(text),
        "literals": bytes([128]) + coded(literals),
        "start-copies": bytes([128]) + coded([[(0, 18), (0, 3), ord("x"), (0, 10)]]),
        "run": bytes([130]) + coded([[ord("a"), ord("b"), ord("c"), (slot_of(b"abc"), 18),
                                      (slot_of(b"abc"), 18)] + [ord("z")] * 11]),
        "cut": bytes([128]) + coded([[ord("a"), (0, 5)]])[:-1],
    }


def field(name, stream=b"QFM1" + bytes(12)):
    return struct.pack("<I", len(name) + 1) + name + b"\0" + stream


def qfmname():
    return {
        "name": field(b"/backups/weekly/disk.qbf"),
        "utf8": field("/sauvegardes/été/disque.qbf".encode()),
        "short": field(b"x", b""),
        "at-limit": field(b"n" * 4095),
        "past-limit": field(b"n" * 4096),
        "no-zero": struct.pack("<I", 4) + b"abcd",
        "past-end": struct.pack("<I", 64) + b"abc\0",
    }


def main():
    out, kind = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    for name, data in {"lzrw3": lzrw3, "qfmname": qfmname}[kind]().items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
