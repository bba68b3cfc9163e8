#!/usr/bin/env bash
# Seed corpus of the VHDX fuzz target: small images laid out here after the
# format's description (qemu-img's smallest is 8 MiB), a pending log entry
# written here too, and images spoiled in one place each, in the target's
# compact form, which it searches fast.
#   engine/imagemgm/fuzz/vhdx_seeds.sh <corpus folder> [--whole]
# --whole writes the whole images instead (the tests read them).
set -euo pipefail
out=${1:?corpus folder}
form=${2:-}
mkdir -p "$out"

python3 - "$out" "$form" <<'PY'
import os, struct, sys

out = sys.argv[1]
whole = sys.argv[2] == '--whole'
def save_whole(name, data): open(os.path.join(out, name), 'wb').write(bytes(data))
# The fuzz target's compact form (vhdx_fuzz.cpp): five 4 KiB pieces of the
# head, then 8 KiB at the start of each further MiB and 4 KiB at 64 KiB.
def compact(d):
    c = bytearray()
    for i in range(5):
        c += d[i * 0x10000:i * 0x10000 + 4096]
    for m in range(1, len(d) >> 20):
        at = m << 20
        c += d[at:at + 8192] + d[at + 0x10000:at + 0x10000 + 4096]
    return c
def save(name, data):
    save_whole(name, data if whole else compact(data))

# VHDX (laid out here after the format's description, as small as its
# whole-MiB regions allow): the head, the block table at 1 MiB, the
# metadata at 2 MiB, the log at 3 MiB and one 1 MiB block of a 2 MiB disk
# at 4 MiB; a second image carries a pending log entry for one sector.
def crc32c(data):
    table = []
    for i in range(256):
        c = i
        for _ in range(8):
            c = (c >> 1) ^ 0x82F63B78 if c & 1 else c >> 1
        table.append(c)
    c = 0xFFFFFFFF
    for b in data:
        c = table[(c ^ b) & 0xFF] ^ (c >> 8)
    return c ^ 0xFFFFFFFF
def guid(text):
    import uuid
    return uuid.UUID(text).bytes_le
MiB = 1 << 20
def seal32(d, at, length, field):
    struct.pack_into('<I', d, at + field, 0)
    struct.pack_into('<I', d, at + field, crc32c(bytes(d[at:at + length])))
def vhdx(log_guid=b'\0' * 16):
    d = bytearray(5 * MiB)
    d[0:8] = b'vhdxfile'
    for slot, seq in ((0x10000, 1), (0x20000, 2)):
        struct.pack_into('<IIQ16s16s16sHHIQ', d, slot, 0x64616568, 0, seq, b'\1' * 16, b'\2' * 16,
                         log_guid, 0, 1, MiB, 3 * MiB)
        seal32(d, slot, 4096, 4)
    for table in (0x30000, 0x40000):
        struct.pack_into('<IIII', d, table, 0x69676572, 0, 2, 0)
        struct.pack_into('<16sQII', d, table + 16, guid('8B7CA206-4790-4B9A-B8FE-575F050F886E'), 2 * MiB, MiB, 1)
        struct.pack_into('<16sQII', d, table + 48, guid('2DC27766-F623-4200-9D64-115E9BFD4A08'), MiB, MiB, 1)
        seal32(d, table, 0x10000, 4)
    m = 2 * MiB
    d[m:m + 8] = b'metadata'
    items = [('CAA16737-FA36-4D43-B3B6-33F0AA44E76B', struct.pack('<II', MiB, 0), 4),
             ('BECA12AB-B2E6-4523-93EF-C309E000C746', b'\3' * 16, 6),
             ('8141BF1D-A96F-4709-BA47-F233A8FAAB5F', struct.pack('<I', 512), 6),
             ('CDA348C7-445D-4471-9CC9-E9885251C556', struct.pack('<I', 512), 6),
             ('2FA54224-CD1B-4876-B211-5DBED83BF4B8', struct.pack('<Q', 2 * MiB), 6)]
    struct.pack_into('<H', d, m + 10, len(items))
    at = 0x10000
    for i, (g, data, flags) in enumerate(items):
        struct.pack_into('<16sIIII', d, m + 32 + 32 * i, guid(g), at, len(data), flags, 0)
        d[m + at:m + at + len(data)] = data
        at += len(data)
    struct.pack_into('<Q', d, MiB, 4 * MiB | 6)  # block 0 present, block 1 absent
    d[4 * MiB:4 * MiB + 4096] = b'\x66' * 4096
    return d
save('small.vhdx', vhdx())
pending = vhdx(b'\7' * 16)
entry = bytearray(8192)
struct.pack_into('<IIIIQII16sQQ', entry, 0, 0x65676F6C, 0, 8192, 0, 1, 1, 0, b'\7' * 16, 5 * MiB, 5 * MiB)
sector = bytes(range(256)) * 16
struct.pack_into('<IIQQQ', entry, 64, 0x63736564, struct.unpack_from('<I', sector, 4092)[0],
                 struct.unpack_from('<Q', sector, 0)[0], 4 * MiB + 4096, 1)
struct.pack_into('<II', entry, 4096, 0x61746164, 0)
entry[4096 + 8:4096 + 4092] = sector[8:4092]
struct.pack_into('<I', entry, 8188, 1)
seal32(entry, 0, 8192, 4)
pending[3 * MiB:3 * MiB + 8192] = entry
save('pending-log.vhdx', pending)
def spoil_vhdx(name, at, v):
    d = bytearray(save_vhdx)
    struct.pack_into('<I', d, at, v)
    save(name, d)
save_vhdx = vhdx()
spoil_vhdx('vhdx-bat-far.vhdx', MiB + 4, 0x100000)
spoil_vhdx('vhdx-metadata-count.vhdx', 2 * MiB + 8, 0x7FF0000)
PY
echo "seeds: $(ls "$out" | wc -l) in $out"
