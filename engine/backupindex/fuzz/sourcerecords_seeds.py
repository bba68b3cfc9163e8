#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Seed corpus of the source-record fuzz target: one selector byte (bit 0
disk, bit 1 legacy form, bit 2 the archive's GPT-disk flag) and then a
handle area as a backup writes it, laid out after the records'
description: partitions of FAT32, NTFS and a dynamic volume, disks with an
MBR, a GPT and a dynamic group, the legacy forms, and areas cut short.
    engine/backupindex/fuzz/sourcerecords_seeds.py <corpus folder>
"""
import os
import struct
import sys

PART, PART_LEGACY, DISK, DISK_LEGACY = 23726, 457, 21778, 373


def put(buf, offset, fmt, *values):
    struct.pack_into('<' + fmt, buf, offset, *values)


def partition(fs, size, used, start, state, cluster, dynamic=False):
    r = bytearray(PART)
    put(r, 0, 'IB', 0, fs)
    put(r, 5, 'QQQQ', size, size, size, used)
    put(r, 37, 'QQ', start, start + size - 1)
    put(r, 85, 'I', 512)
    put(r, 619, 'I', cluster)
    put(r, 628, 'QQ', used, size)
    r[671:671 + 6] = b'VOLUME'
    put(r, 932, 'III', 6, 0, 1)
    put(r, 1088, 'Q', state)
    put(r, 1100, 'QQ', 0, 0)
    r[5196] = 0x07 if fs == 4 else 0x0C
    r[5726:5742] = bytes(range(1, 17))
    if dynamic:
        put(r, 6254, 'IIIII', 1, 2, 3, 4, 1)
        put(r, 6274, 'IIII', 5, 6, 7, 8)
    return r


def partition_legacy(type_byte, flags, start, size, fs):
    r = bytearray(PART_LEGACY)
    r[0], r[1] = 0x80, type_byte
    put(r, 2, 'I', flags)
    put(r, 16, 'II', start, size)
    r[40] = 8
    r[42:53] = b'NO NAME    '
    r[53] = fs
    put(r, 56, 'II', size // 4, size)
    return r


def disk(flags, sectors):
    r = bytearray(DISK)
    put(r, 0, 'IQIIII', 0, sectors // (255 * 63), 255, 63, 255 * 63, 512)
    put(r, 28, 'QQ', sectors, sectors)
    put(r, 110, 'II', 5, 0)
    r[266:269] = struct.pack('<I', flags)[:3]
    put(r, 4370, 'IIIIB', 1, 2, 3, 4, 1)
    put(r, 4882, 'IIIIB', 9, 9, 9, 9, 1)
    return r


def disk_legacy(flags, sectors):
    r = bytearray(DISK_LEGACY)
    r[0] = 0x80
    put(r, 2, 'I', flags)
    put(r, 8, 'III', sectors, 255 * 63, sectors // (255 * 63))
    put(r, 24, 'I', 63)
    return r


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    seeds = {
        'part-fat32': (0, partition(2, 1 << 22, 1 << 18, 2048, 0x31, 8)),
        'part-ntfs': (0, partition(4, 1 << 24, 1 << 20, 1 << 22, 0x11, 8)),
        'part-dynamic': (0, partition(4, 1 << 22, 1 << 16, 2048, 0x411, 8, dynamic=True)),
        'part-lvm': (0, partition(24, 1 << 22, 1 << 16, 2048, 0x4411, 8, dynamic=True)),
        'part-legacy': (2, partition_legacy(0x0B, 0x4005, 63, 1 << 20, 2)),
        'part-legacy-ntfs': (2, partition_legacy(0x07, 0x2004, 63, 1 << 21, 4)),
        'disk-mbr': (1, disk(0x100, 1 << 23)),
        'disk-gpt': (1, disk(0x4, 1 << 23)),
        'disk-dynamic': (1, disk(0x2 | 0x80, 1 << 23)),
        'disk-legacy': (3, disk_legacy(0, 1 << 22)),
        'disk-legacy-gpt': (7, disk_legacy(1 << 25, 1 << 22)),
        'part-short': (0, partition(4, 1 << 20, 1, 0, 0x11, 8)[:PART - 1]),
        'disk-legacy-short': (3, disk_legacy(0, 1 << 22)[:DISK_LEGACY - 1]),
    }
    for name, (pick, area) in seeds.items():
        with open(os.path.join(out, name), 'wb') as f:
            f.write(bytes([pick]) + bytes(area))


if __name__ == '__main__':
    main()
