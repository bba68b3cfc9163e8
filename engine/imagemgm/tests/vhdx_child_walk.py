#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""An independent reader of a differencing VHDX image, written from the
published format and sharing no code with the library.

usage: vhdx_child_walk.py CHILD PARENT_RAW OUT_RAW

Checks the head (identifier, the headers' and region tables' CRC-32C), the
metadata table, the parent locator's key/value table (every key and value
inside the item, UTF-16LE, the locator type of a VHDX parent), then writes
the child's disk merged over the parent's raw bytes to OUT_RAW. Prints the
locator's entries as "key=value" lines, then every block's state and how
many of its sectors' bits the sector bitmap sets ("block 3 state 6 bits 0").
Exits non-zero with a reason on the first thing that is wrong.
"""
import struct
import sys
import uuid

MIB = 1 << 20
BAT_GUID = uuid.UUID("2DC27766-F623-4200-9D64-115E9BFD4A08").bytes_le
META_GUID = uuid.UUID("8B7CA206-4790-4B9A-B8FE-575F050F886E").bytes_le
FILE_PARAMS = uuid.UUID("CAA16737-FA36-4D43-B3B6-33F0AA44E76B").bytes_le
DISK_SIZE = uuid.UUID("2FA54224-CD1B-4876-B211-5DBED83BF4B8").bytes_le
LOGICAL = uuid.UUID("8141BF1D-A96F-4709-BA47-F233A8FAAB5F").bytes_le
LOCATOR = uuid.UUID("A8D35F2D-B30B-454D-ABF7-D3D84834AB0C").bytes_le
VHDX_LOCATOR_TYPE = uuid.UUID("B04AEFB7-D19E-4A81-B789-25B8E9445913").bytes_le


def fail(why):
    sys.exit("vhdx_child_walk: " + why)


def crc32c(data):
    crc = 0xFFFFFFFF
    table = crc32c.table
    for b in data:
        crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8)
    return crc ^ 0xFFFFFFFF


def _table():
    t = []
    for i in range(256):
        c = i
        for _ in range(8):
            c = (c >> 1) ^ 0x82F63B78 if c & 1 else c >> 1
        t.append(c)
    return t


crc32c.table = _table()


def checked(block, at):
    """The block's stored CRC-32C (at `at`) against the block with it zeroed."""
    stored = struct.unpack_from("<I", block, at)[0]
    return stored == crc32c(block[:at] + b"\0\0\0\0" + block[at + 4:])


def main():
    child_path, parent_raw_path, out_path = sys.argv[1:4]
    f = open(child_path, "rb").read()
    if f[:8] != b"vhdxfile":
        fail("no file identifier")
    headers = []
    for at in (0x10000, 0x20000):
        h = f[at:at + 4096]
        if h[:4] == b"head" and checked(h, 4):
            headers.append(h)
    if not headers:
        fail("no valid header")
    header = max(headers, key=lambda h: struct.unpack_from("<Q", h, 8)[0])
    if header[48:64] != b"\0" * 16:
        fail("the log is pending")
    regions = {}
    for at in (0x30000, 0x40000):
        r = f[at:at + 0x10000]
        if r[:4] != b"regi" or not checked(r, 4):
            fail("bad region table at %#x" % at)
        count = struct.unpack_from("<I", r, 8)[0]
        if count > 2047:
            fail("too many regions")
        table = {}
        for i in range(count):
            guid, offset, length, _ = struct.unpack_from("<16sQII", r, 16 + 32 * i)
            if offset + length > len(f):
                fail("a region leaves the file")
            table[guid] = (offset, length)
        regions[at] = table
    if regions[0x30000] != regions[0x40000]:
        fail("the region tables disagree")
    table = regions[0x30000]
    meta_at, _ = table[META_GUID]
    bat_at, bat_len = table[BAT_GUID]
    meta = f[meta_at:meta_at + MIB]
    if meta[:8] != b"metadata":
        fail("no metadata table")
    count = struct.unpack_from("<H", meta, 10)[0]
    items = {}
    for i in range(count):
        guid, offset, length, flags, _ = struct.unpack_from("<16sIIII", meta, 32 + 32 * i)
        if offset < 0x10000 or offset + length > MIB:
            fail("a metadata item leaves its region")
        if guid in items:
            fail("an item is listed twice")
        items[guid] = meta[offset:offset + length]
    block_size, flags = struct.unpack("<II", items[FILE_PARAMS])
    if not flags & 2:
        fail("not a differencing image")
    disk_size = struct.unpack("<Q", items[DISK_SIZE])[0]
    sector = struct.unpack("<I", items[LOGICAL])[0]

    loc = items[LOCATOR]
    if len(loc) < 20:
        fail("locator shorter than its header")
    if loc[:16] != VHDX_LOCATOR_TYPE:
        fail("not a VHDX parent locator")
    pairs = struct.unpack_from("<H", loc, 18)[0]
    if len(loc) < 20 + 12 * pairs:
        fail("locator shorter than its entries")
    entries = {}
    for i in range(pairs):
        ko, vo, kl, vl = struct.unpack_from("<IIHH", loc, 20 + 12 * i)
        if kl == 0 or vl == 0 or ko + kl > len(loc) or vo + vl > len(loc):
            fail("a locator entry leaves the item")
        entries[loc[ko:ko + kl].decode("utf-16-le")] = loc[vo:vo + vl].decode("utf-16-le")
    for k in sorted(entries):
        print("%s=%s" % (k, entries[k]))

    # The BAT: a sector bitmap entry after every chunk of payload entries.
    chunk = (sector << 23) // block_size
    blocks = (disk_size + block_size - 1) // block_size
    bat = f[bat_at:bat_at + bat_len]
    parent = open(parent_raw_path, "rb").read()
    if len(parent) != disk_size:
        fail("the parent is %d bytes, the child %d" % (len(parent), disk_size))
    out = bytearray(parent)
    per_block = block_size // sector

    def sector_bits(b):
        """The bits of block b's sectors, None without a sector bitmap block."""
        part = b // chunk
        sb = struct.unpack_from("<Q", bat, 8 * (part + (part + 1) * chunk))[0]
        if sb & 7 != 6:
            return None
        bits = f[sb & ~0xFFFFF:(sb & ~0xFFFFF) + MIB]
        first = (b % chunk) * per_block
        return [bits[n // 8] >> (n % 8) & 1 for n in range(first, first + per_block)]

    for b in range(blocks):
        entry = struct.unpack_from("<Q", bat, 8 * (b + b // chunk))[0]
        state, at = entry & 7, entry & ~0xFFFFF
        start = b * block_size
        size = min(block_size, disk_size - start)
        bits = sector_bits(b)
        print("block %d state %d bits %d" % (b, state, sum(bits) if bits else 0))
        if state in (1, 2, 3):
            out[start:start + size] = bytes(size)
        elif state == 6:
            out[start:start + size] = f[at:at + size]
        elif state == 7:
            if bits is None:
                fail("a partly present block without its sector bitmap")
            for s in range(size // sector):
                if bits[s]:
                    o = start + s * sector
                    out[o:o + sector] = f[at + s * sector:at + (s + 1) * sector]
        elif state != 0:
            fail("block %d in state %d" % (b, state))
    open(out_path, "wb").write(out)


main()
