#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
# An independent reader of a QVHD main file's block index and parts-info
# record, written from the record layouts alone (it shares no code with the
# library). Every record's head and data checksum is checked with
# zlib.crc32, and its sizes against the layout. Prints one line per stored
# block ("block <n> at <position> used <size>") and per part
# ("part <i> <path> <size>"); exits 1 with the reason on the first fault.
#
#   qvhd_walk.py MAIN --table POS --blocks N [--parts-info POS --data PATH --extent I]
#   qvhd_walk.py MAIN --image
#
# With --image the whole image is walked from its disk-information record:
# the comment, every extent record, its index and parts list, the
# descriptor at the start of every part, and every block record the index
# names (head and data checksum, ordinal, and, in an image of compression
# type 1, a deflated payload inflated with zlib within the block's size). It prints "image: <n>
# blocks, <p> parts, <d> deflated" last.
import argparse
import os
import struct
import sys
import zlib

ONES64 = 2**64 - 1


def fail(text):
    print("fault: " + text)
    sys.exit(1)


def record(f, at, signature, read_size):
    f.seek(at)
    raw = f.read(read_size)
    if len(raw) < 32:
        fail("%s record at %d: short" % (signature, at))
    sig, size, ordinal, _, length, _, head_crc, data_crc = struct.unpack_from("<4sIIIIIII", raw)
    if sig != signature.encode():
        fail("record at %d: signature %r, not %s" % (at, sig, signature))
    if head_crc != zlib.crc32(raw[:24]):
        fail("%s record at %d: head checksum" % (signature, at))
    if 32 + length > len(raw):
        fail("%s record at %d: data length %d beyond the record" % (signature, at, length))
    if data_crc != zlib.crc32(raw[32:32 + length]):
        fail("%s record at %d: data checksum" % (signature, at))
    return size, ordinal, length, raw


def walk_index(f, table, blocks):
    groups = (blocks + 1023) // 1024
    f.seek(table)
    first = struct.unpack("<%dQ" % groups, f.read(8 * groups))
    for r, p in enumerate(first):
        if p == ONES64:
            continue
        size, ordinal, length, raw = record(f, p, "Qea:", 24628)
        if size != 0x7000 or length != 24596 or ordinal != r + 1:
            fail("index record %d at %d: size %d length %d ordinal %d" % (r, p, size, length, ordinal))
        _, first_block, per_record, zero = struct.unpack_from("<IQII", raw, 32)
        if first_block != r * 1024 or per_record != 1024 or zero != 0:
            fail("index record %d: first block %d, %d per record" % (r, first_block, per_record))
        for i in range(1024):
            pos, ones1, used, ones2 = struct.unpack_from("<QQII", raw, 52 + 24 * i)
            if pos == ONES64:
                if (ones1, used, ones2) != (ONES64, 2**32 - 1, 2**32 - 1):
                    fail("block %d: an empty entry that is not all ones" % (r * 1024 + i))
                continue
            if used != 2**32 - 1 and used % 4096:
                fail("block %d: used size %d not whole 4096" % (r * 1024 + i, used))
            print("block %d at %d used %d" % (r * 1024 + i, pos, used))


def part_name(path, n):
    if n == 0:
        return path
    folder, name = os.path.split(path)
    stem = name.rsplit(".", 1)[0] if "." in name else name
    suffix = "q%02d" % n if n < 100 else "%03d" % n
    return os.path.join(folder, stem + "." + suffix)


def walk_parts(f, at, data, extent):
    size, ordinal, length, raw = record(f, at, "Qpi:", 1 << 20)
    index, zero, count, entries = struct.unpack_from("<IIQI", raw, 32)
    if ordinal != 1 or count != entries or index != extent or zero != 0:
        fail("parts-info: ordinal %d, %d parts, %d entries, extent %d" % (ordinal, count, entries, index))
    if length != 24 * count + 20 or size != (52 + 24 * count + 4095) // 4096 * 4096:
        fail("parts-info: length %d, size %d for %d parts" % (length, size, count))
    for i in range(count):
        part_size, _, _ = struct.unpack_from("<QQQ", raw, 52 + 24 * i)
        name = part_name(data, i)
        if os.path.getsize(name) != part_size:
            fail("part %d %s: %d bytes, recorded %d" % (i, name, os.path.getsize(name), part_size))
        print("part %d %s %d" % (i, name, part_size))
    if os.path.exists(part_name(data, count)):
        fail("a part file beyond the recorded ones: " + part_name(data, count))


def index_entries(f, table, blocks):
    groups = (blocks + 1023) // 1024
    f.seek(table)
    first = struct.unpack("<%dQ" % groups, f.read(8 * groups))
    for r, p in enumerate(first):
        if p == ONES64:
            continue
        _, _, _, raw = record(f, p, "Qea:", 24628)
        for i in range(1024):
            pos, _, used, _ = struct.unpack_from("<QQII", raw, 52 + 24 * i)
            if pos != ONES64:
                yield r * 1024 + i, pos, used


