#!/usr/bin/env bash
# Seed corpus of the VHD fuzz target: fixed and dynamic images qemu-img
# makes, a differencing image (qemu-img writes none: a dynamic one made
# differencing here, its locators naming the image itself, which the loop
# check refuses), and sound images spoiled in one place each.
#   engine/imagemgm/fuzz/vhd_seeds.sh <corpus folder>
set -euo pipefail
out=${1:?corpus folder}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

qemu-img create -q -f vpc -o subformat=dynamic dyn.vhd 4M >/dev/null
qemu-io -f vpc -c 'write -P 0x5a 0 64k' -c 'write -P 0x33 3m 4k' dyn.vhd >/dev/null
qemu-img create -q -f vpc -o subformat=fixed fixed.vhd 1M >/dev/null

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

dyn, fixed = load('dyn.vhd'), load('fixed.vhd')
save('sound-dynamic.vhd', dyn)
save('sound-fixed.vhd', fixed)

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
PY
echo "seeds: $(ls "$out" | wc -l) in $out"
