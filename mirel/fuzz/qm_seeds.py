#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Seed corpus of the translation-file fuzz target: .qm files written
after the format's own description (signature, hash table, messages of
tagged fields), with translations in several scripts, a message without a
translation, skipped fields, and files cut short or with a bad tag.
    mirel/fuzz/qm_seeds.py <corpus folder>
"""
import os
import struct
import sys

SIGNATURE = bytes([0x3C, 0xB8, 0x64, 0x18, 0xCA, 0xEF, 0x9C, 0x95,
                   0xCD, 0x21, 0x1C, 0xBF, 0x60, 0xA1, 0xBD, 0xDD])


def elf_hash(text):
    h = 0
    for c in text.encode('utf-8'):
        h = ((h << 4) + c) & 0xFFFFFFFF
        g = h & 0xF0000000
        if g:
            h ^= g >> 24
        h &= ~g & 0xFFFFFFFF
    return h or 1


def record(key, translation=None, extra=b'', end=True):
    r = bytearray()
    k = key.encode('utf-8')
    r += b'\x06' + struct.pack('>I', len(k)) + k
    if translation is not None:
        t = translation.encode('utf-16-be')
        r += b'\x03' + struct.pack('>I', len(t)) + t
    r += b'\x05' + struct.pack('>I', elf_hash(key))
    r += extra
    if end:
        r += b'\x01'
    return bytes(r)


def qm(records):
    table = bytearray()
    offset = 0
    for r in records:
        table += struct.pack('>II', 0, offset)
        offset += len(r)
    return (SIGNATURE + b'\x42' + struct.pack('>I', len(table)) + table +
            b'\x69' + struct.pack('>I', offset) + b''.join(records))


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    german = [record('Disk copy', 'Datenträgerkopie'),
              record('Copy {_AMP_} paste', 'Kopieren {_AMP_} einfügen'),
              record('Emoji', '\U0001F600 ok'),
              record('Untranslated'),
              record('Skipped fields', 'Übersprungen', extra=b'\x07' + struct.pack('>I', 2) + b'ab')]
    seeds = {
        'de': qm(german),
        'ja': qm([record('Disk copy', 'ディスクのコピー'), record('Cancel', 'キャンセル')]),
        'ru': qm([record('Disk copy', 'Копирование диска'), record('Raw bytes', '\U0010FE41\U0010FEFF')]),
        'empty': qm([]),
        'cut-short': qm(german)[:90],
        'bad-tag': qm([record('Disk copy', 'x', extra=b'\x09')]),
        'offsets-backwards': qm(german).replace(struct.pack('>II', 0, 0), struct.pack('>II', 0, 40), 1),
    }
    # A lone high surrogate inside a translation.
    r = bytearray(record('Disk copy', 'ab'))
    at = r.index(b'\x03') + 5
    r[at:at + 2] = b'\xd8\x3d'
    seeds['lone-surrogate'] = qm([bytes(r)])
    for name, blob in seeds.items():
        with open(os.path.join(out, name + '.qm'), 'wb') as f:
            f.write(blob)
    return 0


if __name__ == '__main__':
    sys.exit(main())
