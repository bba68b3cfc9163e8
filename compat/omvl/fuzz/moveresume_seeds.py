#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Seed corpus of moveresume_fuzz: a disk whose first 128 sectors hold the
restart saver's data, with a small NTFS volume (mkntfs, ntfscp) in the
window the option byte gives, and in the saver's data the record of a move
cut off: moves of either direction and of both record versions, a move
that cuts the volume's tail off (before and after its placements, copied,
done), a staged chunk, and damaged records. The records are written after
the record's layout (compat/omvl/src/core/moverecord.h); their checksums
are zlib's CRC-32, the volume's allocation fingerprint as the move takes
it from the bitmap (compat/omvl/src/core/volumemap.cpp).

  moveresume_seeds.py OUT_FOLDER
"""
import os
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../../../tools/fuzz"))
import sparse_image  # noqa: E402

SECTOR = 512
MIB = 1 << 20
DISK = 48 * MIB
VOLUME = 24 * MIB
MAGIC = b"OMVLMOVE"
# Move states and flags.
COPYING, STAGED, COPIED, DONE = 1, 2, 3, 4
RAW, FIX_POSITION, STAGING, CUT = 1, 2, 4, 8
NTFS_KIND = 5


def head_digest(sector, sized):
    s = bytearray(sector[:512])
    for at, n in ((0x1C, 4), (0x40, 8), (0x50, 4)) + (((0x28, 8),) if sized else ()):
        s[at:at + n] = bytes(n)
    return zlib.crc32(bytes(s))


def fingerprint(bits, clusters, cluster_size):
    h = 1469598103934665603
    mask = (1 << 64) - 1

    def mix(v):
        nonlocal h
        for i in range(8):
            h ^= (v >> (8 * i)) & 0xFF
            h = (h * 1099511628211) & mask

    for v in (NTFS_KIND, cluster_size, 0, clusters):
        mix(v)
    for b in bits:
        h ^= b
        h = (h * 1099511628211) & mask
    return h or 1


def record(version=2, shift=0, volume=VOLUME, chunk=8 * MIB, state=COPYING, flags=0,
           position=0, staged=(0, 0, 0), fp=0, head=0, new_position=0,
           cut=(0, 0, 0, 0, 0), bands=(0, 0)):
    size = {1: 100, 2: 136}.get(version, 152)
    body = MAGIC + struct.pack("<II", version, size)
    body += struct.pack("<qQIIII", shift, volume, SECTOR, chunk, state, flags)
    body += struct.pack("<QQII", position, staged[0], staged[1], staged[2])
    body += struct.pack("<QIIQ", fp, NTFS_KIND, head, new_position)
    if version == 1:
        return body + struct.pack("<I", zlib.crc32(body))
    cut_bytes, clusters, kept, copy_end, cut_state = cut
    body += struct.pack("<QQQQI", cut_bytes, clusters, kept, copy_end, cut_state)
    if version >= 3:
        # A cut in phases: bytes per band of residues, and 4 bits of phase per band.
        body += struct.pack("<QQ", *bands)
    return body + struct.pack("<I", zlib.crc32(body))


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    work = tempfile.mkdtemp()
    vol = os.path.join(work, "vol.img")
    with open(vol, "wb") as f:
        f.truncate(VOLUME)
    subprocess.run(["mkntfs", "-F", "-Q", "-q", "-c", "4096", "-L", "Moved", vol],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # Files of one byte value each: a few kilobytes of input.
    for name, size, byte in (("one.bin", 300000, 0x41), ("two.bin", 2 * MIB, 0x42),
                             ("small.txt", 17, 0x43)):
        host = os.path.join(work, name)
        with open(host, "wb") as f:
            f.write(bytes([byte]) * size)
        subprocess.run(["ntfscp", "-q", vol, host, name], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(vol, "rb") as f:
        volume = f.read()
    boot = volume[:SECTOR]
    sectors = struct.unpack_from("<Q", boot, 0x28)[0]
    cluster = struct.unpack_from("<H", boot, 0x0B)[0] * boot[0x0D]
    clusters = sectors * SECTOR // cluster
    bitmap = subprocess.run(["icat", vol, "6"], check=True, stdout=subprocess.PIPE).stdout
    bits = bytearray(bitmap[:(clusters + 7) // 8])
    if clusters % 8:
        bits[-1] &= (1 << (clusters % 8)) - 1
    fp = fingerprint(bits, clusters, cluster)

    # The window of option 2: a quarter into the disk, over half of it.
    window = DISK // 4
    shift = 8 * MIB
    new_bytes = VOLUME - shift
    kept = (new_bytes // SECTOR - 1) // (cluster // SECTOR)
    cut = (new_bytes, clusters, kept, kept * cluster)
    seeds = {
        "plain-up-v2": record(shift=shift, fp=fp, head=head_digest(boot, False),
                              position=VOLUME),
        "plain-down-v1": record(version=1, shift=-shift, fp=fp, head=head_digest(boot, False)),
        "staged": record(shift=64 * SECTOR, chunk=64 * SECTOR, state=STAGED, flags=STAGING,
                         position=VOLUME, staged=(VOLUME - 64 * SECTOR, 64 * SECTOR, 0),
                         head=head_digest(boot, False)),
        "raw-copied": record(shift=shift, flags=RAW | FIX_POSITION, state=COPIED, position=0,
                             head=head_digest(boot, False)),
        "cut-not-placed": record(shift=shift, flags=CUT, fp=fp, head=head_digest(boot, True),
                                 position=cut[3], cut=cut + (0,)),
        "cut-placed": record(shift=shift, flags=CUT, fp=fp, head=head_digest(boot, True),
                             position=cut[3] // 2, cut=cut + (1,)),
        "cut-copied": record(shift=shift, flags=CUT, state=COPIED, fp=fp,
                             head=head_digest(boot, True), position=0, cut=cut + (1,)),
        "cut-done": record(shift=shift, flags=CUT, state=DONE, fp=fp,
                           head=head_digest(boot, True), cut=cut + (1,)),
        "cut-kept-too-many": record(shift=shift, flags=CUT, fp=fp, head=head_digest(boot, True),
                                    position=cut[3], cut=(new_bytes, clusters, clusters,
                                                          clusters * cluster, 0)),
        "cut-phased-v3": record(version=3, shift=shift, flags=CUT, fp=fp,
                                head=head_digest(boot, True), position=cut[3] // 3,
                                cut=cut + ((1 << 8) | 1,), bands=(MIB, 0x10101010)),
        "cut-bad-crc": record(shift=shift, flags=CUT, fp=fp, position=cut[3],
                              cut=cut + (0,))[:-4] + b"\0\0\0\0",
        "blank": b"",
    }
    for name, rec in seeds.items():
        disk = bytearray(DISK)
        disk[:len(rec)] = rec
        disk[window:window + VOLUME] = volume
        with open(os.path.join(out, name), "wb") as f:
            f.write(sparse_image.encode(bytes(disk), options=2))
    return 0


if __name__ == "__main__":
    sys.exit(main())
