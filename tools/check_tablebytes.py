#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Partition-table bytes are the partition-table library's alone.

  check_tablebytes.py <source root>

The library (engine/fdisk, its layout header engine/api/fdisk/mbrsector.h)
forms and writes every table sector; the records' byte layout lies in
prim/tablerecords.h, where the volume stand-in under compat/, which ranks
below the engine, reads it too. Code that ships elsewhere calls the
library's operations (engine/fdisk/bootcode.h, sectorzero.h,
gptheaderhide.h, tableareas.h) instead of spelling table bytes, so that
no write bypasses what the library knows of those sectors. This check
refuses, in such code (comments left out):

  - an offset of sector 0 or of an extended boot record's table, its
    entries or its boot signature (0x1BE 0x1CE 0x1DE 0x1EE 0x1FE, 446 462
    478 494 510) used as a byte offset (`p + 446`, `s[510]`) or given to a
    constant (`kTable = 446`);
  - the GPT header's signature, valid or hidden ("EFI PART", "TWL PART",
    also spelled as characters);
  - a GPT header field read by its offset (`le::u64(h + 72)`: the entry
    array's sector, count, size and CRC at 72, 80, 84 and 88);
  - a write of sector 0 or of sector 1 (the GPT header) by number through
    the disk model (DiskWrite), a sector device (WriteSectors) or the boot
    manager's areas (WriteArea(disk, {0, 1}, ...)).

Test code (tests/, fuzz/, testing/, testsupport/) builds damaged and
foreign disks byte by byte on purpose and is not looked at. The EXCEPTIONS
below are places whose numbers are no table bytes; one that no longer
matches anything is reported, so that the list stays short. Exit status 1
with each finding, 0 when there is none."""
import os
import re
import sys

# The table library and the layout it shares.
OWNERS = ('engine/fdisk/', 'engine/api/fdisk/', 'prim/tablerecords.h')

# Folders of code that never ships.
TEST_PARTS = ('tests', 'fuzz', 'testing')
TEST_ROOTS = ('testsupport/',)

# Places whose matching numbers are no table bytes, each with the reason.
# A path ending in '/' names a folder.
EXCEPTIONS = {
    # The file-system drivers read and write their own volumes' boot
    # sectors: 510 is also the FAT, NTFS and exFAT boot signature, and 72
    # and 88 are exFAT boot-sector fields.
    'compat/omvl/src/': 'file-system boot sectors',
    # A lost volume is found by its boot sector's signature.
    'engine/stub1/model/part/partbas_finddeleted.cpp': 'volume boot-sector signature',
    # ISO 9660 and Joliet volume descriptors: the data preparer at 446.
    'obr/iso9660/Cobr_DescriptorsDataSection.cpp': 'ISO 9660 volume descriptor',
    'obr/joliet/Cobr_JolietDescriptorsDataSection.cpp': 'Joliet volume descriptor',
    # The optical medium's information block: its used size at 80.
    'obr/core/Cobr_CoreMedia.cpp': 'optical medium information block',
}

SOURCE_SUFFIXES = ('.cpp', '.cc', '.c', '.h', '.hpp')

NUMBER = r'(?:0x1[BCDEF][Ee]|446|462|478|494|510)'
OFFSET = NUMBER + r'(?![\w.])'
RULES = (
    ('an MBR/EBR table offset used as a byte offset',
     re.compile(r'[+\[]\s*' + OFFSET + r'|(?<![\w.])' + NUMBER + r'\s*\+', re.I)),
    ('an MBR/EBR table offset given to a constant',
     re.compile(r'(?<![=!<>])=\s*' + OFFSET, re.I)),
    ('the GPT header signature',
     re.compile(r"(?:EFI|TWL) PART|'[ET]',\s*'[FW]',\s*'[IL]',\s*' '")),
    ('a GPT header field read by its offset',
     re.compile(r'le::u(?:32|64)\s*\([^;]*?[\[+]\s*(?:72|80|84|88)\s*[\])]')),
    ('a write of sector 0 or 1 by number',
     re.compile(r'\b(?:DiskWrite|WriteSectors)\s*\(\s*[01]\s*,'
                r'|\bWriteArea\s*\(\s*[\w>.*&-]+\s*,\s*\{\s*[01]\s*,')),
)


def without_comments(text):
    """The text with comments blanked, its lines where they were."""
    def blank(m):
        return re.sub(r'[^\n]', ' ', m.group(0))
    # String literals are kept (a signature is one); a comment marker
    # inside one is rare enough in this tree to be left to the reader.
    return re.sub(r'//[^\n]*|/\*.*?\*/', blank, text, flags=re.S)


def is_test_code(path):
    parts = path.split('/')
    return any(p in TEST_PARTS for p in parts[:-1]) or path.startswith(TEST_ROOTS)


def exception_of(path):
    for name in EXCEPTIONS:
        if path == name or (name.endswith('/') and path.startswith(name)):
            return name
    return None


def sources(root):
    for folder, dirs, files in os.walk(root):
        rel = os.path.relpath(folder, root)
        dirs[:] = sorted(d for d in dirs if not d.startswith(('.', 'build')))
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                path = os.path.normpath(os.path.join(rel, name)).replace(os.sep, '/')
                yield path, os.path.join(folder, name)


def findings(root):
    found, used = [], set()
    for path, full in sources(root):
        if path.startswith(OWNERS) or is_test_code(path):
            continue
        with open(full, encoding='utf-8', errors='replace') as f:
            lines = without_comments(f.read()).split('\n')
        exception = exception_of(path)
        for number, line in enumerate(lines, 1):
            for what, rule in RULES:
                if not rule.search(line):
                    continue
                if exception:
                    used.add(exception)
                    continue
                found.append(f'{path}:{number}: {what}: {line.strip()}')
    for name in EXCEPTIONS:
        if name not in used:
            found.append(f'{name}: an exception that no longer matches anything: drop it')
    return found


def main(argv):
    if len(argv) != 2:
        print(__doc__)
        return 2
    found = findings(argv[1])
    for line in found:
        print(line)
    if found:
        print('Table bytes outside the partition-table library: call its operations '
              '(engine/fdisk/bootcode.h, sectorzero.h, gptheaderhide.h, tableareas.h) '
              'or read the records of prim/tablerecords.h.')
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
