#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
# An independent reader of the partition ("Prt:") and signature ("Sig:")
# records of a backup's index file, written from their layout alone. The
# file-system library's tagged records are walked by the backup index's
# reader (index_reader.py); each record of these two tags is checked as
# the engine writes it: its full length, the 32-byte head (tag, version 1
# at 8, the payload length at 16, zeros elsewhere), its format date and
# zeros wherever no field lies. Prints one line a record, in file order;
# exits 1 with the reason on the first fault.
#   ifrecords_reader.py <index file>
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "..", "backupindex", "tests"))
from index_reader import fail, records  # noqa: E402

PART_LENGTH, SIGN_LENGTH = 5270, 300
PART_DATE, SIGN_DATE = 0x20110201, 0x20160216
# Where a record holds nothing: (from, to) byte ranges.
PART_ZERO = [(36, 160), (350, 606), (614, 742), (918, PART_LENGTH)]
SIGN_ZERO = [(36, 164), (172, SIGN_LENGTH)]


def check_head(rec, tag, length):
    if len(rec) != length:
        fail("%s record of %d bytes" % (tag, len(rec)))
    version, payload = struct.unpack_from("<I", rec, 8)[0], struct.unpack_from("<I", rec, 16)[0]
    if version != 1 or payload != length - 32:
        fail("%s head version %d payload %d" % (tag, version, payload))
    if rec[4:8] != bytes(4) or rec[12:16] != bytes(4) or rec[20:32] != bytes(12):
        fail("%s head not zero where it holds nothing" % tag)


def check_zero(rec, tag, ranges):
    for start, end in ranges:
        if rec[start:end] != bytes(end - start):
            fail("%s not zero in %d..%d" % (tag, start, end))


def check_date(tag, date, written):
    if date != written:
        fail("%s dated %08x" % (tag, date))


def registration(rec, at):
    start, size, sector = struct.unpack_from("<QQI", rec, at + 156)
    return "%d %d %d" % (start, size, sector)


def check_part(rec):
    check_head(rec, "Prt:", PART_LENGTH)
    check_zero(rec, "Prt:", PART_ZERO)
    date, = struct.unpack_from("<I", rec, 32)
    check_date("Prt:", date, PART_DATE)
    fs, ptype, flags, windows = struct.unpack_from("<BBQI", rec, 160)
    low, high = struct.unpack_from("<II", rec, 606)
    same = "same" if rec[742:918] == rec[174:350] else "other"
    print("Prt: fs %d type %d flags %x windows %d own %s guid %08x%08x source %s %s" %
          (fs, ptype, flags, windows, registration(rec, 174), high, low,
           registration(rec, 742), same))


def check_sign(rec):
    check_head(rec, "Sig:", SIGN_LENGTH)
    check_zero(rec, "Sig:", SIGN_ZERO)
    date, = struct.unpack_from("<I", rec, 32)
    check_date("Sig:", date, SIGN_DATE)
    print("Sig: %016x" % struct.unpack_from("<Q", rec, 164)[0])


def main():
    data = open(sys.argv[1], "rb").read()
    for rec in records(data):
        if rec[:4] == b"Prt:":
            check_part(rec)
        elif rec[:4] == b"Sig:":
            check_sign(rec)
    print("ok")


if __name__ == "__main__":
    main()
