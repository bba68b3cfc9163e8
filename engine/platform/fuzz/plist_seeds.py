#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Seed corpus of the HFS+ checker bridge's fuzz target: checker output as
Python's plistlib writes property lists, one message a document: each
message type, parameters of every kind, texts outside ASCII, and output
with noise between documents or cut short.
    engine/platform/fuzz/plist_seeds.py <corpus folder>
"""
import datetime
import os
import plistlib
import sys


def doc(kind, text=None, params=None, verbosity=None):
    d = {'fsck_msg_type': kind}
    if text is not None:
        d['fsck_msg_string'] = text
    if params is not None:
        d['parameters'] = params
    if verbosity is not None:
        d['fsck_verbosity'] = verbosity
    return plistlib.dumps(d, fmt=plistlib.FMT_XML)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    run = [doc('VERIFY', 'Checking volume %1$@', ['Macintosh HD']),
           doc('PROGRESS', params=[42]),
           doc('PROGRESS', params=[57.5]),
           doc('PROGRESS', params=['64']),
           doc('INFORMATION', 'Checking the catalog file.'),
           doc('ERROR', 'Invalid node structure in %1$@ at %2$@', ['Catalog B-tree', 4096]),
           doc('ERROR', 'Keys out of order %2$@ %1$@ %1$@', [True, {'k': 'v'}]),
           doc('INFORMATION', 'Hidden detail', verbosity=2),
           doc('FAIL', 'The volume %1$@ could not be repaired.', ['Größe ディスク']),
           doc('SUCCESS', 'The volume %1$@ appears to be OK.', ['Test & <Vol>']),
           doc('UNKNOWN-KIND', 'x')]
    seeds = {
        'run': b''.join(run),
        'noise': b'starting\n' + run[0] + b'garbage <plist junk\n' + run[9],
        'cut': b''.join(run)[:700],
        'array-root': plistlib.dumps(['a', 1, 2.5, True], fmt=plistlib.FMT_XML),
        'nested': doc('ERROR', '%1$@', [[[[['deep']]]], {'a': {'b': {'c': 1}}}]),
        'big': doc('INFORMATION', 'x' * 1200),
        'data-date': plistlib.dumps(
            {'fsck_msg_type': 'ERROR',
             'parameters': [b'\x00\x01', 2**63 - 1, -5, datetime.datetime(2024, 2, 29, 12, 0)]},
            fmt=plistlib.FMT_XML),
    }
    for i, d in enumerate(run):
        seeds['one-%02d' % i] = d
    for name, blob in seeds.items():
        with open(os.path.join(out, name), 'wb') as f:
            f.write(blob)
    return 0


if __name__ == '__main__':
    sys.exit(main())