class Parts:
    # The data file's parts as one byte range, as the parts list gives them.
    def __init__(self, data, count):
        self.parts = []
        at = 0
        for i in range(count):
            name = part_name(data, i)
            size = os.path.getsize(name)
            self.parts.append((at, size, name))
            at += size

    def read(self, at, n):
        for start, size, name in self.parts:
            if start <= at < start + size:
                if at + n > start + size:
                    fail("a record at %d crosses the end of %s" % (at, name))
                with open(name, "rb") as p:
                    p.seek(at - start)
                    return p.read(n)
        fail("position %d beyond the data file" % at)


def check_block(parts, number, pos, used, block_size, sector_size, deflate):
    raw = parts.read(pos, 32)
    size = struct.unpack_from("<I", raw, 4)[0]
    n = used if used != 2**32 - 1 else size
    size, ordinal, length, raw = record_bytes(parts.read(pos, n), "Qbd:", pos)
    if ordinal != number + 1 or size < 96:
        fail("block %d: ordinal %d size %d" % (number, ordinal, size))
    flags, = struct.unpack_from("<I", raw, 48)
    header, payload = struct.unpack_from("<II", raw, 88)
    bitmap = (block_size // sector_size + 31) // 32 * 4
    if deflate and flags & 0x40 and not flags & 0x80:
        body = raw[96 + header:96 + header + payload]
        try:
            out = zlib.decompressobj().decompress(body, bitmap + block_size + 1)
        except zlib.error as e:
            fail("block %d: deflated payload does not inflate: %s" % (number, e))
        if len(out) > bitmap + block_size:
            fail("block %d: payload inflates past the block" % number)
        return 1
    return 0


def record_bytes(raw, signature, at):
    if len(raw) < 32:
        fail("%s record at %d: short" % (signature, at))
    sig, size, ordinal, _, length, _, head_crc, data_crc = struct.unpack_from("<4sIIIIIII", raw)
    if sig != signature.encode():
        fail("record at %d: signature %r, not %s" % (at, sig, signature))
    if head_crc != zlib.crc32(raw[:24]):
        fail("%s record at %d: head checksum" % (signature, at))
    if 32 + length > len(raw) or data_crc != zlib.crc32(raw[32:32 + length]):
        fail("%s record at %d: data checksum" % (signature, at))
    return size, ordinal, length, raw


def walk_image(path):
    folder = os.path.dirname(path)
    with open(path, "rb") as f:
        head = f.read(32)
        size, ordinal, length, raw = record(f, 0, "Qdi:", struct.unpack_from("<I", head, 4)[0])
        blob, = struct.unpack_from("<I", raw, 152)
        if length != 2016 + blob or size != (4096 if blob == 0 else (2048 + blob + 4095) // 4096 * 4096):
            fail("disk information: length %d size %d blob %d" % (length, size, blob))
        sector_size, block_size, extents, compress = struct.unpack_from("<IIII", raw, 128)
        at = size
        f.seek(at)
        if f.read(4) != b"Qdc:":
            fail("no comment record after the disk information")
        at += 4096
        blocks_seen = parts_seen = deflated = 0
        for e in range(extents):
            f.seek(at)
            info = f.read(144)
            if info[:4] != b"Qei:" or struct.unpack_from("<I", info, 24)[0] != zlib.crc32(info[:24]):
                fail("extent %d: no valid extent record at %d" % (e, at))
            rsize, ordinal, _, dlen = struct.unpack_from("<IIII", info, 4)
            first, capacity, _, _, _, parts_info, count = struct.unpack_from("<QQQQQQI", info, 48)
            name_length, = struct.unpack_from("<I", info, 124)
            table_size, = struct.unpack_from("<Q", info, 136)
            if ordinal != e + 1 or dlen != 112 + name_length + table_size or rsize != (dlen + 32 + 4095) // 4096 * 4096:
                fail("extent %d: sizes" % e)
            f.seek(at + 144)
            name = f.read(name_length).rstrip(b"\0").decode()
            data = os.path.join(folder, name)
            walk_parts(f, parts_info, data, e)
            parts = Parts(data, count)
            for start, psize, pname in parts.parts:
                desc = parts.read(start, 32)
                record_bytes(parts.read(start, 32 + struct.unpack_from("<I", desc, 16)[0]), "Qed:", start)
            parts_seen += count
            spb = block_size // sector_size
            for number, pos, used in index_entries(f, at + 144 + name_length, (capacity + spb - 1) // spb):
                deflated += check_block(parts, number, pos, used, block_size, sector_size, compress == 1)
                blocks_seen += 1
            at += rsize
    print("image: %d blocks, %d parts, %d deflated" % (blocks_seen, parts_seen, deflated))


def main():
    a = argparse.ArgumentParser()
    a.add_argument("main")
    a.add_argument("--table", type=int)
    a.add_argument("--blocks", type=int)
    a.add_argument("--parts-info", type=int)
    a.add_argument("--data")
    a.add_argument("--extent", type=int, default=0)
    a.add_argument("--image", action="store_true")
    args = a.parse_args()
    if args.image:
        walk_image(args.main)
        return
    with open(args.main, "rb") as f:
        if args.table is not None:
            walk_index(f, args.table, args.blocks)
        if args.parts_info is not None:
            walk_parts(f, args.parts_info, args.data, args.extent)


main()
