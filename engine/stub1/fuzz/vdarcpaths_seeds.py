#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
# Seeds of the archive names and locations target: a place byte (the
# related archive's place in its low bits, a container type, the
# increment and timestamp bits), then the index path an archive record
# stored, the index path the engine knows, and a name, each ended by a
# zero byte: a base and its increments as a backup names them, the archive
# moved to another folder or disk, Windows paths, and names that try to
# leave their folder.
#   engine/stub1/fuzz/vdarcpaths_seeds.py <corpus folder>
import os
import sys


def seed(place, stored, known, name):
    return bytes([place]) + b"\0".join(s.encode() for s in (stored, known, name)) + b"\0"


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    seeds = {
        "base": seed(0x04, "/backups/web/base.qfi", "/backups/web/base.qfi", "hdd-0"),
        "increment": seed(0x31, "/backups/web/inc_1/inc_1.qfi", "/backups/web/base.qfi", "hdd-0"),
        "moved": seed(0x02, "/old/place/web/inc_2/inc_2.qfi", "/mnt/usb/web/inc_1/inc_1.qfi",
                      "hdd-1"),
        "moved-base": seed(0x93, "/old/place/web/base.qfi", "/mnt/usb/web/inc_3/inc_3.qfi", "disk"),
        "windows": seed(0x24, "C:\\Backups\\web\\base.qfi", "E:\\Backups\\web\\inc_1\\inc_1.qfi",
                        "hdd-0"),
        "up": seed(0x01, "/backups/../../etc/passwd", "/backups/web/base.qfi", ".."),
        "separator": seed(0x14, "/backups/web/base.qfi", "/backups/web/", "a/../b"),
        "bare": seed(0x07, "base.qfi", "base.qfi", "x"),
    }
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
