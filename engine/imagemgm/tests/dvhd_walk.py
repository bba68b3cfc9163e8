#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
# An independent reader of a DVHD image, written from the record layouts
# alone (it shares no code with the library): the disk-information record
# "Ddi:" at 0, the block table "Dba:" after it and every block record
# "Qbd:" the table counts. Head and data checksums are checked with
# zlib.crc32, sizes and offsets against the layout, every record's ordinal
# and dedup address against its table entry; a payload that is neither
# enciphered nor compressed, or is deflated, is unpacked into its block.
# Prints "image <sectors> <block size> <used>/<entries>" and then one line
# per block: "block <i> at <offset> size <record size> crc <crc32 of the
# block's data, or 'sealed' when enciphered>"; exits 1 with the reason on
# the first fault.
#
#   dvhd_walk.py IMAGE
import struct
import sys
import zlib


def fail(text):
    print("fault: " + text)
    sys.exit(1)


def head(raw, at, signature, with_data=True):
    if len(raw) < 32:
        fail("%s at %d: short" % (signature, at))
    sig, size, ordinal, _, length, _, head_crc, data_crc = struct.unpack_from("<4sIIIIIII", raw)
    if sig != signature.encode():
        fail("record at %d: signature %r, not %s" % (at, sig, signature))
    if head_crc != zlib.crc32(raw[:24]):
        fail("%s at %d: head checksum" % (signature, at))
    if size % 4096 or 32 + length > size or size > len(raw):
        fail("%s at %d: size %d, data length %d" % (signature, at, size, length))
    if with_data and data_crc != zlib.crc32(raw[32:32 + length]):
        fail("%s at %d: data checksum" % (signature, at))
    if not with_data and data_crc != 0:
        fail("%s at %d: a data checksum where none is kept" % (signature, at))
    return size, ordinal, length


def unpack(rec, length, sector, block):
    flags = struct.unpack_from("<I", rec, 48)[0] & 0xFFFFFF
    header, payload_length = struct.unpack_from("<II", rec, 88)
    if flags & 0x80:
        return None
    payload = rec[96 + header:32 + length]
    if flags & 0x40:
        payload = zlib.decompress(payload[:payload_length])
    sectors = block // sector
    bitmap_size = (sectors + 31) // 32 * 4
    if flags & 0x10:
        bitmap, payload = payload[:bitmap_size], payload[bitmap_size:]
    else:
        bitmap = b"\xff" * bitmap_size
    if not flags & 0x20:
        if len(payload) < block:
            fail("payload shorter than the block")
        return payload[:block]
    data = bytearray(block)
    at = 0
    for s in range(sectors):
        if bitmap[s // 8] >> (s % 8) & 1:
            if at + sector > len(payload):
                fail("compacted payload shorter than its bitmap")
            data[s * sector:(s + 1) * sector] = payload[at:at + sector]
            at += sector
    return bytes(data)


def main():
    raw = open(sys.argv[1], "rb").read()
    size, ordinal, length = head(raw, 0, "Ddi:")
    if ordinal != 1 or length < 992:
        fail("Ddi: ordinal %d, data length %d" % (ordinal, length))
    total, version, _, sector, block = struct.unpack_from("<QIIII", raw, 64)
    blob = struct.unpack_from("<I", raw, 100)[0]
    if version != 1 or sector not in (512, 1024, 2048, 4096) or block < 4096 or block & (block - 1):
        fail("Ddi: version %d, sector %d, block %d" % (version, sector, block))
    if length != 992 + blob or size != (1024 + blob + 4095) // 4096 * 4096:
        fail("Ddi: data length %d, record size %d for a key blob of %d" % (length, size, blob))
    entries_expected = -(-total // (block // sector))
    table_at = size
    tsize, tordinal, tlength = head(raw[table_at:], table_at, "Dba:", with_data=False)
    nxt, entry_size, entries, used = struct.unpack_from("<QIII", raw, table_at + 32)
    if tordinal != 1 or entry_size != 48 or entries != entries_expected:
        fail("Dba: ordinal %d, entry size %d, %d entries" % (tordinal, entry_size, entries))
    if tlength != 24 + 48 * entries or tsize != (56 + 48 * entries + 4095) // 4096 * 4096:
        fail("Dba: data length %d, record size %d" % (tlength, tsize))
    if used > entries:
        fail("Dba: %d entries used of %d" % (used, entries))
    print("image %d %d %d/%d" % (total, block, used, entries))
    at = table_at + tsize
    for i in range(entries):
        e = raw[table_at + 56 + 48 * i:table_at + 56 + 48 * (i + 1)]
        address = e[:32]
        offset, rsize = struct.unpack_from("<QI", e, 32)
        if i >= used:
            if any(e) and offset < at:
                fail("unused entry %d names a record before the next data offset" % i)
            continue
        if offset != at:
            fail("entry %d at %d, expected the next record at %d" % (i, offset, at))
        rec = raw[offset:offset + rsize]
        size, ordinal, length = head(rec, offset, "Qbd:")
        if size != rsize or ordinal != i + 1 or rec[52:84] != address:
            fail("Qbd: %d: size %d/%d, ordinal %d, address" % (i, size, rsize, ordinal))
        data = unpack(rec, length, sector, block)
        crc = "sealed" if data is None else "%08x" % zlib.crc32(data)
        print("block %d at %d size %d crc %s" % (i, offset, rsize, crc))
        at += rsize
    if nxt != at:
        fail("Dba: next data offset %d, records end at %d" % (nxt, at))


main()
