#!/usr/bin/env bash
# Seed corpus of the DVHD image fuzz target: images laid out here after the
# format's description ("Ddi:", "Dba:" and block records with both
# checksums): an empty one, one with a whole block and a deflated one with
# its packing header, and one of those records alone.
#   engine/imagemgm/fuzz/dvhd_seeds.sh <corpus folder>
set -euo pipefail
out=${1:?corpus folder}
mkdir -p "$out"
python3 - "$out" <<'PY'
import os, struct, sys, zlib
out = sys.argv[1]
SECTORS, BLOCK = 16384, 4096 * 8
ENTRIES = SECTORS * 512 // BLOCK

def round4k(n):
    return (n + 4095) // 4096 * 4096

def headed(sig, size, ordinal, data, data_crc=True):
    head = struct.pack("<4sIIIII", sig, size, ordinal, 0, len(data), 0)
    head += struct.pack("<I", zlib.crc32(head))
    return head + struct.pack("<I", zlib.crc32(data) if data_crc else 0) + data

def info(compress):
    body = bytes(16) + struct.pack("<QQQIIIIIIII", 1, 2, SECTORS, 1, 0, 512, BLOCK, compress, 1, 0, 0)
    return headed(b"Ddi:", 4096, 1, body.ljust(992, b"\0")).ljust(4096, b"\0")

def block(index, address, data, compress):
    if compress:
        packing = struct.pack("<HHIIII8xH", 0x6452, 32, 512, BLOCK, 1, 0, 0) + b"\0\0"
        payload, flags = zlib.compress(data, 1), 0x40
    else:
        packing, payload, flags = b"", data, 0
    body = struct.pack("<Q8xI", index, flags) + address + bytes(4)
    body += struct.pack("<II", len(packing), len(payload)) + packing + payload
    size = round4k(32 + len(body))
    return headed(b"Qbd:", size, index + 1, body).ljust(size, b"\0")

def image(compress, blocks):
    table_size = round4k(56 + 48 * ENTRIES)
    at = 4096 + table_size
    entries, records = b"", b""
    for i, data in enumerate(blocks):
        address = bytes([i + 1] * 6) + struct.pack("<H", len(data) // 512) + bytes([7] * 24)
        rec = block(i, address, data, compress)
        entries += address + struct.pack("<QII", at + len(records), len(rec), 0)
        records += rec
    fixed = struct.pack("<QIIII", at + len(records), 48, ENTRIES, len(blocks), 0)
    table = fixed + entries.ljust(48 * ENTRIES, b"\0")
    head = struct.pack("<4sIIIII", b"Dba:", table_size, 1, 0, 24 + 48 * ENTRIES, 0)
    head += struct.pack("<I", zlib.crc32(head)) + struct.pack("<I", 0)
    return info(compress) + (head + table).ljust(table_size, b"\0") + records, records

data = bytes(range(256)) * (BLOCK // 256)
seeds = {"empty": image(0, [])[0]}
seeds["whole"], _ = image(0, [data, bytes(BLOCK)])
seeds["deflate"], records = image(1, [data])
seeds["record"] = records
for name, body in seeds.items():
    with open(os.path.join(out, name + ".dvhd"), "wb") as f:
        f.write(body)
print("seeds: %d in %s" % (len(seeds), out))
PY
