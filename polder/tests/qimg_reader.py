#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""An independent reader of plain (not enciphered) archive containers.

Walks a container from its first part file: the header, every block, the
part-switch blocks to the next part and the closing block. Prints one line
per data block, "block <start sector> <clusters> <crc32 of its clusters>"
(clusters a bitmap leaves out read as zeros), then "end" or "failed-end".
A block of an increment that holds only what differs from its base prints
"delta <start sector> <clusters> <indices of the clusters it stores>"
("-" when it stores none: the whole range is the base's).
It knows stored, byte-run and zlib chunks; anything it cannot read is an
error on standard error and exit status 1. It shares no code with the
library: a second opinion on the layout.
"""
import struct
import sys
import zlib

FIXED = 1240
BLOCK = 95


def fail(why):
    sys.stderr.write(why + "\n")
    sys.exit(1)


def byte_run(data):
    out = bytearray()
    i = 0
    while i < len(data):
        if i + 1 < len(data) and data[i] == data[i + 1]:
            if i + 2 >= len(data):
                fail("a run without its count")
            out += bytes([data[i]]) * data[i + 2]
            i += 3
        else:
            out.append(data[i])
            i += 1
    return bytes(out)


def chunk(f, pos, chunk_header):
    stored, code = struct.unpack_from("<II", f, pos)
    body = f[pos + chunk_header:pos + chunk_header + stored]
    if len(body) != stored:
        fail("a chunk runs past its part")
    if code == 0:
        data = body
    elif code == 1:
        data = byte_run(body)
    elif code == 2:
        fail("an LZRW3 chunk")
    else:
        data = zlib.decompress(body)
    return data, pos + chunk_header + stored


def read_part(path, sector_size_hint=None):
    with open(path, "rb") as fh:
        f = fh.read()
    if len(f) < FIXED or f[0:4] != b"QImg":
        fail(path + ": not a container part")
    version, = struct.unpack_from("<I", f, 4)
    header_size, = struct.unpack_from("<I", f, 12)
    flags = f[38]
    if flags & 2:
        fail("enciphered")
    shift = f[240]
    sector = 512 if shift == 0 else 1 << shift
    chunk_header = 9 if version < 0x20000 else 8
    return f, header_size, sector, chunk_header


def ref_name(ref):
    strings = ref[164:].split(b"\0")
    return strings[1].decode() if len(strings) > 1 else ""


def main(first):
    """Reads one container from its first part."""
    path = first
    while True:
        f, pos, sector, chunk_header = read_part(path)
        next_path = None
        while next_path is None:
            if pos + BLOCK > len(f):
                fail(path + ": no closing block")
            h = f[pos:pos + BLOCK]
            if h[0:2] != b"QB":
                fail(path + ": no block signature at %d" % pos)
            kind = h[2]
            btype = kind >> 5
            clusters, data_size = struct.unpack_from("<II", h, 7)
            start, csize = struct.unpack_from("<QI", h, 34)
            if not kind & 0x10:
                start, = struct.unpack_from("<I", h, 3)
            if csize == 0:
                csize = h[32] or 1
            pos += BLOCK
            if btype == 4:
                pos += data_size
                continue
            if clusters == 0:
                if btype == 3:
                    print("end")
                    return
                if btype == 5:
                    print("failed-end")
                    return
                if btype == 1:
                    next_path = ref_name(f[pos:pos + data_size])
                    break
                fail("a block without clusters of type %d" % btype)
            delta = h[33] & 2
            if delta and not kind & 4:
                print("delta %d %d -" % (start, clusters))
                continue
            packed = kind & 1
            cbytes = csize * sector
            bitmap = None
            if kind & 4:
                nbytes = (clusters + 7) // 8
                if packed:
                    bitmap, pos = chunk(f, pos, chunk_header)
                else:
                    bitmap, pos = f[pos:pos + nbytes], pos + nbytes
            if packed:
                payload, pos = chunk(f, pos, chunk_header)
            else:
                payload, pos = f[pos:pos + data_size], pos + data_size
            if len(payload) != data_size:
                fail("a payload of %d bytes, %d said" % (len(payload), data_size))
            crc, = struct.unpack_from("<I", h, 23)
            if zlib.crc32(payload) != crc:
                fail("a check value that does not match")
            if delta:
                stored = [str(c) for c in range(clusters) if bitmap[c // 8] >> (c % 8) & 1]
                if len(stored) * cbytes != data_size:
                    fail("a delta block whose bitmap and payload disagree")
                print("delta %d %d %s" % (start, clusters, ",".join(stored)))
                continue
            if bitmap is not None:
                out = bytearray()
                at = 0
                for c in range(clusters):
                    if bitmap[c // 8] >> (c % 8) & 1:
                        out += payload[at:at + cbytes]
                        at += cbytes
                    else:
                        out += bytes(cbytes)
                payload = bytes(out)
            print("block %d %d %08x" % (start, clusters, zlib.crc32(payload)))
        path = next_path


if __name__ == "__main__":
    for first_part in sys.argv[1:]:
        main(first_part)
