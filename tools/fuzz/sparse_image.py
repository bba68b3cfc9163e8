#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Image files to the compact form the fuzz targets read
(testsupport/fuzz/fuzzimage.h): an options byte, the device size in sectors,
then records of data sectors, of runs of one byte value and of sectors of
16-bit words counting up.

As a program:
    sparse_image.py IMAGE OUT [--offset BYTES] [--length BYTES]
                              [--options N] [--sectors N]
    sparse_image.py --batch < jobs   (IMAGE OUT [OPTIONS [OFFSET [LENGTH]]]
                                      a line: one start for many seeds)
As a module: encode(data, ...) and encode_file(path, ...) -> bytes.
"""
import argparse
import os
import struct
import sys

SECTOR = 512
MAX_DATA_RUN = 128      # sectors in one data record
MAX_FILL_RUN = 65536    # sectors in one fill record
MAX_FILLS = 64          # the reader ignores runs and counts past these


def _uniform(block):
    return block == bytes([block[0]]) * len(block)


def _count_start(block):
    """The first word when the sector counts up in 16-bit words, else None."""
    words = struct.unpack('<%dH' % (SECTOR // 2), block)
    v = words[0]
    if all(w == (v + i) & 0xFFFF for i, w in enumerate(words)):
        return v
    return None


def encode(data, options=0, sectors=None):
    """The compact form of `data` (bytes, a whole number of sectors or not)."""
    count = (len(data) + SECTOR - 1) // SECTOR

    def sector(i):
        block = data[i * SECTOR:(i + 1) * SECTOR]
        return block + bytes(SECTOR - len(block))
    return _encode(sector, [(0, count)], count, options, sectors)


def encode_file(path, offset=0, length=None, options=0, sectors=None):
    """The compact form of a window of a file; holes of a sparse file are
    skipped without being read."""
    fd = os.open(path, os.O_RDONLY)
    try:
        end = os.fstat(fd).st_size if length is None else offset + length
        count = (end - offset + SECTOR - 1) // SECTOR
        spans = []
        pos = offset
        while pos < end:
            try:
                start = os.lseek(fd, pos, os.SEEK_DATA)
            except OSError:
                break
            if start >= end:
                break
            stop = min(os.lseek(fd, start, os.SEEK_HOLE), end)
            spans.append(((start - offset) // SECTOR, (stop - offset + SECTOR - 1) // SECTOR))
            pos = stop

        def sector(i):
            block = os.pread(fd, SECTOR, offset + i * SECTOR)
            if offset + i * SECTOR + len(block) > end:
                block = block[:max(0, end - offset - i * SECTOR)]
            return block + bytes(SECTOR - len(block))
        return _encode(sector, spans, count, options, sectors)
    finally:
        os.close(fd)


def _encode(sector, spans, count, options, sectors):
    if sectors is None:
        sectors = count
    out = bytearray(struct.pack('<BI', options & 0xFF, sectors & 0xFFFFFFFF))
    zero = bytes(SECTOR)
    runs = 0

    def run_at(i, stop, block):
        """(record, sectors covered) for a run or count from sector i, or None."""
        if runs >= MAX_FILLS:
            return None
        if _uniform(block):
            j = i + 1
            while j < stop and j - i < MAX_FILL_RUN and sector(j) == block:
                j += 1
            if j - i > 1:
                return struct.pack('<IBHB', i, 0x80, j - i - 1, block[0]), j - i
            return None
        v = _count_start(block)
        if v is None:
            return None
        j = i + 1
        while j < stop and j - i < MAX_FILL_RUN and \
                _count_start(sector(j)) == (v + (j - i) * (SECTOR // 2)) & 0xFFFF:
            j += 1
        if j - i > 1:
            return struct.pack('<IBHH', i, 0xC0, j - i - 1, v), j - i
        return None

    for first, stop in spans:
        stop = min(stop, count)
        i = first
        while i < stop:
            block = sector(i)
            if block == zero:
                i += 1
                continue
            rec = run_at(i, stop, block)
            if rec:
                out += rec[0]
                runs += 1
                i += rec[1]
                continue
            # Data sectors up to the next zero sector, run or count.
            run = [block]
            j = i + 1
            while j < stop and j - i < MAX_DATA_RUN:
                nxt = sector(j)
                if nxt == zero or run_at(j, stop, nxt):
                    break
                run.append(nxt)
                j += 1
            out += struct.pack('<IB', i, j - i - 1) + b''.join(run)
            i = j
    return bytes(out)


def decode(blob, max_sectors=1 << 32):
    """The image that `blob` describes, as bytes (for tests and checks)."""
    options, sectors = (struct.unpack_from('<BI', blob) if len(blob) >= 5 else (0, 0))
    sectors = min(sectors, max_sectors)
    data = {}
    fills = []
    at = 5
    while at + 5 <= len(blob):
        first, tag = struct.unpack_from('<IB', blob, at)
        at += 5
        if tag < 0x80:
            for k in range(tag + 1):
                if at >= len(blob):
                    break
                chunk = blob[at:at + SECTOR]
                data[first + k] = chunk + bytes(SECTOR - len(chunk))
                at += len(chunk)
        else:
            need = 4 if tag >= 0xC0 else 3
            if at + need > len(blob) or len(fills) == MAX_FILLS:
                break
            if tag >= 0xC0:
                n, v = struct.unpack_from('<HH', blob, at)
            else:
                n, v = struct.unpack_from('<HB', blob, at)
            fills.append((first, n + 1, tag >= 0xC0, v))
            at += need
    image = bytearray(sectors * SECTOR)
    for first, n, counting, v in fills:
        for k in range(first, min(first + n, sectors)):
            if counting:
                w = (v + (k - first) * (SECTOR // 2)) & 0xFFFF
                block = struct.pack('<%dH' % (SECTOR // 2),
                                    *[(w + i) & 0xFFFF for i in range(SECTOR // 2)])
            else:
                block = bytes([v]) * SECTOR
            image[k * SECTOR:(k + 1) * SECTOR] = block
    for k, chunk in data.items():
        if k < sectors:
            image[k * SECTOR:(k + 1) * SECTOR] = chunk
    return options, bytes(image)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument('image', nargs='?')
    ap.add_argument('out', nargs='?')
    ap.add_argument('--offset', type=int, default=0)
    ap.add_argument('--length', type=int, default=None)
    ap.add_argument('--options', type=int, default=0)
    ap.add_argument('--sectors', type=int, default=None)
    ap.add_argument('--batch', action='store_true',
                    help='read jobs from standard input, one a line: '
                         'IMAGE OUT [OPTIONS [OFFSET [LENGTH]]]')
    a = ap.parse_args()
    jobs = []
    if a.batch:
        for line in sys.stdin:
            w = line.split()
            if not w:
                continue
            n = [int(x, 0) for x in w[2:]] + [None] * 3
            jobs.append((w[0], w[1], n[0] or 0, n[1] or 0, n[2]))
    elif a.image and a.out:
        jobs.append((a.image, a.out, a.options, a.offset, a.length))
    else:
        ap.error('IMAGE and OUT, or --batch')
    for image, out, options, offset, length in jobs:
        blob = encode_file(image, offset, length, options, a.sectors)
        with open(out, 'wb') as f:
            f.write(blob)
    return 0


if __name__ == '__main__':
    sys.exit(main())
