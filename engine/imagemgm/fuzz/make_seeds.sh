#!/usr/bin/env bash
# Seed corpus of the VMDK fuzz target: images qemu-img makes in each
# subformat, a finalized stream-optimized image in the layout this library
# writes, and the damaged images of the library's tests (each a sound seed
# spoiled in one place).
#   engine/imagemgm/fuzz/make_seeds.sh <corpus folder>
set -euo pipefail
out=${1:?corpus folder}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

q() { qemu-img "$@" >/dev/null; }
q create -q -f vmdk -o subformat=monolithicSparse ms.vmdk 1M
qemu-io -c 'write -P 0x5a 0 64k' -c 'write -P 0x33 960k 4k' ms.vmdk >/dev/null
python3 -c 'import sys; sys.stdout.buffer.write(bytes(range(256)) * 1024)' > src.raw
q convert -f raw -O vmdk -o subformat=streamOptimized src.raw so.vmdk
q create -q -f vmdk -o subformat=monolithicFlat mf.vmdk 1M
q create -q -f vmdk -o subformat=twoGbMaxExtentSparse ts.vmdk 1M
q create -q -f vmdk -o subformat=twoGbMaxExtentFlat tf.vmdk 1M
q create -q -f vmdk -b ms.vmdk -F vmdk child.vmdk

python3 - "$out" <<'PY'
import os, struct, sys, zlib

out = sys.argv[1]
def load(name): return bytearray(open(name, 'rb').read())
def save(name, data): open(os.path.join(out, name), 'wb').write(bytes(data))
def u32(d, at): return struct.unpack_from('<I', d, at)[0]
def u64(d, at): return struct.unpack_from('<Q', d, at)[0]
def put32(d, at, v): struct.pack_into('<I', d, at, v & 0xFFFFFFFF)
def put64(d, at, v): struct.pack_into('<Q', d, at, v & 0xFFFFFFFFFFFFFFFF)
def gd(d): return u64(d, 56)
def rgd(d): return u64(d, 48)
def grain0(d): return u32(d, gd(d) * 512) * 512  # byte offset of grain 0's entry

ms, so = load('ms.vmdk'), load('so.vmdk')
for name in ['ms.vmdk', 'so.vmdk', 'mf.vmdk', 'ts.vmdk', 'tf.vmdk', 'child.vmdk']:
    save('sound-' + name, load(name))

# A finalized stream in this library's layout: one compressed grain, its
# grain table and directory, the footer tail.
def stream(capacity=2048):
    desc = (b'# Disk DescriptorFile\nversion=1\nCID=00000001\nparentCID=ffffffff\n'
            b'createType="streamOptimized"\n\n# Extent description\n'
            b'RDONLY %d SPARSE "generated-stream.vmdk"\n\n# The Disk Data Base \n#DDB\n\n' % capacity)
    def header(gd_offset):
        h = bytearray(512)
        struct.pack_into('<IIIQQQQIQQQBBBBBH', h, 0, 0x564D444B, 3, 0x30001, capacity, 128, 1, 20,
                         512, 0, gd_offset, 128, 0, 0x0A, 0x20, 0x0D, 0x0A, 1)
        return h
    f = bytearray(128 * 512)
    f[0:512] = header(0xFFFFFFFFFFFFFFFF)
    f[512:512 + len(desc)] = desc
    data = zlib.compress(bytes(range(256)) * 256, 1)
    record = bytearray(struct.pack('<QI', 0, len(data)) + data)
    record += bytes(-len(record) % 512)
    f += record
    gt_marker = len(f) // 512
    f += struct.pack('<QII', 4, 0, 1) + bytes(496)
    table = bytearray(4 * 512)
    put32(table, 0, 128)
    f += table
    gd_marker = len(f) // 512
    f += struct.pack('<QII', 1, 0, 2) + bytes(496)
    directory = bytearray(512)
    put32(directory, 0, gt_marker + 1)
    f += directory
    f += struct.pack('<QII', 1, 0, 3) + bytes(496)
    f += header(gd_marker + 1)
    f += bytes(512)
    return f

st = stream()
save('sound-stream.vmdk', st)

