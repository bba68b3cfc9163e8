#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
# Seeds of reg_fuzz: small hives. The smallest ones are written here after
# the format (hivex, the outside writer, edits hives but cannot make one);
# hivexregedit --merge then fills copies of them with keys and values of
# every kind; one is turned into big data ("db") by hand, which no outside
# writer here makes.
import os
import shutil
import struct
import subprocess
import sys
import tempfile


def cell(data, size=None):
    size = size or (len(data) + 4 + 7) & ~7
    return struct.pack('<i', -size) + data + b'\0' * (size - 4 - len(data))


def checksum(header):
    x = 0
    for i in range(127):
        x ^= struct.unpack_from('<I', header, 4 * i)[0]
    return 1 if x == 0 else 0xFFFFFFFE if x == 0xFFFFFFFF else x


def empty_hive(minor):
    name = b'ROOT'
    sk_off = 0x20 + 0x58
    sd = struct.pack('<BBHIIII', 1, 0, 0x8000, 0, 0, 0, 0)
    sk = b'sk\0\0' + struct.pack('<IIII', sk_off, sk_off, 1, len(sd)) + sd
    nk = (b'nk' + struct.pack('<H', 0x2C) + b'\0' * 12 +
          struct.pack('<IIIIIIIIIIIIII', 0xFFFFFFFF, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0,
                      0xFFFFFFFF, sk_off, 0xFFFFFFFF, 0, 0, 0, 0, 0) +
          struct.pack('<HH', len(name), 0) + name)
    cells = cell(nk) + cell(sk)
    rest = 4096 - 32 - len(cells)
    hbin = (b'hbin' + struct.pack('<II', 0, 4096) + b'\0' * 16 + struct.pack('<I', 4096) +
            cells + struct.pack('<i', rest) + b'\0' * (rest - 4))
    header = bytearray(4096)
    struct.pack_into('<4sIIQIIIIII', header, 0, b'regf', 1, 1, 0, 1, minor, 0, 1, 0x20, 4096)
    struct.pack_into('<I', header, 0x2C, 1)
    struct.pack_into('<I', header, 0x1FC, checksum(header))
    return bytes(header) + hbin


REG = {
    'keys': '[\\A]\n"v"=dword:00000001\n\n[\\A\\B]\n@="default"\n\n[\\A\\C]\n\n[\\D]\n',
    'types': ('[\\T]\n"sz"="text"\n"multi"=hex(7):61,00,00,00,00,00\n"q"=hex(b):01,02,03,04,05,06,07,08\n'
              '"e"=hex(1):\n"bin"=hex:' + ','.join('%02x' % (i % 256) for i in range(300)) + '\n'),
    'names': '[\\caf\xe9]\n"v\xe9"=dword:00000002\n\n[\\\u041a\u043b\u044e\u0447]\n"\u0418"=hex(3):01\n',
    'many': ''.join('[\\M\\k%03d]\n\n' % i for i in range(60)),
    'values': '[\\V]\n' + ''.join('"v%03d"=dword:%08x\n' % (i, i) for i in range(140)),
    'server': '[\\ControlSet001\\Control\\ProductOptions]\n"ProductType"="ServerNT"\n',
    'big': '[\\Big]\n"V"=hex:' + ','.join('%02x' % (i % 251) for i in range(20000)) + '\n',
}


def with_parents(body):
    """hivexregedit makes a key only under an existing one: every parent
    gets a line of its own before its first child."""
    seen, out = set(), []
    for line in body.split('\n'):
        if line.startswith('[\\') and line.endswith(']'):
            parts = line[2:-1].split('\\')
            for n in range(1, len(parts)):
                parent = '\\'.join(parts[:n])
                if parent not in seen:
                    seen.add(parent)
                    out += ['[\\' + parent + ']', '']
            seen.add('\\'.join(parts))
        out.append(line)
    return '\n'.join(out)


def merged(base, body, work):
    body = with_parents(body)
    path = os.path.join(work, 'hive')
    with open(path, 'wb') as f:
        f.write(base)
    reg = 'Windows Registry Editor Version 5.00\n\n' + body.replace('[\\', '[HKEY_LOCAL_MACHINE\\SYSTEM\\') + '\n'
    with open(os.path.join(work, 'merge.reg'), 'w', encoding='utf-8') as f:
        f.write(reg)
    subprocess.run(['hivexregedit', '--merge', '--prefix', 'HKEY_LOCAL_MACHINE\\SYSTEM', path,
                    os.path.join(work, 'merge.reg')], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    with open(path, 'rb') as f:
        return f.read()


def as_big_data(hive):
    """The one plain value of more than 16,344 bytes made a "db" record of
    two segments in a bin of its own."""
    d = bytearray(hive)
    i = d.find(b'vk\x01\x00V')
    size, off = struct.unpack_from('<II', d, i + 4)
    data = bytes(d[4096 + off + 4:4096 + off + 4 + size])
    bins = struct.unpack_from('<I', d, 0x28)[0]
    pos = bins + 0x20
    cells = b''
    offs = []
    for seg in (data[:16344], data[16344:]):
        offs.append(pos + len(cells))
        cells += cell(seg)
    list_off = pos + len(cells)
    cells += cell(struct.pack('<II', *offs))
    db_off = pos + len(cells)
    cells += cell(b'db' + struct.pack('<HI', 2, list_off))
    size_bin = (len(cells) + 32 + 4095) & ~4095
    free = size_bin - 32 - len(cells)
    d += (b'hbin' + struct.pack('<II', bins, size_bin) + b'\0' * 16 + struct.pack('<I', size_bin) +
          cells + struct.pack('<i', free) + b'\0' * (free - 4))
    struct.pack_into('<I', d, i + 8, db_off)
    struct.pack_into('<I', d, 0x28, bins + size_bin)
    struct.pack_into('<I', d, 0x1FC, checksum(d[:512]))
    return bytes(d)


def main(out):
    seeds = {'empty3': empty_hive(3), 'empty5': empty_hive(5)}
    if shutil.which('hivexregedit'):
        with tempfile.TemporaryDirectory() as work:
            for name, body in REG.items():
                for minor in (3, 5):
                    seeds['%s%d' % (name, minor)] = merged(empty_hive(minor), body, work)
            seeds['db5'] = as_big_data(seeds['big5'])
    for name, data in seeds.items():
        with open(os.path.join(out, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main(sys.argv[1])
