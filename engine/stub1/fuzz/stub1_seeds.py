#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
# Seed corpus of the operation layer's fuzz targets.
#   stub1_seeds.py <corpus folder> dedupbase|ifrecords|vdrecords|vdarcinfo|...
# dedupbase: base files of the block dedup store ("DBF:" header, 1,024-byte
# data-file names, 48-byte entries in key order). ifrecords: index files in
# the file-system library's layout holding "Prt:" and "Sig:" records, of
# the lengths written and of others.
# vdarc: archive records of backups kept in virtual disk containers (a
# 6,046-byte fixed part, mask lists, disk and partition records).
# vdarcitems: a count, that many 44-byte archive items of a request, then
# such an archive record.
# vdrecords: index files of such archives ("VDa:" archive records,
# "VDr:" references, "VDh:" machine records), of the format and of others.
# vdarcinfo: index files of such an archive as a backup names it: a
# base with two disks and its references and machine record, and an
# increment on it.
# vdrestore: restore requests from such archives (2,130 fixed bytes, the
# 44-byte items, the 1,862-byte targets, then the changed-partitions array).
# backupitems: backup requests into virtual containers (2,853 fixed bytes
# with the item count last, then 192-byte items).
# cdpblock: continuous increment requests (2,676 fixed bytes: the task
# name, the container kind, a file locator, the exclude list's length
# last), then the exclude list.
# createindex: requests for an index of existing containers (341 bytes,
# the locator count last, then 1,855-byte file locators).
# rearrange: export requests (4,953 fixed bytes: the flags, the name, the
# item count last), then 44-byte items.
import os
import struct
import sys
import zlib

BLOCK = 512


def dedup_base(names, entries):
    h = bytearray(660)
    h[0:4] = b"DBF:"
    struct.pack_into("<I", h, 4, 0x20)
    struct.pack_into("<QI", h, 136, len(entries), len(names))
    out = bytes(h)
    for n in names:
        out += n.ljust(1024, b"\0")
    for key, number, index in sorted(entries):
        out += key + struct.pack("<QII", number, 1, index)
    return out


def index_header():
    h = b"VXIX" + struct.pack("<II", 1, BLOCK)
    h += struct.pack("<I", zlib.crc32(h))
    return h.ljust(BLOCK, b"\0")


