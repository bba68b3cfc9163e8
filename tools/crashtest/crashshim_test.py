#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""The crash shim's flush modes, on a small file that a preloaded child
writes and flushes: flush-count reports the flushes and not the writes;
flush-eio fails flush N once and keeps every write; flush-lost fails it
and the file goes back to what it held at the last good flush (a range
written twice, one that overlaps flushed bytes, one written by write()
at the descriptor's place), while the writes and flushes
after it hold. The write modes keep their ways (count reports writes;
eio-forever fails every later flush). The file's bytes judge, read here
without the shim."""
import os
import subprocess
import sys
import tempfile

SIZE = 64 * 1024
OLD = 0x11

# The child: each argument one operation on the file, its result printed
# (ok, or the errno's name). w:OFF:BYTE:LEN pwrite, W:... lseek and write,
# s fsync, d fdatasync.
CHILD = r"""
import errno, os, sys
fd = os.open(sys.argv[1], os.O_RDWR)
out = []
for op in sys.argv[2:]:
    kind, *args = op.split(':')
    try:
        if kind in 'wW':
            off, byte, length = (int(a, 0) for a in args)
            data = bytes([byte]) * length
            if kind == 'w':
                os.pwrite(fd, data, off)
            else:
                os.lseek(fd, off, os.SEEK_SET)
                os.write(fd, data)
        elif kind == 's':
            os.fsync(fd)
        else:
            os.fdatasync(fd)
        out.append('ok')
    except OSError as e:
        out.append(errno.errorcode[e.errno])
print(' '.join(out))
"""

A, B, C, D, E, F = 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6

# (what it shows, mode, at, operations, results, the file's runs as
# (offset, length, byte) over the old bytes, the report)
CASES = [
    ('flush-count reports the flushes, not the writes', 'flush-count', None,
     ['w:0:%d:4096' % A, 'd', 'w:4096:%d:4096' % B, 's', 'd'], 'ok ok ok ok ok',
     [(0, 4096, A), (4096, 4096, B)], '3'),
    ('flush-eio fails flush N once and keeps every write', 'flush-eio', 2,
     ['w:0:%d:4096' % A, 'd', 'w:4096:%d:4096' % B, 'd', 'w:8192:%d:4096' % C, 'd', 's'],
     'ok ok ok EIO ok ok ok', [(0, 4096, A), (4096, 4096, B), (8192, 4096, C)], '4'),
    ('flush-lost puts back every range written since the last good flush',
     'flush-lost', 2,
     ['w:0:%d:4096' % A, 'd', 'w:4096:%d:4096' % B, 'w:4096:%d:4096' % C,
      'w:2048:%d:4096' % D, 'W:12288:%d:1000' % E, 'w:30000:%d:3000' % B, 'd',
      'w:16384:%d:4096' % F, 'd', 's'],
     'ok ok ok ok ok ok ok EIO ok ok ok', [(0, 4096, A), (16384, 4096, F)], '4'),
    ('flush-lost at the first flush loses every write of the run, not later ones',
     'flush-lost', 1, ['w:0:%d:4096' % A, 'w:%d:%d:4096' % (SIZE - 4096, B), 's', 'w:512:%d:512' % C, 'd'],
     'ok ok EIO ok ok', [(512, 512, C)], '2'),
    ('flush-lost past the last flush fails nothing', 'flush-lost', 9,
     ['w:0:%d:4096' % A, 'd', 'w:4096:%d:4096' % B, 's'], 'ok ok ok ok',
     [(0, 4096, A), (4096, 4096, B)], '2'),
    ('count still reports the writes', 'count', None,
     ['w:0:%d:4096' % A, 'd', 'w:4096:%d:4096' % B, 'd', 'd'], 'ok ok ok ok ok',
     [(0, 4096, A), (4096, 4096, B)], '2'),
    ('eio-forever still fails the write N and every flush after it', 'eio-forever', 2,
     ['w:0:%d:4096' % A, 'd', 'w:4096:%d:4096' % B, 'd', 'w:8192:%d:4096' % C],
     'ok ok EIO EIO EIO', [(0, 4096, A)], '3'),
]


def expected_bytes(runs):
    data = bytearray([OLD]) * SIZE
    for off, length, byte in runs:
        data[off:off + length] = bytes([byte]) * length
    return bytes(data)


def first_difference(got, want):
    for i, (g, w) in enumerate(zip(got, want)):
        if g != w:
            return 'byte %d is %#x, not %#x' % (i, g, w)
    return 'size %d, not %d' % (len(got), len(want))


def run_case(shim, folder, case):
    name, mode, at, ops, results, runs, report = case
    image = os.path.join(folder, 'image')
    with open(image, 'wb') as f:
        f.write(bytes([OLD]) * SIZE)
    report_file = os.path.join(folder, 'report')
    if os.path.exists(report_file):
        os.unlink(report_file)
    env = dict(os.environ, LD_PRELOAD=shim, VX_CRASH_FILE=image, VX_CRASH_MODE=mode,
               VX_CRASH_REPORT=report_file)
    if at is not None:
        env['VX_CRASH_AT'] = str(at)
    child = subprocess.run([sys.executable, '-c', CHILD, image] + ops, env=env,
                           capture_output=True, text=True, check=False)
    faults = []
    if child.returncode != 0:
        faults.append('child exited %d: %s' % (child.returncode, child.stderr.strip()))
    if child.stdout.strip() != results:
        faults.append('results "%s", not "%s"' % (child.stdout.strip(), results))
    with open(image, 'rb') as f:
        got = f.read()
    want = expected_bytes(runs)
    if got != want:
        faults.append('the file: ' + first_difference(got, want))
    reported = open(report_file).read().strip() if os.path.exists(report_file) else '(none)'
    if reported != report:
        faults.append('reported %s, not %s' % (reported, report))
    extra = sorted(set(os.listdir(folder)) - {'image', 'report'})
    if extra:
        faults.append('left beside the image: %s' % extra)
    return ['%s: %s' % (name, f) for f in faults]


def main():
    shim = sys.argv[1]
    if not os.access(shim, os.R_OK):
        print('no crash shim at', shim)
        return 1
    faults = []
    for case in CASES:
        with tempfile.TemporaryDirectory() as folder:
            faults += run_case(shim, folder, case)
    for fault in faults:
        print('FAIL', fault)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
