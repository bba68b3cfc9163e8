#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Reads an archive database file with Python's csv module, apart from the
engine's own reader: its header names the columns, every further line is
one row. Prints each row as "<column>=<value>" lines, rows separated by a
line "--", and "rows=<n>" at the end. Fails when a row does not have as
many values as the header has names."""
import csv
import sys


def main(path):
    with open(path, newline="", encoding="utf-8") as f:
        lines = list(csv.reader(f))
    if not lines:
        print("empty")
        return 1
    names = lines[0]
    for values in lines[1:]:
        if len(values) != len(names):
            print("bad row length %d of %d" % (len(values), len(names)))
            return 1
        print("--")
        for name, value in zip(names, values):
            print("%s=%s" % (name, value))
    print("rows=%d" % (len(lines) - 1))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
