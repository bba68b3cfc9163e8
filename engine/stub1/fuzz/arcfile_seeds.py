#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
# Seeds of the archive file target, written from the container's layout
# and the records' descriptions (the container, handle-area and index-file
# seed writers of their own targets): a partition archive whose handle
# area is an NTFS partition's record, with raw, bitmap, compressed and end
# blocks; a disk archive of an MBR disk's record and its partitions'
# records that references its partition archives; a legacy archive of the
# older record form; each alone and behind an index file (its length
# first) that holds the UID block, a merge list naming the container, a
# backup info block and the partition's "Prt:" record.
#   engine/stub1/fuzz/arcfile_seeds.py <corpus folder>
import importlib.util
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..", "..")
ENGINE_TAG = 0xA1004244
GUID = (0x11223344, 0x55667788)


def load(name, path):
    spec = importlib.util.spec_from_file_location(name, os.path.join(ROOT, path))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


records = load("records_seeds", "polder/fuzz/records_seeds.py")
sources = load("sourcerecords_seeds", "engine/backupindex/fuzz/sourcerecords_seeds.py")
index = load("backupindex_seeds", "engine/backupindex/fuzz/backupindex_seeds.py")
stub1 = load("stub1_seeds", "engine/stub1/fuzz/stub1_seeds.py")


def header(kind, handle, refs=(), version=0x30001, flags=0, start=0, sectors=0):
    ref_area = b"".join(refs) + b"\0" * 12
    comment = b"weekly\0\0"
    size = 1240 + len(handle) + len(ref_area) + len(comment)
    h = bytearray(1240)
    h[0:4] = b"QImg"
    struct.pack_into("<III", h, 4, version, ENGINE_TAG, size)
    struct.pack_into("<I", h, 24, 64)
    h[28] = kind
    struct.pack_into("<II", h, 29, start, sectors)
    h[37] = len(refs)
    h[38] = flags
    h[39] = 1  # the first part
    struct.pack_into("<QI", h, 40, start, len(handle))
    h[52:52 + 6] = b"System"
    struct.pack_into("<II", h, 216, *GUID)
    struct.pack_into("<II", h, 232, 0, len(comment))
    return bytes(h) + handle + ref_area + comment


def body():
    block, chunk = records.block, records.chunk
    data = bytes(range(256)) * 4
    bitmap = bytes([0b101])
    packed = data[:512] + data[512:1024]
    import zlib
    z = zlib.compress(data * 4)
    out = block(0, 0, 2, 1024, zlib.crc32(data)) + data
    out += block(4, 0, 3, 1024, zlib.crc32(packed)) + bitmap + packed
    out += block(1, 0, 8, 4096, zlib.crc32(data * 4)) + chunk(len(z) + 8, z)
    return out + block(0, 3, 0, 0)


def with_index(container, prt_start):
    entries = [(GUID[0], 0, b"arc.qbf", 0xFFFFFFFF)]
    recs = [index.uid(), index.merge(entries), index.super_block(GUID[0]),
            stub1.part(0x5A000000, prt_start, 0x51525354, 0x61626364)]
    file = index.header() + b"".join(index.frame(r) for r in recs)
    return struct.pack("<I", len(file)) + file + container


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    ntfs = bytes(sources.partition(4, 1 << 15, 1 << 12, 2048, 0x11, 8))
    fat = bytes(sources.partition(2, 1 << 14, 1 << 10, 34816, 0x31, 8))
    part = header(0, ntfs, [records.ref(0x80, "arc.qfi")], start=2048, sectors=1 << 15) + body()
    disk = header(3, bytes(sources.disk(0, 1 << 17)) + ntfs + fat,
                  [records.ref(6, "arc_0101p.qbf"), records.ref(6, "arc_0102p.qbf")]) + body()
    legacy = header(0, bytes(sources.partition_legacy(7, 0, 63, 1 << 15, 4)), version=0x20001,
                    start=63, sectors=1 << 15) + body()
    compressed = header(0, ntfs, flags=1, start=2048, sectors=1 << 15) + body()
    seeds = {
        "part": part,
        "part-indexed": with_index(part, 2048),
        "disk": disk,
        "disk-indexed": with_index(disk, 2048),
        "legacy": legacy,
        "compressed": compressed,
        "index-only": with_index(b"", 2048),
    }
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
