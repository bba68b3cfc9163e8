#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Seed corpus of the old excludes file fuzz target: lists of paths as
earlier versions wrote them, with CR LF, LF and CR line ends, empty lines,
control characters, UTF-8 and single-byte code page text, and the lines a
hostile file holds (absolute, drive prefixes, climbing out with "..").
    engine/backupindex/fuzz/oldexcludes_seeds.py <corpus folder>
"""
import os
import sys


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    seeds = {
        'crlf': b'a\r\nb\r\nc',
        'lf-trailing': b'Documents/tmp\npagefile.sys\n',
        'empty-lines': b'a\n\n\r\n\nb\r\r\n',
        'leading-end': b'\r\nSystem Volume Information\n',
        'controls': b'a\x01b\n\x02\x00c\td\n',
        'utf8': 'Größe/файл\n日本語\n'.encode('utf-8'),
        'code-page': 'Größe/Übung\n'.encode('latin-1'),
        'unsafe': b'/etc/passwd\nC:\\Windows\n..\\x\nok/../../y\nkeep/me\n\\\\server\\share\n',
        'empty': b'',
    }
    for name, blob in seeds.items():
        with open(os.path.join(out, name + '.qem'), 'wb') as f:
            f.write(blob)
    return 0


if __name__ == '__main__':
    sys.exit(main())
