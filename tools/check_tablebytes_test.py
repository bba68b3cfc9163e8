#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""The table-bytes check on a small tree of its own: each kind of table
byte it refuses (an entry or signature offset used as a byte offset or
given to a constant, a GPT signature in a string or in characters, a GPT
header field read by its offset, a write of sector 0 or 1 by number
through the disk model, a sector device or the boot manager's areas) is
refused where it is written, while the same numbers in a comment, in a
table of values, in a comparison, in the table library, in prim's
records, in test code or in a named exception pass; an exception that no
longer matches anything is refused. The tree without the planted lines
passes."""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, 'check_tablebytes.py')
sys.path.insert(0, HERE)
import check_tablebytes  # noqa: E402

REFUSED = [
    'const uint8_t* p = &s[446 + 16 * i];',
    'if (s[510] != 0x55) return;',
    'if (mbr[0x1FE] == 0x55) return;',
    'const uint8_t* e = sector + 0x1BE;',
    'constexpr size_t kTable = 446;',
    'if (std::memcmp(h, "EFI PART", 8) == 0) return;',
    'constexpr char kHidden[8] = {\'T\', \'W\', \'L\', \' \', \'P\', \'A\', \'R\', \'T\'};',
    'const uint64_t lba = le::u64(&h[72]);',
    'const uint32_t crc = le::u32(h + 88);',
    'return disk->DiskWrite(0, 1, buffer, nullptr);',
    'if (disk.DiskWrite(1, count, buffer, nullptr)) return;',
    'return sectors.WriteSectors(0, 1, bytes);',
    'return WriteArea(disk, {1, 1}, saved);',
]
PASSED = [
    '// the table at 446, the signature at 510, "EFI PART"',
    '/* s[510] and DiskWrite(0, 1, b, nullptr) */',
    '{4890, 446, 4}, {4894, 450, 4},',
    'static_assert(sizeof(Record) == 510);',
    'return disk->DiskWrite(sector, 1, buffer, nullptr);',
    'return WriteArea(disk, AreaOf(disk, 58, 1024), state);',
    'const uint32_t x = le::u32(block + 12);',
]


def write(root, path, lines):
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, 'w', encoding='utf-8') as f:
        f.write('\n'.join(lines) + '\n')


def tree(root, planted):
    write(root, 'engine/fdisk/src/mbr/owner.cpp', REFUSED)
    write(root, 'engine/api/fdisk/owner.h', REFUSED)
    write(root, 'prim/tablerecords.h', REFUSED)
    write(root, 'engine/stub1/tests/model/fixture_test.cpp', REFUSED)
    write(root, 'testsupport/disks.cpp', REFUSED)
    write(root, 'engine/boot/fuzz/a_fuzz.cpp', REFUSED)
    write(root, 'engine/stub1/model/clean.cpp', PASSED)
    for name in check_tablebytes.EXCEPTIONS:
        path = name + 'driver.cpp' if name.endswith('/') else name
        write(root, path, ['if (s[510] != 0x55) return;'])
    if planted:
        write(root, 'engine/stub1/model/planted.cpp', REFUSED)


def run(root):
    p = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
    return p.returncode, p.stdout


def main():
    failures = []
    with tempfile.TemporaryDirectory() as root:
        tree(root, planted=False)
        rc, out = run(root)
        if rc != 0:
            failures.append('the clean tree is refused:\n' + out)
        tree(root, planted=True)
        rc, out = run(root)
        if rc != 1:
            failures.append('the planted tree passes')
        for number, line in enumerate(REFUSED, 1):
            if f'engine/stub1/model/planted.cpp:{number}:' not in out:
                failures.append(f'not refused: {line}')
        for line in out.splitlines():
            if line.startswith('engine/') and 'planted.cpp' not in line:
                failures.append('refused where it may stand: ' + line)
        os.remove(os.path.join(root, 'engine/stub1/model/planted.cpp'))
        os.remove(os.path.join(root, 'obr/core/Cobr_CoreMedia.cpp'))
        rc, out = run(root)
        if rc != 1 or 'obr/core/Cobr_CoreMedia.cpp: an exception that no longer' not in out:
            failures.append('an unused exception passes:\n' + out)
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
