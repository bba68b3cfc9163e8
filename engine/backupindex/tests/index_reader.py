#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
# An independent reader of a backup's index file: walks the file-system
# library's tagged records (a header block, then each record on blocks of
# its own behind a checked frame) and checks the engine's records in them:
# the UID block, the merge list and a backup info block in the current
# layout, in the order a writer puts them (UID, MRG, an optional "Prt:",
# BKP), with the library's own records before or after them. Prints what
# it read, one fact a line; exits 1 with the reason on the first fault.
#   index_reader.py <index file>
import struct
import sys
import zlib

KIND = bytes([0xDF, 0x7C, 0xA1, 0xDA, 0xAD, 0x23, 0xDD, 0x47,
              0xBB, 0xC1, 0x99, 0x83, 0xB6, 0xFB, 0x8D, 0x7A])
HEAP = 150


def fail(why):
    print("FAULT " + why)
    sys.exit(1)


def records(data):
    if data[:4] != b"VXIX":
        fail("no index file header")
    version, block = struct.unpack_from("<II", data, 4)
    if version != 1 or zlib.crc32(data[:12]) != struct.unpack_from("<I", data, 12)[0]:
        fail("bad index file header")
    at = block
    out = []
    while at + 16 <= len(data):
        magic = data[at:at + 4]
        length, crc, fcrc = struct.unpack_from("<III", data, at + 4)
        if magic != b"VXIR" or zlib.crc32(data[at:at + 12]) != fcrc:
            break
        body = data[at + 16:at + 16 + length]
        if len(body) != length or zlib.crc32(body) != crc:
            fail("record at %d does not check" % at)
        out.append(body)
        at += -(-(16 + length) // block) * block
    return out


def head(rec, tag, fixed):
    t, length, one, f, payload = struct.unpack_from("<4sIIII", rec, 0)
    if t != tag or length != len(rec) or one != 1 or f != fixed or payload != len(rec) - 32:
        fail("%s head %r" % (tag.decode(), (t, length, one, f, payload, len(rec))))
    if rec[20:32] != bytes(12):
        fail("%s head not zero at 20" % tag.decode())


def cstr(raw, at, end, what):
    zero = raw.find(b"\0", at, end)
    if zero < 0:
        fail(what + " has no end")
    return raw[at:zero].decode("utf-8", "replace")


def check_uid(rec):
    if len(rec) != 48:
        fail("UID length %d" % len(rec))
    head(rec, b"UID:", 16)
    if rec[32:48] != KIND:
        fail("UID kind")
    print("uid ok")


def check_merge(rec):
    head(rec, b"MRG:", 288)
    version, count = struct.unpack_from("<II", rec, 32)
    if version != 0x20111017:
        fail("MRG version %x" % version)
    if 40 + 280 * count > len(rec):
        fail("MRG count %d beyond its block" % count)
    print("merge length %d count %d" % (len(rec), count))
    for i in range(count):
        e = 40 + 280 * i
        lo, hi, plo, phi = struct.unpack_from("<IIII", rec, e)
        if rec[e + 16 + 259] != 0:
            fail("merge entry %d path not ended at 259" % i)
        path = cstr(rec, e + 16, e + 276, "merge path")
        part = struct.unpack_from("<I", rec, e + 276)[0]
        print("entry %d guid %08x%08x parent %08x%08x part %d path %s" %
              (i, hi, lo, phi, plo, part if part != 0xFFFFFFFF else -1, path))
    return count


def check_info(rec):
    if len(rec) != 16384:
        fail("BKP length %d" % len(rec))
    head(rec, b"BKP:", 119)
    (version, alo, ahi, blo, bhi, plo, phi, children, gen) = struct.unpack_from("<9I", rec, 32)
    can_inc, can_children = rec[68], rec[69]
    arctype = struct.unpack_from("<I", rec, 70)[0]
    if version != 0x20121212 or rec[74:82] != b"****++++":
        fail("BKP not in the current layout")
    if rec[134:150] != b"000011112222" + b"\xb1" * 4 or rec[16380:16384] != b"<---":
        fail("BKP markers")
    cursor, cstart, cend, free, cbytes = struct.unpack_from("<5I", rec, 82)
    offsets = struct.unpack_from("<8I", rec, 102)
    room = len(rec) - 155
    if cursor - 1 + free + cbytes != room or cstart + cbytes != cend or cend != room:
        fail("BKP heap words %r" % ((cursor, cstart, cend, free, cbytes),))
    heap = rec[HEAP:]
    names = ["archive", "base", "parent", "increment"]
    print("info guid %08x%08x base %08x%08x part %08x%08x gen %d type %d inc %d children-inc %d"
          % (ahi, alo, bhi, blo, phi, plo, gen, arctype, can_inc, can_children))
    for name, off in zip(names, offsets[:4]):
        if off == 0:
            print("%s -" % name)
            continue
        if off >= cursor:
            fail("%s path past the strings" % name)
        print("%s %s" % (name, cstr(heap, off, cursor, name)))
    for name, off in zip(["excludes", "writers", "comment"], offsets[4:7]):
        if off == 0:
            print("%s -" % name)
            continue
        n = struct.unpack_from("<H", heap, off)[0]
        if off + 2 + n > cursor:
            fail("%s past the strings" % name)
        print("%s %s" % (name, heap[off + 2:off + 2 + n].hex()))
    at, seen = cstart, []
    while at < cend:
        n = struct.unpack_from("<H", heap, at)[0]
        seen.append(cstr(heap, at + 2, at + 2 + n, "child"))
        at += 2 + n
    if at != cend or len(seen) != children:
        fail("child records %d, count %d" % (len(seen), children))
    print("children " + ",".join(seen))
    return alo, ahi


def check_part(rec):
    if len(rec) < 0x396:
        fail("Prt: record of %d bytes" % len(rec))
    own, = struct.unpack_from("<Q", rec, 0x14A)
    glo, ghi = struct.unpack_from("<II", rec, 0x25E)
    source, = struct.unpack_from("<Q", rec, 0x382)
    print("part start %d guid %08x%08x source start %d" % (own, ghi, glo, source))


def main():
    data = open(sys.argv[1], "rb").read()
    recs = records(data)
    tags = [r[:4].decode("latin-1") for r in recs]
    print("tags " + " ".join(tags))
    # The file-system library's own records (a copy's list of files "Cpy:",
    # a signature "Sig:") stand before the engine's (an increment writes
    # its records once the copy is done) or after them, never among them.
    library = ("Cpy:", "Sig:")
    first = 0
    while first < len(tags) and tags[first] in library:
        first += 1
    last = first
    while last < len(tags) and tags[last] not in library:
        last += 1
    engine, recs = tags[first:last], recs[first:last]
    expect = ["UID:", "MRG:", "BKP:"] if "Prt:" not in engine else ["UID:", "MRG:", "Prt:", "BKP:"]
    if engine != expect or any(t not in library for t in tags[last:]):
        fail("records in the order " + " ".join(tags))
    check_uid(recs[0])
    count = check_merge(recs[1])
    if "Prt:" in engine:
        check_part(recs[2])
    alo, ahi = check_info(recs[-1])
    if count:
        e = 40 + 280 * (count - 1)
        if struct.unpack_from("<II", recs[1], e) != (alo, ahi):
            fail("the last merge entry is not the block's archive")
    print("ok")


if __name__ == "__main__":
    main()
