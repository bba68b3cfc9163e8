#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
# Seeds of the container-record fuzz target: small part files written from
# the layout alone (a header with a handle area, two references and a
# comment; a raw block, a bitmap block, a compressed block of zlib and
# stored chunks, a delta block, a filler and an end block).
import os
import struct
import sys
import zlib


def header(refs, hdl=16, cmt=8, version=0x30001, flags=0):
    ref_area = b"".join(refs) + b"\0" * 12
    size = 1240 + hdl + len(ref_area) + cmt
    h = bytearray(1240)
    h[0:4] = b"QImg"
    struct.pack_into("<III", h, 4, version, 1, size)
    struct.pack_into("<I", h, 24, 64)
    h[37] = len(refs)
    h[38] = flags
    struct.pack_into("<I", h, 48, hdl)
    struct.pack_into("<II", h, 216, 0x11223344, 0x55667788)
    struct.pack_into("<II", h, 232, 1, cmt)
    return bytes(h) + b"\xAB" * hdl + ref_area + b"c" * cmt


def ref(role, name):
    body = b"\0" + name.encode() + b"\0" + b"\0"
    r = bytearray(164) + body
    r += b"\0" * (-len(r) % 4)
    struct.pack_into("<HBB", r, 0, len(r), role, 0)
    return bytes(r)


def block(kind_flags, btype, clusters, data_size, crc=0, flags2=0):
    b = bytearray(95)
    b[0:2] = b"QB"
    b[2] = kind_flags | 0x10 | (btype << 5)
    struct.pack_into("<I", b, 7, clusters)
    struct.pack_into("<I", b, 11, data_size)
    struct.pack_into("<I", b, 23, crc)
    b[33] = flags2
    struct.pack_into("<I", b, 42, 1)
    return bytes(b)


def chunk(code, stored):
    return struct.pack("<II", len(stored), code) + stored


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    data = bytes(range(256)) * 4
    bitmap = bytes([0b101])
    packed = data[:512] + data[512:1024]
    z = zlib.compress(data * 4)
    part = header([ref(0x80, "/a/first.qbf"), ref(1, "/a/next.qbf")])
    part += block(0, 0, 2, 1024, zlib.crc32(data)) + data
    part += block(4, 0, 3, 1024, zlib.crc32(packed)) + bitmap + packed
    part += block(1, 0, 8, 4096, zlib.crc32(data * 4)) + chunk(len(z) + 8, z)
    part += block(5, 0, 3, 1024) + chunk(0, bitmap) + chunk(1, b"\x07\x07\xff\x07\x07\x2d")
    part += block(0, 0, 8, 0, flags2=2)
    part += block(0, 4, 0, 37) + b"\0" * 37
    part += block(0, 3, 0, 0)
    with open(os.path.join(out, "part"), "wb") as f:
        f.write(part)
    old = header([], version=0x10002) + block(1, 0, 1, 512) + chunk(0, data[:512])[:8] + b"\0" + data[:512]
    with open(os.path.join(out, "old"), "wb") as f:
        f.write(old)
    with open(os.path.join(out, "runs"), "wb") as f:
        f.write(header([]) + block(1, 0, 1, 301) + chunk(1, b"\x07\x07\xff\x07\x07\x2dx") + block(0, 5, 0, 0))


if __name__ == "__main__":
    main()
