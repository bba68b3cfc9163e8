#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""A second, plain implementation of the Ketra keystream for the tests.

It takes its tables from tools/gen_ketra_tables.py (not from the C++ data
file) and never folds its working array back: the sequence simply grows
downwards in a list as long as the whole run needs.

Reads lines "KEYHEX IVHEX LENGTH" on standard input and writes the keystream
of each as one hex line.

    python3 ketra_reference.py SOURCE_DIR < cases
"""
import os
import sys

sys.path.insert(0, os.path.join(sys.argv[1], "tools"))
import gen_ketra_tables  # noqa: E402

T = gen_ketra_tables.make_tables()
SUB = T["g_pTabSub1"]
PI = [T["g_pPI1"], T["g_pPI2"], T["g_pPI3"]]
PIA = [T["g_pPiA1"], T["g_pPiA2"], T["g_pPiA3"]]
GI = [T["g_pGI1"], T["g_pGI2"], T["g_pGI3"]]
MIX = [T["mix"]] * 5


def rotl1(x):
    return ((x << 1) | (x >> 7)) & 0xFF


def keystream(key, iv, length):
    steps = (length + 2) // 3
    base = 12 * steps + 24  # list index of sequence position 0
    w = [0] * (base + 1213)

    def get(i):
        return w[base + i]

    def put(i, v):
        w[base + i] = v & 0xFF

    def le32(i):
        return get(i) | get(i + 1) << 8 | get(i + 2) << 16 | get(i + 3) << 24

    v = iv[0] << 24 | iv[1] << 16 | iv[2] << 8 | iv[3]
    r = [v >> 22, (v >> 12) & 0x3FF, (v >> 2) & 0x3FF]
    m = list(MIX)
    b = list(key[:13]) + [0] * 51
    for i in range(64):
        c = m[0] ^ (iv[0] & m[1]) ^ (iv[1] & m[2]) ^ (iv[2] & m[3]) ^ (iv[3] & m[4]) ^ b[i]
        m = [rotl1(m[1]), m[2], m[3], m[4], c]
    for i in range(13):
        put(1212 - i, key[i] ^ iv[i % 4])
    for i in range(8, 13):
        put(1212 - i, get(1212 - i) ^ m[i - 8])

    out = []
    p = 1212
    for _ in range(steps):
        for i in range(4):
            put(p - 13 - i, SUB[get(p - i)])
        for i in range(4):
            put(p - 13 - i, get(p - 13 - i) ^ get(p - 5 - i))
        for i in range(4):
            put(p - 17 - i, SUB[get(p - 4 - i)])
        for i in range(4):
            put(p - 17 - i, get(p - 17 - i) ^ get(p - 9 - i))
        for i in range(4):
            put(p - 21 - i, SUB[get(p - 8 - i)])
        for i in range(4):
            put(p - 21 - i, get(p - 21 - i) ^ get(p - 13 - i))
        a = (get(p - 1) | get(p) << 8) >> 6
        bb = ((get(p - 2) | get(p - 1) << 8) >> 4) & 0x3FF
        c = ((get(p - 3) | get(p - 2) << 8) >> 2) & 0x3FF
        r = [PI[0][r[0]] ^ a, PI[1][r[1]] ^ bb, PI[2][r[2]] ^ c]
        for at in (p - 7, p - 11):
            g = PIA[0][r[0]] ^ PIA[1][r[1]] ^ PIA[2][r[2]] ^ le32(at)
            r = [g >> 22, (g >> 12) & 0x3FF, (g >> 2) & 0x3FF]
        out += [GI[0][r[0]], GI[1][r[1]], GI[2][r[2]]]
        p -= 12
    return bytes(out[:length])


def main():
    for line in sys.stdin:
        parts = line.split()
        if len(parts) != 3:
            continue
        key = bytes.fromhex(parts[0])
        iv = bytes.fromhex(parts[1])
        print(keystream(key, iv, int(parts[2])).hex())


if __name__ == "__main__":
    main()
