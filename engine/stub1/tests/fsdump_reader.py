#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Reads a file-system dump and checks it against the volume it came from.

usage: fsdump_reader.py DUMP IMAGE OFFSET [MARKER]

The dump: a 64-byte text header "V: <bytes hex>, <gb> Gb, C: <clusters
hex> x <shift hex>", then blocks {u32 n, u32 n + 9 when zlib-compressed
else 0, u8, n bytes}. Their pieces (each at most 2 MiB) are the cluster
bitmap, zeros up to a multiple of 4096 bytes of the file, and the marked
clusters in order. Every dumped cluster must equal the volume's bytes at
IMAGE + OFFSET; MARKER (text) must appear in none of them.
Prints "clusters=N shift=S marked=M blocks=B" and exits 0 when all holds.
"""
import re
import struct
import sys
import zlib

PIECE_MAX = 2 << 20


def fail(text):
    print(text)
    sys.exit(1)


def main():
    dump_path, image_path, offset = sys.argv[1], sys.argv[2], int(sys.argv[3])
    marker = sys.argv[4].encode() if len(sys.argv) > 4 else None
    data = open(dump_path, "rb").read()
    header = data[:64].split(b"\0", 1)[0].decode("ascii")
    m = re.fullmatch(r"V: ([0-9a-f]+), (\d+)\.(\d\d) Gb, C: ([0-9a-f]+) x ([0-9a-f]+)", header)
    if not m:
        fail("bad header: %r" % header)
    clusters, shift = int(m.group(4), 16), int(m.group(5), 16)
    pos, pieces = 64, []
    while pos < len(data):
        if pos + 9 > len(data):
            fail("a block header runs past the end")
        n, packed = struct.unpack_from("<II", data, pos)
        body = data[pos + 9:pos + 9 + n]
        if len(body) != n:
            fail("a block runs past the end")
        if packed:
            if packed != n + 9:
                fail("second header word %d, expected %d" % (packed, n + 9))
            body = zlib.decompress(body)
        if len(body) > PIECE_MAX:
            fail("a piece of %d bytes" % len(body))
        pieces.append(body)
        pos += 9 + n
    stream = b"".join(pieces)
    bitmap_bytes = (clusters + 7) // 8
    bitmap = stream[:bitmap_bytes]
    body_at = bitmap_bytes + (-(64 + bitmap_bytes)) % 4096
    if stream[bitmap_bytes:body_at].strip(b"\0"):
        fail("the padding is not zeros")
    used = [i for i in range(clusters) if bitmap[i // 8] >> (i % 8) & 1]
    size = 1 << shift
    if len(stream) - body_at != len(used) * size:
        fail("%d bytes of clusters for %d marked" % (len(stream) - body_at, len(used)))
    with open(image_path, "rb") as image:
        for k, c in enumerate(used):
            got = stream[body_at + k * size:body_at + (k + 1) * size]
            image.seek(offset + c * size)
            if image.read(size) != got:
                fail("cluster %d differs from the volume" % c)
            if marker and marker in got:
                fail("cluster %d holds file data" % c)
    print("clusters=%d shift=%d marked=%d blocks=%d" % (clusters, shift, len(used), len(pieces)))


main()
