#!/usr/bin/env bash
# Seed corpus of the QVHD block record fuzz target: records laid out here
# after the format's description (a whole block, a compacted one, a
# compressed one with a packing header), with both checksums; a main file
# with a first-level index and an index record, and a parts-info record.
#   engine/imagemgm/fuzz/qvhd_seeds.sh <corpus folder>
set -euo pipefail
out=${1:?corpus folder}
mkdir -p "$out"
python3 - "$out" <<'PY'
import os, struct, sys, zlib
out = sys.argv[1]

def record(number, flags, payload, packing=b"", stored=None):
    body = struct.pack("<Q8xI36xII", number, flags, len(packing), stored or len(payload))
    data = body + packing + payload
    head = struct.pack("<4sIIIII", b"Qbd:", 4096, number + 1, 0, 64 + len(packing) + len(payload), 0)
    head += struct.pack("<I", zlib.crc32(head))
    return head + struct.pack("<I", zlib.crc32(data)) + data

sectors = bytes(range(256)) * 16  # a 4 KiB block of 512-byte sectors
bitmap = bytes([0x05, 0, 0, 0])   # sectors 0 and 2
compacted = bitmap + sectors[:512] + sectors[1024:1536]
packing = struct.pack("<HHIIII8xH", 0x6452, 32, 512, 4096, 0, 0, 0) + b"\0\0"
seeds = {
    "whole": record(1, 0, sectors),
    "compacted": record(2, 0x30, compacted),
    "deflate": record(3, 0x70, zlib.compress(compacted), packing),
}

def headed(sig, size, ordinal, data):
    head = struct.pack("<4sIIIII", sig, size, ordinal, 0, len(data), 0)
    head += struct.pack("<I", zlib.crc32(head))
    return head + struct.pack("<I", zlib.crc32(data)) + data

# A main file: a first-level index whose group 1 has its record at 4096.
entries = bytearray(b"\xff" * 24 * 1024)
entries[24 * 3:24 * 3 + 24] = struct.pack("<QQII", 0x10000, 2**64 - 1, 4096, 2**32 - 1)
index = headed(b"Qea:", 0x7000, 2, struct.pack("<IQII", 0, 1024, 1024, 0) + bytes(entries))
table = struct.pack("<QQQQ", 2**64 - 1, 4096, 2**64 - 1, 2**64 - 1)
seeds["index"] = table.ljust(4096, b"\0") + index + bytes(25088 - len(index))
# A parts-info record of a data file in two parts.
parts = struct.pack("<IIQI", 0, 0, 2, 2) + struct.pack("<QQQ", 4096, 1, 2) * 2
seeds["partsinfo"] = headed(b"Qpi:", 4096, 1, parts).ljust(4096, b"\0")
for name, data in seeds.items():
    with open(os.path.join(out, name + ".qbd"), "wb") as f:
        f.write(data)
print("seeds: %d in %s" % (len(seeds), out))
PY
