#!/usr/bin/env bash
# Seed corpus of the QVHD block record fuzz target: records laid out here
# after the format's description (a whole block, a compacted one, a
# compressed one with a packing header), with both checksums.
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
for name, data in seeds.items():
    with open(os.path.join(out, name + ".qbd"), "wb") as f:
        f.write(data)
print("seeds: %d in %s" % (len(seeds), out))
PY
