#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
# An outside reader of a dedup store's base file, written from its layout
# alone: the 660-byte header ("DBF:", the version bits, the entry and name
# counts), the 1,024-byte name fields and the 48-byte entries (a 32-byte
# block identifier, then the block's number in its data file, the word 1
# and the data file's index). The entries must be in byte order, each
# identifier once, each naming a data file of the list and a number no
# other entry of that file holds.
#
# With --blocks, FILE holds the data of every block the base names, in the
# base's entry order, each as long as its identifier says: each block's
# CRC-32 (zlib.crc32) and MD5 (hashlib) are recomputed and must be the
# ones its identifier carries at 8 and 12.
#
# With --block and one or more --volume, the volumes' bytes (FILE from
# OFFSET on, BYTES long) are cut into blocks of N bytes, the last one
# shorter, as a volume's update cuts them: every block the base names must
# be one of theirs.
#
# Prints "entries <n> names <k>", then "counts" and the number of entries
# of each data file in list order, then "dense yes" when each file's
# numbers are exactly 0 to its count - 1 (else "dense no"), with volumes
# "volume all" when the base holds every block of them (else "volume
# part"), then "ok"; exits 1 with "fault: <why>" at the first fault.
#
#   dedupbase_read.py BASE [--blocks FILE] [--block N --volume FILE OFFSET BYTES ...]
import hashlib
import struct
import sys
import zlib

HEADER = 660
NAME = 1024
ENTRY = 48


def fail(text):
    print("fault: " + text)
    sys.exit(1)


def length_of(key):
    return (struct.unpack_from("<H", key, 6)[0] & 0x3FFF) * 512


def sums(data):
    return (len(data), zlib.crc32(data), hashlib.md5(data).digest())


def volume_blocks(ranges, block):
    found = set()
    for path, offset, size in ranges:
        with open(path, "rb") as f:
            f.seek(offset)
            data = f.read(size)
        if len(data) != size:
            fail("%s holds no %d bytes at %d" % (path, size, offset))
        found.update(sums(data[at:at + block]) for at in range(0, size, block))
    return found


def main():
    base = open(sys.argv[1], "rb").read()
    blocks = None
    block = 0
    ranges = []
    args = sys.argv[2:]
    while args:
        if args[0] == "--blocks":
            blocks, args = open(args[1], "rb").read(), args[2:]
        elif args[0] == "--block":
            block, args = int(args[1]), args[2:]
        elif args[0] == "--volume":
            ranges.append((args[1], int(args[2]), int(args[3])))
            args = args[4:]
        else:
            fail("argument %r" % args[0])
    if len(base) < HEADER or base[:4] != b"DBF:":
        fail("no header")
    version = struct.unpack_from("<I", base, 4)[0]
    if (version >> 4) & 0xFFFFF != 2:
        fail("version word 0x%x" % version)
    entries, count = struct.unpack_from("<QI", base, 136)
    at = HEADER + count * NAME
    if len(base) < at or (len(base) - at) % ENTRY or (len(base) - at) // ENTRY != entries:
        fail("%d bytes for %d names and %d entries" % (len(base), count, entries))
    names = [base[HEADER + i * NAME:HEADER + (i + 1) * NAME].rstrip(b"\0") for i in range(count)]
    for name in names:
        if b"/" in name or b"\\" in name or not name.endswith(b".dvhd"):
            fail("name %r" % name)
    numbers = [set() for _ in names]
    held = set()
    previous = None
    offset = 0
    for i in range(entries):
        entry = base[at + i * ENTRY:at + (i + 1) * ENTRY]
        key = entry[:32]
        number, one, index = struct.unpack_from("<QII", entry, 32)
        if previous is not None and key <= previous:
            fail("entry %d out of order" % i)
        previous = key
        if one != 1 or index >= count or number in numbers[index] or length_of(key) == 0:
            fail("entry %d: number %d, word %d, file %d" % (i, number, one, index))
        numbers[index].add(number)
        held.add((length_of(key), struct.unpack_from("<I", key, 8)[0], key[12:28]))
        if blocks is None:
            continue
        data = blocks[offset:offset + length_of(key)]
        offset += length_of(key)
        if len(data) != length_of(key):
            fail("entry %d: the blocks end" % i)
        if sums(data) != (length_of(key), struct.unpack_from("<I", key, 8)[0], key[12:28]):
            fail("entry %d: the block's CRC-32 or MD5 differs from its identifier" % i)
    if blocks is not None and offset != len(blocks):
        fail("%d bytes of blocks left over" % (len(blocks) - offset))
    print("entries %d names %d" % (entries, count))
    print("counts " + " ".join(str(len(n)) for n in numbers))
    print("dense " + ("yes" if all(n == set(range(len(n))) for n in numbers) else "no"))
    if ranges:
        if block <= 0:
            fail("volumes without a block size")
        found = volume_blocks(ranges, block)
        if not held <= found:
            fail("the base holds %d blocks no volume given has" % len(held - found))
        print("volume " + ("all" if held == found else "part"))
    print("ok")


main()
