#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
# Seed corpus of the backup index fuzz target: index files in the
# file-system library's layout (a header block, then each record on blocks
# of its own behind a checked frame) holding the engine's UID block, a
# merge list and a backup info block in each of its three layouts.
#   engine/backupindex/fuzz/backupindex_seeds.py <corpus folder>
import os
import struct
import sys
import zlib

BLOCK = 512
L = 16384


def header():
    h = b"VXIX" + struct.pack("<II", 1, BLOCK)
    h += struct.pack("<I", zlib.crc32(h))
    return h.ljust(BLOCK, b"\0")


def frame(data):
    f = b"VXIR" + struct.pack("<II", len(data), zlib.crc32(data))
    f += struct.pack("<I", zlib.crc32(f))
    whole = f + data
    return whole.ljust(-(-len(whole) // BLOCK) * BLOCK, b"\0")


def head(tag, length, fixed):
    return tag + struct.pack("<IIII", length, 1, fixed, length - 32) + bytes(12)


def uid():
    kind = bytes([0xDF, 0x7C, 0xA1, 0xDA, 0xAD, 0x23, 0xDD, 0x47,
                  0xBB, 0xC1, 0x99, 0x83, 0xB6, 0xFB, 0x8D, 0x7A])
    return head(b"UID:", 48, 16) + kind


def merge(entries):
    body = struct.pack("<II", 0x20111017, len(entries))
    for guid, parent, path, part in entries:
        body += struct.pack("<IIII", guid, 0, parent, 0) + path.ljust(260, b"\0") + struct.pack("<I", part)
    rec = head(b"MRG:", 16336, 288) + body
    return rec.ljust(16336, b"\0")


def common(constant, version, guid, children, gen):
    b = bytearray(L)
    b[0:32] = head(b"BKP:", L, constant)
    struct.pack_into("<9I", b, 32, version, guid, 0, 1, 0, 0, 0, children, gen)
    b[68] = b[69] = 1
    struct.pack_into("<I", b, 70, 1)
    return b


def super_block(guid):
    b = common(119, 0x20121212, guid, 0, 1)
    b[74:82] = b"****++++"
    b[134:150] = b"000011112222" + b"\xb1" * 4
    b[L - 4:] = b"<---"
    heap = L - 155
    strings = [b"/arc/a.qbf\0", b"/arc/base.qfi\0", b"/arc/parent.qfi\0"]
    cursor = 1
    offsets = []
    for s in strings:
        b[150 + cursor:150 + cursor + len(s)] = s
        offsets.append(cursor)
        cursor += len(s)
    comment = struct.pack("<H", 5) + b"hello"
    b[150 + cursor:150 + cursor + len(comment)] = comment
    comment_at = cursor
    cursor += len(comment)
    child = b"/arc/inc.qfi\0"
    rec = struct.pack("<H", len(child)) + child
    start = heap - len(rec)
    b[150 + start:150 + heap] = rec
    struct.pack_into("<I", b, 60, 1)
    struct.pack_into("<5I", b, 82, cursor, start, heap, heap - (cursor - 1) - len(rec), len(rec))
    struct.pack_into("<8I", b, 102, offsets[0], offsets[1], offsets[2], 0, 0, 0, comment_at, start)
    return bytes(b)


def old_block(guid, full):
    b = common(9273 if full else 2183, 0x20111118, guid, 1, 0)
    size = 1843 if full else 425
    star = 74 + 4 * size
    b[star:star + 4] = b"****"
    b[star + 12:star + 16] = b"++++"
    b[239:239 + 11] = b"/arc/a.qbf\0"
    child = star + 16 + 165
    b[child:child + 13] = b"/arc/inc.qfi\0"
    area = struct.pack("<5I", 5, 25, 2, 27, 0) + b"helloEX" + b"\xee"
    struct.pack_into("<II", b, star + 4, len(area), L - len(area))
    b[L - len(area):] = area
    return bytes(b)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    entries = [(2, 9, b"/old/merged.qbf", 3), (1, 0, b"/arc/a.qbf", 0xFFFFFFFF)]
    seeds = {
        "super": [uid(), merge(entries), super_block(1)],
        "full": [uid(), merge(entries), old_block(1, True)],
        "short": [uid(), merge(entries), old_block(1, False)],
        "no-uid": [merge(entries), super_block(1)],
    }
    for name, recs in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(header() + b"".join(frame(r) for r in recs))


if __name__ == "__main__":
    main()
