#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
# An outside reader of an archive record as the backup builds it in memory
# (the payload of its index record): walks the disk and partition records
# by their stored lengths alone and prints one "key=value" line per field,
# from the offsets the record format gives, with nothing of the engine's.
import struct
import sys


def u8(b, o):
    return b[o]


def u16(b, o):
    return struct.unpack_from("<H", b, o)[0]


def u32(b, o):
    return struct.unpack_from("<I", b, o)[0]


def u64(b, o):
    return struct.unpack_from("<Q", b, o)[0]


def i64(b, o):
    return struct.unpack_from("<q", b, o)[0]


def text(b, o, n):
    return b[o:o + n].split(b"\0", 1)[0].decode("utf-8", "replace")


def masks(b, o, n):
    if n == 0:
        return ""
    run = b[o:o + n]
    assert run.endswith(b"\0\0") or run == b"\0", "mask list not ended"
    return ",".join(x.decode() for x in run[:-1].split(b"\0")[:-1])


def arc_id(b, o, name, out):
    out.append("%s.guid=%016x" % (name, u64(b, o)))
    out.append("%s.path=%s" % (name, text(b, o + 8, 1024)))
    out.append("%s.valid=%u" % (name, u8(b, o + 1032)))


def part_handle(b, o, name, out):
    out.append("%s.disk=%u" % (name, u32(b, o + 156)))
    out.append("%s.iddisk=%u" % (name, u32(b, o + 4)))
    out.append("%s.start=%u" % (name, u64(b, o + 221)))
    out.append("%s.size=%u" % (name, u64(b, o + 173)))
    out.append("%s.state=%x" % (name, u64(b, o + 608)))


def disk_handle(b, o, name, out):
    out.append("%s.disk=%u" % (name, u32(b, o + 156)))
    out.append("%s.iddisk=%u" % (name, u32(b, o + 4)))
    out.append("%s.sectors=%u" % (name, u64(b, o + 192)))


def main():
    b = open(sys.argv[1], "rb").read()
    out = []
    length = u32(b, 32)
    assert length == len(b), "stored length %u, %u bytes" % (length, len(b))
    out.append("length=%u" % length)
    out.append("head=%s" % b[0:32].hex())
    out.append("version=%x" % u32(b, 36))
    out.append("engine=%x" % u32(b, 40))
    out.append("type=%u" % u16(b, 172))
    out.append("props=%x" % u32(b, 174))
    out.append("options=%x" % u16(b, 178))
    out.append("scsi=%u" % u16(b, 180))
    out.append("qvhd=%x" % u32(b, 182))
    out.append("partsize=%x" % u64(b, 186))
    out.append("blob=%s" % ("zero" if not any(b[194:294]) else "set"))
    out.append("flags=%x" % u16(b, 1202))
    arc_id(b, 1270, "own", out)
    arc_id(b, 2462, "parent", out)
    arc_id(b, 3654, "base", out)
    out.append("name=%s" % text(b, 4846, 80))
    out.append("comment=%s" % text(b, 4926, 512))
    out.append("created=%d" % i64(b, 5438))
    out.append("incr=%u" % u32(b, 5446))
    out.append("parentincr=%x" % u32(b, 5450))
    l1, l2, ndisks = u32(b, 5522), u32(b, 5526), u32(b, 5530)
    out.append("masks1=%s" % masks(b, 6046, l1))
    out.append("masks2=%s" % masks(b, 6046 + l1, l2))
    out.append("disks=%u" % ndisks)
    at = 6046 + l1 + l2
    for k in range(ndisks):
        d = "disk%u" % k
        dlen = u32(b, at)
        assert at + dlen <= length
        out.append("%s.flags=%x" % (d, u8(b, at + 4)))
        disk_handle(b, at + 72, d + ".src", out)
        disk_handle(b, at + 2432, d + ".arc", out)
        out.append("%s.file=%s" % (d, text(b, at + 4792, 1024)))
        out.append("%s.guid=%016x" % (d, u64(b, at + 5820)))
        nparts = u32(b, at + 5816)
        out.append("%s.parts=%u" % (d, nparts))
        p = at + 6340
        for i in range(nparts):
            n = "%s.part%u" % (d, i)
            plen = u32(b, p)
            assert p + plen <= at + dlen
            out.append("%s.flags=%x" % (n, u8(b, p + 4)))
            part_handle(b, p + 72, n + ".src", out)
            part_handle(b, p + 2982, n + ".arc", out)
            out.append("%s.guid=%016x" % (n, u64(b, p + 5900)))
            p1, p2, p3 = u32(b, p + 5892), u32(b, p + 5896), u32(b, p + 5908)
            assert plen == 6420 + p1 + p2 + p3
            out.append("%s.masks1=%s" % (n, masks(b, p + 6420, p1)))
            out.append("%s.masks2=%s" % (n, masks(b, p + 6420 + p1, p2)))
            out.append("%s.masks3=%s" % (n, masks(b, p + 6420 + p1 + p2, p3)))
            p += plen
        assert p == at + dlen
        at += dlen
    assert at == length
    print("\n".join(out))


main()
