#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Seed corpus of the archive database fuzz target: database files written
with Python's csv module (every field quoted but the numbers), in the
columns the engine writes, in other orders and counts, and with the line
ends, quotes and commas that a hand-edited file has.
    engine/archtable/fuzz/archfile_seeds.py <corpus folder>
"""
import csv
import io
import os
import sys

COLUMNS = ['ArchiveID', 'Location', 'MapLocation', 'IndexLocation', 'HostAddress', 'ArchiveType',
           'BaseArchiveID', 'SourceID', 'SourceDescription', 'ParentID', 'ParentType', 'Created',
           'Description', 'LongComment', 'Size', 'ArchiveFlags', 'DBVersion', 'UserData']


def table(columns, rows, lineterminator='\n'):
    f = io.StringIO()
    w = csv.writer(f, quoting=csv.QUOTE_NONNUMERIC, lineterminator=lineterminator)
    w.writerow(columns)
    for r in rows:
        w.writerow(r)
    return f.getvalue().encode('utf-8')


def row(i, location, kind=2, description='d'):
    values = {'ArchiveID': '%016X' % i, 'Location': location, 'ArchiveType': kind,
              'Description': description, 'Size': 4096 * i, 'ArchiveFlags': 'arc{0001,00,00000040}!',
              'DBVersion': 8, 'Created': '2024-02-29 12:00:00'}
    return [values.get(c, '') for c in COLUMNS]


def full_row():
    """Every column at the field's room (499 bytes), written bare: 9000 bytes."""
    kinds = {'ArchiveID': 'guid', 'BaseArchiveID': 'guid', 'ParentID': 'guid', 'ArchiveType': 'int',
             'ParentType': 'int', 'Size': 'int', 'DBVersion': 'int'}
    values = {'guid': '0000000000000001' + 'g' * 483, 'int': '2' + 'x' * 498, 'text': '/' + 't' * 498}
    return [values[kinds.get(c, 'text')] for c in COLUMNS]


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    rows = [row(1, '/a'), row(2, 'file:///backups/b.vxa', 3, 'with, comma'),
            row(3, '/x"y', 2, 'quote " inside'), row(4, '/größe', 2, ''), row(5, '/e', '', 'no type')]
    reordered = ['Location', 'ArchiveID', 'Extra', 'ArchiveType', 'DBVersion']
    seeds = {
        'engine-columns': table(COLUMNS, rows),
        'crlf': table(COLUMNS, rows[:2], '\r\n'),
        'header-only': table(COLUMNS, []),
        'reordered': table(reordered, [['/r', '0000000000000007', 'ignored', 2, 8]]),
        'seventeen': table(COLUMNS[:-1], [r[:-1] for r in rows[:2]]),
        'nineteen': table(COLUMNS + ['More'], [r + ['m'] for r in rows[:1]]),
        'short-row': table(COLUMNS, rows[:1]) + b'"0000000000000009","/s"\n',
        'no-newline': table(COLUMNS, rows[:1]).rstrip(b'\n'),
        'empty': b'',
        # Numbers by their start only: a save quotes them, as it quotes the
        # bare values of a line at the reader's bound.
        'number-with-comma': table(COLUMNS, [row(1, '/n', '2,3')]),
        'full-line': table(COLUMNS, []) + ','.join(full_row()).encode('ascii') + b'\n',
    }
    for name, blob in seeds.items():
        with open(os.path.join(out, name + '.csv'), 'wb') as f:
            f.write(blob)
    return 0


if __name__ == '__main__':
    sys.exit(main())