def frame(data):
    f = b"VXIR" + struct.pack("<II", len(data), zlib.crc32(data))
    f += struct.pack("<I", zlib.crc32(f))
    whole = f + data
    return whole.ljust(-(-len(whole) // BLOCK) * BLOCK, b"\0")


def head(tag, length):
    return tag + struct.pack("<IIII", 0, 1, 0, length - 32) + bytes(12)


def part(date, start, low, high):
    r = bytearray(5270)
    r[0:32] = head(b"Prt:", 5270)
    struct.pack_into("<I", r, 32, date)
    struct.pack_into("<Q", r, 174 + 156, start)
    struct.pack_into("<II", r, 606, low, high)
    r[742:918] = r[174:350]
    return bytes(r)


def sign(date, value):
    r = bytearray(300)
    r[0:32] = head(b"Sig:", 300)
    struct.pack_into("<IQ", r, 32, date, 0)
    struct.pack_into("<Q", r, 164, value)
    return bytes(r)


def sized(record, length):
    # A record of another length than ours: cut, or longer with bytes behind.
    return record[:length] + b"\xee" * (length - len(record))


def vd_part(flags, start, size, lists=(b"", b"", b"")):
    r = bytearray(6420)
    r[4] = flags
    for at in (72, 2982):
        r[at + 172] = 4  # NTFS
        struct.pack_into("<Q", r, at + 173, size)
        struct.pack_into("<QQ", r, at + 221, start, start + size - 1)
        struct.pack_into("<I", r, at + 269, 512)
        struct.pack_into("<Q", r, at + 608, 0x11)
        r[at + 1132] = 7
    struct.pack_into("<II", r, 5892, len(lists[0]), len(lists[1]))
    struct.pack_into("<I", r, 5908, len(lists[2]))
    out = bytes(r) + b"".join(lists)
    return struct.pack("<I", len(out)) + out[4:]


def vd_disk(flags, name, parts):
    r = bytearray(6340)
    r[4] = flags
    for at in (72, 2432):
        struct.pack_into("<IQIII", r, at + 156, 0, 1024, 255, 63, 16065)
        struct.pack_into("<IQQ", r, at + 180, 512, 16450560, 16450560)
    r[4792:4792 + len(name)] = name
    struct.pack_into("<I", r, 5816, len(parts))
    out = bytes(r) + b"".join(parts)
    return struct.pack("<I", len(out)) + out[4:]


def vd_arc(disks, l1=b"", l2=b""):
    r = bytearray(6046)
    struct.pack_into("<I", r, 36, 0x56)
    struct.pack_into("<III", r, 5522, len(l1), len(l2), len(disks))
    out = bytes(r) + l1 + l2 + b"".join(disks)
    return out[:32] + struct.pack("<I", len(out)) + out[36:]


def vd_ref(version, flags, incr):
    r = bytearray(3168)
    r[0:32] = head(b"VDr:", 3168)
    struct.pack_into("<IIB", r, 32, version, 0xA1004244, flags)
    struct.pack_into("<I", r, 2428, incr)
    return bytes(r)


def vd_hv(version, paths, config):
    plist = b"".join(p + b"\0" for p in paths) + b"\0"
    total = 1528 + len(plist) + len(config)
    r = bytearray(1528)
    r[0:32] = head(b"VDh:", total)
    struct.pack_into("<IIIB", r, 32, total, version, 0xA1004244, 1)
    r[172:179] = b"machine"
    struct.pack_into("<II", r, 496, len(plist), len(config))
    return bytes(r) + plist + config


def vd_stored(version, arc):
    r = bytearray(arc)
    r[0:32] = head(b"VDa:", len(arc))
    struct.pack_into("<II", r, 36, version, 0xA1004244)
    return bytes(r)


def locator(path):
    # A file locator: the kind (1, a file), then the file record with its
    # path at byte 165.
    r = bytearray(1855)
    struct.pack_into("<I", r, 0, 1)
    r[4 + 165:4 + 165 + len(path)] = path
    return bytes(r)


def backup_request(items):
    r = bytearray(2853)
    struct.pack_into("<I", r, 2849, len(items))
    out = bytes(r)
    for handle, flags, excludes, masks in items:
        item = bytearray(192)
        struct.pack_into("<Q", item, 0, handle)
        item[164] = flags
        struct.pack_into("<QQQ", item, 168, excludes, 0, masks)
        out += bytes(item)
    return out


def cdp_request(task, kind, path, masks):
    r = bytearray(2676)
    r[164:164 + len(task)] = task
    struct.pack_into("<I", r, 424, kind)
    r[817:817 + 1855] = locator(path)
    struct.pack_into("<I", r, 2672, len(masks))
    return bytes(r) + masks


def index_request(paths):
    r = bytearray(341)
    struct.pack_into("<I", r, 337, len(paths))
    return bytes(r) + b"".join(locator(p) for p in paths)


def rearrange_request(flags, name, items):
    r = bytearray(4953)
    r[2108] = flags
    r[3956:3956 + len(name)] = name
    struct.pack_into("<I", r, 4949, len(items))
    item = lambda disk, part, flags: struct.pack("<IIB3xQQQQ", disk, part, flags, 0, 4096, 0, 0)
    return bytes(r) + b"".join(item(*i) for i in items)


def main():
    folder, kind = sys.argv[1], sys.argv[2]
    os.makedirs(folder, exist_ok=True)
    seeds = {}
    if kind == "dedupbase":
        key = lambda i: bytes([i]) * 6 + struct.pack("<H", 1024) + bytes([i]) * 24
        name = b"dedup_data_202601010000_0123456789abcdef.dvhd"
        seeds["empty"] = dedup_base([], [])
        seeds["two"] = dedup_base([name, name[:-5] + b"1.dvhd"], [(key(1), 0, 0), (key(2), 0, 1)])
    elif kind == "vdarc":
        masks = b"*.tmp\0pagefile.sys\0\0"
        seeds["empty"] = vd_arc([])
        seeds["two"] = vd_arc([
            vd_disk(0, b"hdd-0.vhd", [vd_part(0, 2048, 204800), vd_part(2, 206848, 1024,
                                                                      (masks, b"w\0\0", b""))]),
            vd_disk(1, b"hdd-1.vhd", [vd_part(1, 2048, 4096)])], masks, b"")
    elif kind == "vdarcitems":
        masks = b"*.tmp\0\0"
        arc = vd_arc([
            vd_disk(0, b"hdd-0.vhd", [vd_part(0, 2048, 4096, (masks, b"w\0\0", b"")),
                                      vd_part(8, 8192, 4096, (b"", b"", b"docs/*\0\0"))]),
            vd_disk(0, b"hdd-1.vhd", [vd_part(0, 2048, 4096)])])
        item = lambda disk, part, flags: struct.pack("<IIB3xQQQQ", disk, part, flags, 0, 0, 0, 0)
        seeds["none"] = struct.pack("<I", 0) + arc
        seeds["disk-less-one"] = (struct.pack("<I", 2) + item(0, 0xFFFFFFFF, 0) + item(0, 1, 1)
                                  + arc)
        seeds["excluded-disk"] = struct.pack("<I", 1) + item(1, 0xFFFFFFFF, 1) + arc
    elif kind == "vdrestore":
        item = lambda disk, part: struct.pack("<IIB3xQQQQ", disk, part, 0, 0, 0, 0, 0)
        target = lambda handle, folder: (struct.pack("<Q", handle) + bytes(156) + b"\x01"
                                         + bytes(3) + struct.pack("<QQ", 0, 4096) + bytes(654)
                                         + folder.ljust(1024, b"\0"))

        def request(mode, items, targets, capacity):
            fixed = (bytes(2112) + struct.pack("<BBIIII", mode, 0, len(targets), 0, capacity,
                                                len(items)))
            body = b"".join(items) if items else bytes(44)
            return fixed + body + b"".join(targets) + bytes(8 * capacity)
        seeds["disks"] = request(1, [item(0, 0xFFFFFFFF), item(1, 0xFFFFFFFF)],
                                 [target(1, b""), target(2, b"")], 4)
        seeds["asis"] = request(2, [], [], 2)
        seeds["folder"] = request(3, [item(0, 1)], [target(0, b"/tmp/x")], 0)
    elif kind == "backupitems":
        seeds["none"] = backup_request([])
        seeds["disk-and-parts"] = backup_request([(0x101, 0, 0, 0), (0x102, 1, 7, 0),
                                                  (0x103, 2, 0, 9)])
    elif kind == "cdpblock":
        seeds["vmdk"] = cdp_request(b"Daily", 3, b"/backups/cdp", b"")
        seeds["vhdx-masks"] = cdp_request(b"Office files", 4, b"/mnt/store/tasks",
                                          b"*.tmp\0pagefile.sys\0\0")
        seeds["vdi"] = cdp_request(b"Mac side", 6, b"/Volumes/Backup", b"\0")
    elif kind == "createindex":
        seeds["one"] = index_request([b"/backups/arc/hdd-0.vmdk"])
        seeds["three"] = index_request([b"/backups/arc/hdd-0.vhd", b"/backups/arc/hdd-1.vhd",
                                        b"/backups/arc/hdd-2.vhd"])
        seeds["two-folders"] = index_request([b"/backups/a/hdd-0.vhd", b"/backups/b/hdd-1.vhd"])
    elif kind == "rearrange":
        seeds["export"] = rearrange_request(0, b"Exported archive", [(0, 0xFFFFFFFF, 0),
                                                                     (1, 2, 1)])
        seeds["burn"] = rearrange_request(2, b"DISCSET", [(0, 1, 0)])
        seeds["burn-long-name"] = rearrange_request(2, b"A burn of a long name", [])
    elif kind == "vdrecords":
        two = vd_arc([vd_disk(0, b"hdd-0.vhd", [vd_part(0, 2048, 204800)]),
                      vd_disk(0, b"hdd-1.vhd", [vd_part(0, 2048, 4096)] * 2)], b"*.tmp\0\0")
        seeds["chain"] = index_header() + b"".join(
            frame(r) for r in (vd_stored(0x45, vd_arc([])), vd_stored(0x56, two), vd_ref(0x65, 0, 0),
                               vd_ref(0x65, 1, 1), vd_ref(0x60, 0, 1), vd_ref(0x70, 0, 2),
                               vd_hv(0x30, [], b""), vd_hv(0x22, [b"/a.vhdx", b"/b.vhdx"],
                                                           b"<vm/>")))
        seeds["empty"] = index_header()
    elif kind == "vdarcinfo":
        # A base of VHD containers as a backup names it (type, identity, base,
        # name, comment, time), with two disks, mask lists and a partition that
        # spans two; its reference, a machine record, and an increment on it.
        def named(arc, incr, guid, parent):
            r = bytearray(arc)
            struct.pack_into("<H", r, 172, 4)
            struct.pack_into("<H", r, 1202, 1 if incr else 0)
            r[1270:1278] = struct.pack("<Q", guid)
            own = b"/elsewhere/base.qfi" if incr == 0 else b"/elsewhere/inc_1/inc_1.qfi"
            r[1278:1278 + len(own)] = own
            if incr:
                r[2462:2470] = struct.pack("<Q", parent)
                r[2470:2470 + 19] = b"/elsewhere/base.qfi"
            r[3654:3662] = struct.pack("<Q", 0xB000)
            r[3662:3662 + 19] = b"/elsewhere/base.qfi"
            r[4846:4854] = b"the base"
            r[4926:4930] = b"said"
            struct.pack_into("<qII", r, 5438, 1700000000 + incr, incr, parent and 0 or 0xFFFFFFFF)
            return bytes(r)
        masks = b"*.bak\0*.swp\0\0"
        base = vd_arc([vd_disk(0, b"hdd-0.vhd", [vd_part(0, 2048, 204800, (b"*.tmp\0\0", b"", b"")),
                                                  vd_part(2, 206848, 1024,
                                                          (b"", b"", b"/home/*\0\0"))]),
                       vd_disk(1, b"hdd-1.vhd", [vd_part(1, 2048, 4096)])], masks, b"w\0\0")
        inc = vd_arc([vd_disk(0, b"hdd-0-000001.vhd", [vd_part(0, 2048, 204800)])])
        seeds["base"] = index_header() + b"".join(
            frame(r) for r in (vd_stored(0x56, named(base, 0, 0xB000, 0)), vd_ref(0x65, 0, 0),
                               vd_ref(0x65, 1, 1), vd_hv(0x30, [b"/a.vhdx"], b"<vm/>")))
        seeds["increment"] = index_header() + b"".join(
            frame(r) for r in (vd_stored(0x56, named(inc, 1, 0xB001, 0xB000)), vd_ref(0x65, 1, 1)))
    else:
        seeds["records"] = index_header() + b"".join(
            frame(r) for r in (part(0x20110201, 2048, 0x1234, 0x5678),
                               part(0x20110200, 4096, 0, 0), sign(0x20160216, 0x1122334455667788),
                               sign(0x20160215, 1)))
        # Records at the lengths readers draw their line at, one byte either
        # side, and longer than ours.
        seeds["lengths"] = index_header() + b"".join(
            frame(r) for r in (sized(part(0x20110201, 2048, 0x1234, 0x5678), 917),
                               sized(part(0x20110201, 2048, 0x1234, 0x5678), 918),
                               sized(part(0x20110201, 4096, 0, 0), 20000),
                               sized(sign(0x20160216, 0x1122334455667788), 171),
                               sized(sign(0x20160216, 0x1122334455667788), 172),
                               sized(sign(0x20160216, 1), 4000)))
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
