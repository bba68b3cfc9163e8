#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Seed corpus of the decompression fuzz target: blocks compressed by
zlib (Python's), by the lz4 tool, and in RLEP (written here after its
description: b, b, k for k copies of b), each behind the target's two
bytes (type, capacity).
    engine/platform/fuzz/compress_seeds.py <corpus folder>
"""
import os
import shutil
import subprocess
import sys
import tempfile
import zlib

NONE, DEFLATE, LZ4, RLEP = 0, 1, 2, 3


def capacity_byte(n):
    """The target's capacity byte for at least n bytes."""
    return n if n < 128 else min(255, 127 + (n + 511) // 512)


def rlep(data):
    out = bytearray()
    i = 0
    while i < len(data):
        j = i
        while j < len(data) and data[j] == data[i] and j - i < 255:
            j += 1
        if j - i >= 2:
            out += bytes([data[i], data[i], j - i])
        else:
            out.append(data[i])
        i = j
    return bytes(out)


def lz4_block(data):
    """An LZ4 block: the lz4 tool writes frames; the block is the frame's
    first data block, found after the frame header."""
    lz4 = shutil.which('lz4')
    if not lz4:
        return None
    with tempfile.TemporaryDirectory() as d:
        src, dst = os.path.join(d, 'in'), os.path.join(d, 'out')
        open(src, 'wb').write(data)
        subprocess.run([lz4, '-q', '-f', '--no-frame-crc', '-BD', src, dst], check=True)
        frame = open(dst, 'rb').read()
    flags = frame[4]
    at = 4 + 2 + (8 if flags & 0x08 else 0) + (4 if flags & 0x01 else 0) + 1
    size = int.from_bytes(frame[at:at + 4], 'little')
    if size & 0x80000000:      # stored uncompressed: no block to seed
        return None
    return frame[at + 4:at + 4 + size]


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    samples = {
        'text': b'The quick brown fox jumps over the lazy dog. ' * 40,
        'sector': bytes(range(256)) * 2,
        'zeros': bytes(4096),
        'runs': b'\x00' * 300 + b'\xff' * 3 + b'ab' + b'\x07' * 255 + b'\x07',
    }
    seeds = {}
    for name, data in samples.items():
        cap = capacity_byte(len(data))
        seeds['deflate-' + name] = bytes([DEFLATE, cap]) + zlib.compress(data, 6)
        seeds['rlep-' + name] = bytes([RLEP, cap]) + rlep(data)
        seeds['none-' + name] = bytes([NONE, cap]) + data[:200]
        block = lz4_block(data)
        if block:
            seeds['lz4-' + name] = bytes([LZ4, cap]) + block
        # Too little room for the output.
        seeds['deflate-short-' + name] = bytes([DEFLATE, 16]) + zlib.compress(data, 6)
    for name, blob in seeds.items():
        with open(os.path.join(out, name), 'wb') as f:
            f.write(blob)
    return 0


if __name__ == '__main__':
    sys.exit(main())
