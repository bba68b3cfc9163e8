#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Seed corpus of the QBF file parsers' target: a template (chunks, two
# parts, a disk record), a list file, a link file and archive headers of a
# disk and of a partition (both record forms), each behind the byte that
# chooses its reader.
#   engine/qbfrwb/fuzz/qbffiles_seeds.sh <corpus folder>
set -euo pipefail
out=${1:?corpus folder}
mkdir -p "$out"
python3 - "$out" <<'PY'
import struct, sys
out = sys.argv[1]

def record(tag, data):
    head = struct.pack("<II", tag, len(data))
    return head + bytes([sum(head) & 0xff]) + data

def footer(magic, version):
    f = bytearray(512)
    f[0:4] = magic
    f[4:8] = struct.pack("<I", version)
    f[8] = (sum(f) - f[8]) & 0xff
    return bytes(f)

def data_file(records):
    return b"".join(record(t, d) for t, d in records) + bytes(9) + footer(b"FBQD", 1)

def part(size, start, name):
    return struct.pack("<QQ", size, start) + bytes(496) + name + b"\0"

disk = struct.pack("<IIQQII", 0, 512, 8192, 1, 255, 63) + bytes(8) + b"Backup disk".ljust(40, b"\0") + bytes(432)
template = data_file([(1, struct.pack("<QI", 0, 4) + b"MBR!"), (1, struct.pack("<QI", 510, 2) + b"\x55\xaa"),
                      (4, part(2048, 2048, b"d_p1.qbf")), (4, part(2048, 4096, b"")), (2, disk)])

def twl(items):
    body = b"".join(struct.pack("<III", 12 + len(d), 0, t) + d for t, d in items) + bytes(4)
    total = (len(body) + 512 + 511) // 512 * 512
    return body + bytes(total - len(body) - 512) + footer(b"TWLN", 0)

link = twl([(3, bytes(4) + b"/backups/disk.qbf\0" + bytes(4)), (1, b"../disk.qbf\0"),
            (4, b"/backups/vm/disk.vhd.meta\0" + bytes(4)), (2, b"disk.vhd.meta\0")])
def archive_header(version, kind, handle):
    h = bytearray(1240)
    h[0:4] = b"QImg"
    h[4:8] = struct.pack("<I", version)
    h[12:16] = struct.pack("<I", 1240 + len(handle))
    h[28] = kind
    h[48:52] = struct.pack("<I", len(handle))
    return bytes(h) + handle

gpt_disk = bytearray(4900)
gpt_disk[4:8] = struct.pack("<I", 20)
gpt_disk[12:20] = struct.pack("<II", 255, 63)
gpt_disk[24:36] = struct.pack("<IQ", 512, 327680)
gpt_disk[70:81] = b"Backup disk"
gpt_disk[266:268] = struct.pack("<H", 4)
gpt_disk[4370:4386] = bytes(range(1, 17))
new_part = bytearray(1096)
new_part[4] = 4
new_part[5:13] = struct.pack("<Q", 8192)
new_part[37:45] = struct.pack("<Q", 2048)
new_part[85:89] = struct.pack("<I", 512)
new_part[1088:1096] = struct.pack("<Q", 1)
old_part = bytearray(60)
old_part[2:6] = struct.pack("<I", 4)
old_part[16:24] = struct.pack("<II", 63, 16002)
old_part[53] = 2
headers = [("disk_header", archive_header(0x30002, 3, bytes(gpt_disk))),
           ("part_header", archive_header(0x30002, 0, bytes(new_part))),
           ("old_part_header", archive_header(0x20000, 0, bytes(old_part)))]
for name, body in headers:
    open("%s/%s" % (out, name), "wb").write(bytes([4]) + body)
for name, kind, body in [("data", 0, data_file([(7, b"abc"), (8, b"")])), ("template", 1, template),
                         ("list", 2, twl([(5, struct.pack("<QI", 0, 3) + b"xyz")])), ("link", 3, link)]:
    open("%s/%s" % (out, name), "wb").write(bytes([kind]) + body)
PY
