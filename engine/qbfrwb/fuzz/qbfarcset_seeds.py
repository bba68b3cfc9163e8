#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
# Seeds of the archive set's target, written from the container's layout: a
# disk archive that references partition archives (by full paths of
# another folder, by a step up, and itself), and a partition archive that
# names its start on the disk and references its disk archive back; each
# with a raw block of two sectors and an end block.
#   engine/qbfrwb/fuzz/qbfarcset_seeds.py <corpus folder>
import os
import struct
import sys
import zlib


def header(kind, refs, handle, version=0x30001):
    ref_area = b"".join(refs) + b"\0" * 8
    size = 1240 + len(handle) + len(ref_area)
    h = bytearray(1240)
    h[0:4] = b"QImg"
    struct.pack_into("<III", h, 4, version, 1, size)
    struct.pack_into("<I", h, 24, 64)
    h[28] = kind
    h[37] = len(refs)
    struct.pack_into("<I", h, 48, len(handle))
    struct.pack_into("<II", h, 216, 0x11223344, 0x55667788)
    struct.pack_into("<II", h, 232, 1, 0)
    return bytes(h) + handle + ref_area


def ref(role, name):
    r = bytearray(164) + b"\0" + name.encode() + b"\0\0"
    struct.pack_into("<HBB", r, 0, len(r), role, 0)
    return bytes(r)


def block(btype, clusters, data_size, crc=0):
    b = bytearray(95)
    b[0:2] = b"QB"
    b[2] = 0x10 | (btype << 5)
    struct.pack_into("<I", b, 7, clusters)
    struct.pack_into("<I", b, 11, data_size)
    struct.pack_into("<I", b, 23, crc)
    struct.pack_into("<I", b, 42, 1)
    return bytes(b)


def body():
    data = bytes(range(256)) * 4
    return block(0, 2, len(data), zlib.crc32(data)) + data + block(3, 0, 0)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    disk = header(3, [ref(6, "/old/place/disk_0102p.000"), ref(6, "../disk_0101p.000"),
                      ref(4, "/old/place/disk.000"), ref(1, "/old/place/disk.001")], bytes(64))
    handle = bytearray(128)
    struct.pack_into("<Q", handle, 37, 2048)
    part = header(0, [ref(4, "/old/place/disk.000")], bytes(handle))
    old = bytearray(64)
    struct.pack_into("<I", old, 16, 63)
    legacy = header(0, [], bytes(old), version=0x20010)
    for name, data in (("disk", disk), ("partition", part), ("legacy", legacy)):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data + body())


if __name__ == "__main__":
    main()
