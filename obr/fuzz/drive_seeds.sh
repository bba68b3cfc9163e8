#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Seed corpus of the drive answer fuzz target, written after the answers'
# description in the multimedia command set (no outside tool makes drive
# answers): fixed-format sense data, the capabilities page, feature and
# profile answers, disc and track information, capacities and
# performance descriptors, in the target's chunk form
# [opcode][kind][repeat][length, 2 bytes][bytes].
#   obr/fuzz/drive_seeds.sh <corpus folder>
set -euo pipefail
out=${1:?corpus folder}
mkdir -p "$out"
python3 - "$out" <<'PY'
import struct, sys, os
out = sys.argv[1]

def chunk(opcode, kind, data, repeat=0):
    return bytes([opcode, kind, repeat]) + struct.pack('>H', len(data)) + data

def sense(key, asc, ascq):
    s = bytearray(18)
    s[0] = 0x70; s[2] = key; s[7] = 10; s[12] = asc; s[13] = ascq
    return bytes(s)

def inquiry(ptype=5):
    v = bytearray(96)
    v[0] = ptype; v[4] = 91
    v[8:16] = b'VANTRYX '; v[16:32] = b'SIMULATED RW    '; v[32:36] = b'1.0 '
    return bytes(v)

def capabilities(write=0x3F, byte4=0x80, length=0x1C):
    page = bytearray(8 + 2 + length)
    struct.pack_into('>H', page, 0, len(page) - 2)
    page[8] = 0x2A; page[9] = length; page[8 + 3] = write; page[8 + 4] = byte4
    struct.pack_into('>H', page, 8 + 8, 7056)
    struct.pack_into('>H', page, 8 + 14, 5645)
    struct.pack_into('>H', page, 8 + 18, 7056)
    struct.pack_into('>H', page, 8 + 20, 1411)
    return bytes(page)

def feature(code, body, length=None):
    v = bytearray(8 + 4 + len(body))
    struct.pack_into('>I', v, 0, length if length is not None else len(v) - 4)
    struct.pack_into('>H', v, 8, code)
    v[11] = len(body)
    v[12:] = body
    return bytes(v)

def profile(p):
    v = bytearray(8 + 4 + 4)
    struct.pack_into('>I', v, 0, len(v) - 4)
    struct.pack_into('>H', v, 6, p)
    v[11] = 4
    struct.pack_into('>H', v, 12, p)
    v[14] = 1
    return bytes(v)

def disc_info(status=1, leadout=(79, 59, 74)):
    v = bytearray(34)
    struct.pack_into('>H', v, 0, 32)
    v[2] = status; v[3] = 1; v[4] = 1; v[5] = 1; v[6] = 1
    v[21:24] = bytes(leadout)
    return bytes(v)

def track_info(free=300000):
    v = bytearray(48)
    struct.pack_into('>H', v, 0, 46)
    v[2] = 1; v[6] = 0x40; v[7] = 1
    struct.pack_into('>I', v, 12, 0)
    struct.pack_into('>I', v, 16, free)
    struct.pack_into('>I', v, 24, free)
    return bytes(v)

def performance(speed=1385):
    v = bytearray(8 + 16)
    struct.pack_into('>I', v, 0, len(v) - 4)
    struct.pack_into('>I', v, 8 + 4, speed)
    struct.pack_into('>I', v, 8 + 12, speed)
    return bytes(v)

seeds = {
    'plain': b'',
    'cdr': chunk(0x12, 0, inquiry()) + chunk(0x5A, 0, capabilities()) +
           chunk(0x46, 0, feature(0x2A, b'\x01\x00\x00\x00')) +
           chunk(0x46, 0, profile(0x0009)) + chunk(0x51, 0, disc_info()),
    'cdrw-atip': chunk(0x46, 0, profile(0x000A)) + chunk(0x51, 0, disc_info(0)) +
                 chunk(0x43, 0, bytes([0, 28, 0, 0, 0, 0, 0x28, 0] + [0] * 20)) +
                 chunk(0x46, 0, feature(0x27, b'\x00\x00\x00\x0B')),
    'dvdplusrw': chunk(0x46, 0, profile(0x001A)) + chunk(0x25, 0, bytes([0, 0x23, 0x05, 0x7F, 0, 0, 8, 0])) +
                 chunk(0x28, 0, b'CD001' * 10) + chunk(0x52, 0, track_info()) +
                 chunk(0xAC, 0, performance()) + chunk(0xAD, 0, bytes([0, 10, 0, 0, 0x80, 0, 0, 0, 0, 0x20, 0, 0])),
    'not-ready': chunk(0x00, 1, sense(2, 4, 1), 2) + chunk(0x51, 1, sense(2, 0x3A, 0)) +
                 chunk(0x25, 2, b'') + chunk(0x5C, 1, sense(5, 0x24, 0)),
    'long-lengths': chunk(0x5A, 0, capabilities(length=0xFF)) +
                    chunk(0x46, 0, feature(0x41, bytes(16), 0xFFFFFFFF)) +
                    chunk(0x51, 0, b'\xff\xff' + bytes(32)) + chunk(0x52, 0, b'\xff\xff' + bytes(46)) +
                    chunk(0x5A, 0, b'\xff\xff' + bytes(8) + b'\x01\xff'),
    'sense-descriptor': chunk(0x12, 1, bytes([0x72, 5, 0x24, 0, 0, 0, 0, 0xff]) + bytes(24)) +
                        chunk(0x12, 0, inquiry()),
    'not-optical': chunk(0x12, 0, inquiry(0)),
}
for name, data in seeds.items():
    with open(os.path.join(out, 'drive-' + name), 'wb') as f:
        f.write(data)
PY
