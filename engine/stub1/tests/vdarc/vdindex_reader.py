#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
# An outside reader of an archive's index file, written from the file's
# layout alone: the file-system library's tagged record file (a header
# block "VXIX", then per record a frame "VXIR" with the data's length and
# CRC, padded to blocks) and the virtual-container records in it ("VDa:",
# "VDr:", "VDh:" and any other tag by name only). Prints one line a field,
# "<record>.<field>=<value>" (records counted from 0, nested fields joined
# by dots, lists by "|"), then "count=<records>" and "torn=<n>", where torn
# counts frames whose data does not match its CRC (a reader passes those
# over).
#   vdindex_reader.py <index file>
import struct
import sys
import zlib


def u32(b, at):
    return struct.unpack_from("<I", b, at)[0]


def i64(b, at):
    return struct.unpack_from("<q", b, at)[0]


def cstr(b, at, width):
    raw = b[at:at + width]
    end = raw.find(b"\0")
    return (raw if end < 0 else raw[:end]).decode("utf-8", "replace")


def arc_id(b, at):
    return {"guid": "%016x" % struct.unpack_from("<Q", b, at)[0],
            "path": cstr(b, at + 8, 1024),
            "partValid": b[at + 1032]}


def head(b):
    return {"tag": b[0:4].decode("latin-1"), "headVersion": u32(b, 8),
            "payload": u32(b, 16),
            "headReservedZero": b[4:8] == b"\0" * 4 and b[12:16] == b"\0" * 4
            and b[20:32] == b"\0" * 12}


def arc(b):
    r = {"total": u32(b, 32), "version": u32(b, 36), "engine": u32(b, 40)}
    if len(b) >= 6046:
        r.update({"flags": struct.unpack_from("<H", b, 1202)[0], "own": arc_id(b, 1270),
                  "parent": arc_id(b, 2462), "name": cstr(b, 4846, 80),
                  "comment": cstr(b, 4926, 512), "created": i64(b, 5438), "incr": u32(b, 5446),
                  "parentIncr": u32(b, 5450), "L1": u32(b, 5522), "L2": u32(b, 5526),
                  "disks": u32(b, 5530)})
    return r


def ref(b):
    r = {"version": u32(b, 32), "engine": u32(b, 36)}
    if len(b) >= 3168:
        r.update({"flags": b[40], "own": arc_id(b, 44), "parent": arc_id(b, 1236),
                  "incr": u32(b, 2428), "parentIncr": u32(b, 2432),
                  "name": cstr(b, 2440, 80), "comment": cstr(b, 2520, 512),
                  "created": i64(b, 3032),
                  "reservedZero": b[41:44] == b"\0" * 3 and b[2436:2440] == b"\0" * 4
                  and b[3040:3168] == b"\0" * 128})
    return r


def machine(b):
    r = {"total": u32(b, 32), "version": u32(b, 36), "engine": u32(b, 40)}
    if len(b) >= 1528:
        l1, l2 = u32(b, 496), u32(b, 500)
        paths = b[1528:1528 + l1]
        names = [p.decode("utf-8", "replace") for p in paths.split(b"\0")]
        while names and names[-1] == "":
            names.pop()
        r.update({"configFormat": b[44], "name": cstr(b, 172, 259),
                  "guid": b[432:448].hex(), "created": i64(b, 456),
                  "properties": [u32(b, 464), u32(b, 468), u32(b, 472)],
                  "L1": l1, "L2": l2, "paths": names,
                  "config": b[1528 + l1:1528 + l1 + l2].decode("utf-8", "replace")})
    return r


def records(data):
    out, torn = [], 0
    if len(data) < 16 or data[0:4] != b"VXIX":
        raise SystemExit("not an index file")
    block = u32(data, 8)
    if zlib.crc32(data[0:12]) != u32(data, 12):
        raise SystemExit("header does not check")
    at = block
    while at + 16 <= len(data):
        f = data[at:at + 16]
        if f[0:4] != b"VXIR" or zlib.crc32(f[0:12]) != u32(f, 12):
            break
        length, crc = u32(f, 4), u32(f, 8)
        span = -(-(16 + length) // block) * block
        if at + span > len(data):
            break
        body = data[at + 16:at + 16 + length]
        at += span
        if zlib.crc32(body) != crc:
            torn += 1
            continue
        r = head(body) if len(body) >= 32 else {"tag": body[0:4].decode("latin-1")}
        r["length"] = len(body)
        kind = body[0:4]
        if kind == b"VDa:" and len(body) >= 44:
            r.update(arc(body))
        elif kind == b"VDr:" and len(body) >= 40:
            r.update(ref(body))
        elif kind == b"VDh:" and len(body) >= 44:
            r.update(machine(body))
        out.append(r)
    return out, torn


def main():
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    found, torn = records(data)
    for i, r in enumerate(found):
        for key, value in flat(str(i), r):
            print("%s=%s" % (key, value))
    print("count=%d" % len(found))
    print("torn=%d" % torn)


def flat(prefix, value):
    if isinstance(value, dict):
        for key in sorted(value):
            yield from flat(prefix + "." + key, value[key])
    elif isinstance(value, list):
        yield prefix, "|".join(str(v) for v in value)
    elif isinstance(value, bool):
        yield prefix, "1" if value else "0"
    else:
        yield prefix, value


if __name__ == "__main__":
    main()
