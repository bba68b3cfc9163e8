#!/usr/bin/env bash
# Seed corpus of the image fuzz target (VHD, VDI, HDD). VHD: fixed and dynamic images qemu-img
# makes, a differencing image (qemu-img writes none: a dynamic one made
# differencing here, its locators naming the image itself, which the loop
# check refuses), and sound images spoiled in one place each.
# VDI: qemu-img's empty dynamic image, small images with 4 KiB blocks
# written here (plain and differencing) and spoiled headers.
#   engine/imagemgm/fuzz/image_seeds.sh <corpus folder>
set -euo pipefail
out=${1:?corpus folder}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Small inputs search fast: qemu-img's own images empty and tiny, and
# images with blocks of 4 KiB written here after the format's description.
qemu-img create -q -f vpc -o subformat=dynamic qdyn.vhd 1M >/dev/null
qemu-img create -q -f vpc -o subformat=fixed fixed.vhd 64K >/dev/null
qemu-img create -q -f vdi vdi.vdi 4M >/dev/null

python3 - "$out" <<'PY'
import os, struct, sys

out = sys.argv[1]
def load(name): return bytearray(open(name, 'rb').read())
def save(name, data): open(os.path.join(out, name), 'wb').write(bytes(data))
def be32(d, at): return struct.unpack_from('>I', d, at)[0]
def put32(d, at, v): struct.pack_into('>I', d, at, v & 0xFFFFFFFF)
def put64(d, at, v): struct.pack_into('>Q', d, at, v & 0xFFFFFFFFFFFFFFFF)
def seal(d, at, length, field):
    s = sum(b for i, b in enumerate(d[at:at + length]) if not field <= i < field + 4)
    put32(d, at + field, ~s)
def seal_footers(d):
    seal(d, 0, 512, 64)
    seal(d, len(d) - 512, 512, 64)
def header_at(d): return struct.unpack_from('>Q', d, 16)[0]

def footer(size, disk_type, data_offset):
    f = bytearray(512)
    f[0:8] = b'conectix'
    struct.pack_into('>IIQIIIIQQIII', f, 8, 2, 0x10000, data_offset, 0, 0x74776c20, 0, 0,
                     size, size, (4 << 16) | (4 << 8) | 17, disk_type, 0)
    seal(f, 0, 512, 64)
    return f

