#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
# Seeds of the Hyper-V target, behind the byte that chooses the reader:
# machine data as a stored action carries it (the machine's GUID, flags,
# state, its disks' paths), share paths, configuration edits (a machine's
# configuration text, a pattern and a replacement), and snapshot-tree
# blocks whose machine list holds a machine with a chain and a branch of
# snapshots.
#   engine/stub1/fuzz/vdhv_seeds.py <corpus folder>
import os
import struct
import sys

ITEM = 1368
TREE_AT = 24


def guid(n):
    return struct.pack("<IHH8s", 0x1000 + n, 0x2000, 0x3000, bytes(range(n, n + 8)))


def add_data(snapshot, state, paths):
    out = guid(1) + bytes([1 if snapshot else 0]) + struct.pack("<I", state)
    for p in paths:
        out += p.encode() + b"\0"
    return b"\x00" + out + b"\0"


def edit(form, text, pattern, replacement):
    return b"\x02" + bytes([form]) + b"\0".join(s.encode() for s in (text, pattern, replacement)) + b"\0"


def item(level, snapshot, name, own, parent, created, config):
    r = bytearray(ITEM)
    struct.pack_into("<II", r, 0, level, snapshot)
    r[8:8 + len(name)] = name.encode()
    struct.pack_into("<I", r, 268, 2)
    r[272:288] = guid(own)
    if parent:
        r[288:304] = guid(parent)
    struct.pack_into("<Q", r, 316, created)
    r[344:344 + len(config)] = config.encode()
    return bytes(r)


def snapshots(asked, items, room):
    list_at = TREE_AT + room * ITEM
    head = (guid(asked) if asked else bytes(16)) + struct.pack("<II", list_at, 0)
    return b"\x03" + head + bytes(room * ITEM) + struct.pack("<I", len(items)) + b"".join(items)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    config = "C:\\ProgramData\\Microsoft\\Windows\\Hyper-V\\Virtual Machines\\vm.xml"
    machines = [item(0, 0, "web", 1, 0, 1700000000, config),
                item(0, 1, "before update", 2, 0, 1700000100, config),
                item(0, 1, "after update", 3, 2, 1700000200, config),
                item(0, 1, "branch", 4, 2, 1700000300, config)]
    text = ("<configuration><properties><name type=\"string\">web</name>"
            "<notes>disk C:\\VMs\\web.vhdx</notes></properties></configuration>")
    seeds = {
        "add-data": add_data(False, 2, ["C:\\VMs\\web.vhdx", "\\\\store\\vms\\web-data.vhdx"]),
        "add-data-snapshot": add_data(True, 3, ["C:\\VMs\\web_1A2B.avhdx"]),
        "smb": b"\x01\\\\store\\vms\\folder\\web.vhdx",
        "smb-slashes": b"\x01//store/vms/web.vhdx",
        "edit": edit(0, text, "<name type=\"string\">web</name>", "<name type=\"string\">web2</name>"),
        "edit-section": edit(2 | 8, text, "C:\\VMs\\", "D:\\Restored\\"),
        "edit-remove": edit(1 | 4, text, "<notes>", ""),
        "snapshots": snapshots(0, machines, 4),
        "snapshots-of-one": snapshots(2, machines, 2),
        "snapshots-short": snapshots(0, machines, 1),
    }
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
