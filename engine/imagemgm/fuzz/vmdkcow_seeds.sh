#!/usr/bin/env bash
# Seed corpus of the ESX COW header fuzz target: extent files laid out
# here after the header's description ("COWD", the sector count at byte
# 12, the grain size at 16, the directory's sector at 20, its entry count
# at 24, the identity text qemu reads at 512), with grain tables of 4096
# entries: one whose directory names both tables, one whose second table
# is not allocated, and one whose directory lies past the end of the file.
#   engine/imagemgm/fuzz/vmdkcow_seeds.sh <corpus folder>
set -euo pipefail
out=${1:?corpus folder}
mkdir -p "$out"
python3 - "$out" <<'PY'
import os, struct, sys
out = sys.argv[1]
GRAIN = 16  # sectors

def image(sectors, directory_at, tables):
    grains = (sectors + GRAIN - 1) // GRAIN
    entries = (grains + 4095) // 4096
    head = struct.pack("<4sIIIIIII", b"COWD", 1, 3, sectors, GRAIN, directory_at, entries, 0)
    body = bytearray(head.ljust(2048, b"\0"))
    identity = b"CID=fffffffe\nparentCID=ffffffff\n"  # what qemu reads at byte 512
    body[512:512 + len(identity)] = identity
    table_at = directory_at + 1
    grain_at = table_at + 32 * len(tables)
    body += bytes(max(0, (grain_at + 2 * GRAIN) * 512 - len(body)))
    for i, allocated in enumerate(tables):
        if not allocated:
            continue
        struct.pack_into("<I", body, directory_at * 512 + 4 * i, table_at + 32 * i)
        struct.pack_into("<I", body, (table_at + 32 * i) * 512, grain_at + GRAIN * (i % 2))
    return bytes(body)

seeds = {
    "two-tables": image(4096 * GRAIN + 80, 4, [True, True]),
    "second-absent": image(4096 * GRAIN + 80, 4, [True, False]),
    "directory-past-end": image(4096 * GRAIN, 4, [True])[:2048] + b"\0" * 512,
}
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
PY