def dynamic(size=64 * 1024, block=4096, written=((0, 0xAA), (5, 0x33))):
    # footer copy, header at 512, table at 1536 (one sector), blocks, footer
    entries = size // block
    sectors = block // 512
    f = footer(size, 3, 512)
    h = bytearray(1024)
    h[0:8] = b'cxsparse'
    struct.pack_into('>QQIII', h, 8, 0xFFFFFFFFFFFFFFFF, 1536, 0x10000, entries, block)
    table = bytearray(b'\xff' * 512)
    blocks = bytearray()
    for index, value in written:
        struct.pack_into('>I', table, 4 * index, (2048 + len(blocks)) // 512)
        bitmap = bytearray(512)
        bitmap[0] = 0xF0  # the first four sectors are this image's
        blocks += bitmap + bytes([value]) * block
    seal(h, 0, 1024, 36)
    return bytearray(f + h + table + blocks + f)

dyn, fixed = dynamic(), load('fixed.vhd')
save('sound-dynamic.vhd', dyn)
save('sound-fixed.vhd', fixed)
save('qemu-dynamic.vhd', load('qdyn.vhd'))

def both_footers(d, at, v):
    put32(d, at, v)
    put32(d, len(d) - 512 + at, v)
    seal_footers(d)

# Differencing, its two locators at the end naming the image itself.
diff = bytearray(dyn)
h = header_at(diff)
path = 'mem://fuzz/image.vhd'.encode('utf-16-le')
tail = len(diff) - 512
footer = diff[tail:]
locs = path + bytes(-len(path) % 512)
diff[tail:tail] = locs + locs
for i, code in ((4, b'W2ku'), (5, b'W2ru')):
    e = h + 576 + 24 * i
    diff[e:e + 4] = code
    put32(diff, e + 4, len(locs))
    put32(diff, e + 8, len(path))
    put64(diff, e + 16, tail + (i - 4) * len(locs))
name = 'image.vhd'.encode('utf-16-be')
diff[h + 64:h + 64 + len(name)] = name
seal(diff, h, 1024, 36)
both_footers(diff, 60, 4)
save('sound-differencing.vhd', diff)

def spoiled(name, base, change):
    d = bytearray(base)
    change(d)
    save(name, d)

def header(at, v):
    def change(d):
        put32(d, header_at(d) + at, v)
        seal(d, header_at(d), 1024, 36)
    return change
bat = lambda d: struct.unpack_from('>Q', d, header_at(d) + 16)[0]
spoiled('block-size-0.vhd', dyn, header(32, 0))
spoiled('block-size-odd.vhd', dyn, header(32, 1000))
spoiled('entries-huge.vhd', dyn, header(28, 0x40000000))
spoiled('table-offset-huge.vhd', dyn, header(20, 0x7FFFFF00))
spoiled('block-in-header.vhd', dyn, lambda d: put32(d, bat(d), 1))
spoiled('block-past-end.vhd', dyn, lambda d: put32(d, bat(d), len(d) // 512 + 10))
spoiled('size-huge.vhd', dyn, lambda d: both_footers(d, 48, 0x7FFFFFFF))
spoiled('type-6.vhd', dyn, lambda d: both_footers(d, 60, 6))
spoiled('end-footer-cut.vhd', dyn, lambda d: d.__setitem__(len(d) - 400, 0xEE))
spoiled('footer-511.vhd', fixed, lambda d: d.__setitem__(slice(len(d) - 512, len(d)), b'\x00' + d[len(d) - 512:len(d) - 1]))
spoiled('fixed-size-huge.vhd', fixed, lambda d: both_footers(d, 48, 0x7FFFFFFF))
def long_locator(d):
    e = header_at(d) + 576 + 24 * 4
    put32(d, e + 8, 2049)
    seal(d, header_at(d), 1024, 36)
spoiled('locator-long.vhd', diff, long_locator)
def far_locator(d):
    e = header_at(d) + 576 + 24 * 5
    put64(d, e + 16, 1 << 40)
    seal(d, header_at(d), 1024, 36)
spoiled('locator-far.vhd', diff, far_locator)

# VDI: 1 MiB blocks in qemu's images; small blocks of 4 KiB in ours.
def le32(d, at, v): struct.pack_into('<I', d, at, v & 0xFFFFFFFF)
qv = load('vdi.vdi')
save('sound-dynamic.vdi', qv)
def small_vdi(kind=1):
    h = bytearray(qv[:512])
    le32(h, 76, kind)
    le32(h, 340, 512)          # map
    le32(h, 344, 1024)         # data
    struct.pack_into('<Q', h, 368, 64 * 1024)
    le32(h, 376, 4096)         # block
    le32(h, 384, 16)           # blocks
    le32(h, 388, 2)
    if kind == 4: h[424:440] = bytes(range(1, 17))
    table = bytearray(b'\xff' * 512)
    le32(table, 0, 0)
    le32(table, 4 * 7, 1)
    return h + table + b'\x11' * 4096 + b'\x22' * 4096
small = small_vdi()
save('small.vdi', small)
save('small-diff.vdi', small_vdi(4))
def spoil_vdi(name, at, v):
    d = bytearray(small)
    le32(d, at, v)
    save(name, d)
spoil_vdi('vdi-block-0.vdi', 376, 0)
spoil_vdi('vdi-block-odd.vdi', 376, 1000)
spoil_vdi('vdi-map-far.vdi', 340, 0x7FFFFF00)
spoil_vdi('vdi-blocks-huge.vdi', 384, 0x40000000)
spoil_vdi('vdi-entry-far.vdi', 512, 0x1000)
spoil_vdi('vdi-version-0.vdi', 68, 0)

# HDD (no tool writes the sparse layout this reader reads): 64 KiB, blocks
# of 8 sectors, two written.
def hdd():
    h = bytearray(b'WithoutFreeSpace') + struct.pack('<IIIIII', 2, 16, 1, 8, 16, 128) + bytes(24)
    table = bytearray(512 - 64)
    struct.pack_into('<I', table, 0, 1)
    struct.pack_into('<I', table, 4 * 9, 9)
    return h + table + b'\x44' * 4096 + b'\x55' * 4096
hd = hdd()
save('small.hdd', hd)
def spoil_hdd(name, at, v):
    d = bytearray(hd)
    struct.pack_into('<I', d, at, v)
    save(name, d)
spoil_hdd('hdd-sectors-0.hdd', 28, 0)
spoil_hdd('hdd-disk-huge.hdd', 36, 0x7FFFFFFF)
spoil_hdd('hdd-entry-far.hdd', 64, 0x10000)
PY
echo "seeds: $(ls "$out" | wc -l) in $out"
