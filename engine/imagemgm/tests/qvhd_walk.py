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


def main():
    a = argparse.ArgumentParser()
    a.add_argument("main")
    a.add_argument("--table", type=int)
    a.add_argument("--blocks", type=int)
    a.add_argument("--parts-info", type=int)
    a.add_argument("--data")
    a.add_argument("--extent", type=int, default=0)
    args = a.parse_args()
    with open(args.main, "rb") as f:
        if args.table is not None:
            walk_index(f, args.table, args.blocks)
        if args.parts_info is not None:
            walk_parts(f, args.parts_info, args.data, args.extent)


main()
