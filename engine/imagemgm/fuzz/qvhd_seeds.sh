#!/usr/bin/env bash
# Seed corpus of the QVHD block record fuzz target: records laid out here
# after the format's description (a whole block, a compacted one, a
# compressed one with a packing header), with both checksums; a main file
# with a first-level index and an index record, a parts-info record, and
# a whole image of one deflated block.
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

# A whole image: the main file (disk information, comment, extent record
# with its name and one-entry first-level table, index record, parts list,
# close record) and the data file (descriptor, one deflated block), as the
# "QVHD" input form: the main file's length, the main file, the data file.
def crc_head(raw):
    return raw[:24] + struct.pack("<I", zlib.crc32(raw[:24])) + raw[28:]

def both_crcs(raw, length):
    raw = raw[:24] + struct.pack("<II", zlib.crc32(raw[:24]), zlib.crc32(raw[32:32 + length])) + raw[32:]
    return raw

block_sectors = bytes(range(256)) * 2 + bytes(512) + bytes(range(255, -1, -1)) * 2
payload = zlib.compress(bytes([0x05]) + bytes(15) + block_sectors[:512] + block_sectors[1024:])
body = struct.pack("<Q8xI36xII", 0, 0x70, 0, len(payload)) + payload
block = struct.pack("<4sIIIIIII", b"Qbd:", 4096, 1, 0, 64 + len(payload), 0, 0, 0) + body
block = both_crcs(block + bytes(4096 - len(block)), 64 + len(payload))
desc = struct.pack("<4sIIIIIII16s8xQIIIIIIIIII", b"Qed:", 4096, 1, 0, 72, 0, 0, 0, b"\x11" * 16,
                   16384, 0, 512, 65536, 0, 0, 1, 1, 0, 0, 0)
desc = both_crcs(desc + bytes(4096 - len(desc)), 72)
data_file = desc + block

name = b"image_e00.qbe\0"
qdi = bytearray(4096)
struct.pack_into("<4sIIIII", qdi, 0, b"Qdi:", 4096, 1, 0, 2016, 0)
struct.pack_into("<16s16sQQQQQQIIIIIIIIIII", qdi, 32, b"\x22" * 16, bytes(16), 1, 1, 16384, 1 << 20,
                 45056, 0, 0, 1, 0, 0, 512, 65536, 1, 1, 1, 0, 0)
qdi = both_crcs(bytes(qdi), 2016)
qdc = struct.pack("<4sII", b"Qdc:", 4096, 1).ljust(4096, b"\0")
qei = bytearray(4096)
struct.pack_into("<4sIIIII", qei, 0, b"Qei:", 4096, 1, 0, 112 + len(name) + 8, 0)
struct.pack_into("<16sQQQQQQIIIIIIIIIIQ", qei, 32, b"\x11" * 16, 0, 16384, 8192, 1, 1 << 20, 40960,
                 1, 0, 512, 65536, 0, 0, 1024, len(name), 0, 0, 8)
qei[144:144 + len(name)] = name
struct.pack_into("<Q", qei, 144 + len(name), 12288)
qei = crc_head(bytes(qei))
entries = bytearray(b"\xff" * 24 * 1024)
entries[0:24] = struct.pack("<QQII", 4096, 2**64 - 1, 4096, 2**32 - 1)
qea = headed(b"Qea:", 0x7000, 1, struct.pack("<IQII", 0, 0, 1024, 0) + bytes(entries))
qea = qea.ljust(0x7000, b"\0")
qpi = headed(b"Qpi:", 4096, 1, struct.pack("<IIQI", 0, 0, 1, 1) + struct.pack("<QQQ", len(data_file), 1, 1))
qpi = qpi.ljust(4096, b"\0")
qae = crc_head(struct.pack("<4sIIIIIII", b"Qae:", 4096, 1, 0, 0, 0, 0, 0).ljust(4096, b"\0"))
main = qdi + qdc + qei + qea + qpi + qae
assert len(main) == 45056 + 4096
seeds["image"] = b"QVHD" + struct.pack("<I", len(main)) + main + data_file
if os.environ.get("QVHD_SEED_FILES"):
    folder = os.environ["QVHD_SEED_FILES"]
    open(os.path.join(folder, "image.qvhd"), "wb").write(main)
    open(os.path.join(folder, "image_e00.qbe"), "wb").write(data_file)
for name, data in seeds.items():
    with open(os.path.join(out, name + ".qbd"), "wb") as f:
        f.write(data)
print("seeds: %d in %s" % (len(seeds), out))
PY
