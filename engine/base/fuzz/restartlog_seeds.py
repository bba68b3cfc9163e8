#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Seed corpus of the restart log fuzz target: restart.log files written
with Python's struct module after the record layout (magic "INF1", the
engine's version, size = payload + 27, action code, type 2, payload
length, payload, three zero bytes), physical and other actions mixed, and
files with a torn or lying record.
    engine/base/fuzz/restartlog_seeds.py <corpus folder>
"""
import os
import struct
import sys

MAGIC, VERSION = 0x31464E49, 0xA1004244


def rec(code, payload=b'', magic=MAGIC, version=VERSION, size=None, length=None):
    n = len(payload)
    return struct.pack('<IIIIII', magic, version, n + 27 if size is None else size, code, 2,
                       n if length is None else length) + payload + b'\0\0\0'


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    good = [rec(1, b'\x01\x02\x03\x04\x05'), rec(2, b'0123456789'), rec(9, bytes(64)),
            rec(833, b'/dev/sda2\0'), rec(300)]
    seeds = {
        'empty': b'',
        'one': good[0],
        'mixed': b''.join(good),
        'torn': b''.join(good)[:-7],
        'size-too-large': good[0] + rec(9, b'abc', size=0xFFFFFFF0),
        'size-too-small': rec(1, b'abcdef', size=10) + good[1],
        'length-past-size': rec(1, b'abc', length=1000),
        'bad-magic': good[0] + rec(1, b'x', magic=0x12345678),
        'old-version': rec(9, b'x', version=0xA1004243) + good[2],
    }
    for name, blob in seeds.items():
        with open(os.path.join(out, name), 'wb') as f:
            f.write(blob)
    return 0


if __name__ == '__main__':
    sys.exit(main())