def spoiled(name, base, change):
    d = bytearray(base)
    change(d)
    save(name, d)

spoiled('gt-past-end.vmdk', ms, lambda d: put32(d, gd(d) * 512, len(d) // 512 + 10))
spoiled('gt-over-descriptor.vmdk', ms, lambda d: put32(d, gd(d) * 512, 1))
spoiled('gt-over-directory.vmdk', ms, lambda d: put32(d, gd(d) * 512, gd(d)))
spoiled('rgd-out-of-step.vmdk', ms, lambda d: put32(d, rgd(d) * 512, u32(d, rgd(d) * 512) + 4))
spoiled('grain-past-end.vmdk', ms, lambda d: put32(d, grain0(d), len(d) // 512 + 100))
spoiled('grain-over-metadata.vmdk', ms, lambda d: put32(d, grain0(d), 2))
spoiled('grain-size-0.vmdk', ms, lambda d: put64(d, 20, 0))
spoiled('grain-size-huge.vmdk', ms, lambda d: put64(d, 20, 1 << 40))
spoiled('gtes-huge.vmdk', ms, lambda d: put32(d, 44, 1 << 30))
spoiled('capacity-huge.vmdk', ms, lambda d: put64(d, 12, 1 << 60))
spoiled('gd-past-end.vmdk', ms, lambda d: put64(d, 56, 1 << 50))
spoiled('descriptor-past-end.vmdk', ms, lambda d: put64(d, 28, 1 << 20))
spoiled('descriptor-size-0.vmdk', ms, lambda d: put64(d, 36, 0))
spoiled('overhead-huge.vmdk', ms, lambda d: put64(d, 64, 1 << 30))
def text_change(old, new):
    def change(d):
        at = d.find(old)
        d[at:at + len(old)] = new
    return change
spoiled('no-parent-cid.vmdk', ms, text_change(b'parentCID=', b'parentXID='))
spoiled('version-4.vmdk', ms, text_change(b'version=1', b'version=4'))
spoiled('compression-2.vmdk', so, lambda d: d.__setitem__(77, 2))
spoiled('record-other-lba.vmdk', so, lambda d: put64(d, u32(d, grain0(d)) * 512, 128))
spoiled('record-size-huge.vmdk', so, lambda d: put32(d, u32(d, grain0(d)) * 512 + 8, 100000))
spoiled('footer-truncated.vmdk', st, lambda d: d.__delitem__(slice(len(d) - 512, len(d))))
spoiled('footer-flags-differ.vmdk', st, lambda d: put32(d, len(d) - 1024 + 8, 0x30003))
spoiled('stream-gt-past-end.vmdk', st, lambda d: put32(d, u64(d, len(d) - 1024 + 56) * 512, len(d) // 512 + 5))

mf = load('mf.vmdk')
spoiled('extent-absolute.vmdk', mf, text_change(b'"mf-flat.vmdk"', b'"/etc/passwd"'))
spoiled('extent-dotdot.vmdk', mf, text_change(b'"mf-flat.vmdk"', b'"../mf-flat.vmdk"'))
spoiled('extent-drive.vmdk', mf, text_change(b'"mf-flat.vmdk"', b'"C:\\mf-flat.vmdk"'))
spoiled('extent-zero.vmdk', mf, text_change(b'# The Disk', b'RW 16 ZERO\n\n# The Disk'))
spoiled('extent-sparse-bigger.vmdk', load('ts.vmdk'), text_change(b'RW 2048 SPARSE', b'RW 100000 SPARSE'))
spoiled('line-too-long.vmdk', mf, text_change(b'# The Disk', b'#' + b'x' * 70000 + b'\n# The Disk'))
spoiled('extents-too-many.vmdk', mf, text_change(b'# The Disk', b'RW 1 FLAT "e" 0\n' * 1025 + b'# The Disk'))
spoiled('parent-self.vmdk', load('child.vmdk'), text_change(b'parentFileNameHint="ms.vmdk"',
                                                            b'parentFileNameHint="mem://fuzz/image.vmdk"'))
PY
echo "seeds: $(ls "$out" | wc -l) in $out"
