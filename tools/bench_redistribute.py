#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Times space redistributions as a user meets them, against what the
storage can do in the same run.

Each disk is laid out as a Mac lays it out (the EFI system partition at
sector 40, the Mac partition (HFS+, the demo tree of about 300 files) after
it, the Windows partition (NTFS) to the last usable sector), made by
tools/fixtures/make_fixture.sh. Its NTFS volume is then filled as a used
Windows system is: files of 64 KiB to 96 MiB written to 28 % above the
share in use wanted (at most 88 %), files deleted at random down to 12 %
below it, and large files written into the holes up to it, so that data
lies all over the volume, with free holes between the used runs, and the
late files in several fragments each. The share is 60 % and the shift 256
MiB (or a quarter of a smaller Mac partition); a 16 GiB disk, as a Mac
used for years has it, is 40 % in use and shifts by 2 GiB.

Three kinds of redistribution run through `vantryx-cli redistribute`:
  shrink      the Mac partition shrinks by SHIFT: the HFS+ data beyond its
              new end moves inside it, the NTFS volume moves towards the
              start and grows;
  grow-back   the Mac partition grows back by SHIFT (the NTFS tail is
              empty): the NTFS volume shrinks and moves towards the end;
  fresh grow  on a copy of the original disk, the Mac partition grows by
              SHIFT: NTFS data in the cut-off part moves first.

Bytes needed are read from the disks by sleuthkit: the clusters in use in
the NTFS volume's $Bitmap (the whole volume moves) plus, for a shrink, the
HFS+ blocks in use beyond the Mac volume's new end (its allocation file).
For the fresh grow it also prints the NTFS bytes in use in the part cut
off. Of those, what lies over a free cluster one shift lower needs no
write: the moved volume gives that cluster's number to the very place
the data lies in, so it is only named anew. The fresh grow's bytes
needed leave those out; the others must be written once, to their place
in the moved volume.
The practical limit copies exactly that many bytes inside a copy of the
same disk: the NTFS volume's runs in use, in order, each to SHIFT lower,
where a shrink puts them (for the shrink, the HFS+ bytes right after the
last run besides; for the fresh grow, the runs cut to its bytes needed),
one `dd bs=4M` a run, once with `iflag=direct oflag=direct` and once
buffered; both end with the disk flushed, so that their output is on
the disk when the time stops, as the program's is (its time includes a
flush of the disk after it): the faster of the two is the round's limit.
With --durable the benchmark also times the durable copy, which shows
what the flushes of a move in place cost on the same storage: the
limit's direct copy flushed (`conv=fdatasync`) every SHIFT bytes, before
the next pieces overwrite their sources. It is no bound: `dd` reads and
writes in turn, where a move reads ahead while it writes.
The filled disk's free runs of 1 MiB or more (both volumes) are made
holes of the disk file, so that its copies hold only the data; neither a
move nor the limit reads them.

The sides of a round (this build, the limit, and another build if given)
run interleaved (the order reversed every other round: A B, B A), each
timing starting with the benchmark's own files dropped from the page cache
(never the machine's whole cache), and each in the same place: the sides'
shrink and fresh grow follow a copy of the original disk, and so does
the limit's copy for them (untimed), since the storage under a virtual disk is
still busy with gigabytes written well after they are flushed. Per kind it
prints the minimum and median of each side, the least and the median of
the per-round ratios of ours to the limit, the bytes needed, the bytes
read and written by the program through system calls (rchar, wchar of
/proc/PID/io) and at the block level (read_bytes, write_bytes), and its
largest resident set.

  tools/bench_redistribute.py BUILD_DIR [--sizes 1G 4G 16G] [--rounds 3]
                              [--ours DIR] [--other DIR] [--work DIR] [--keep DIR]
                              [--durable]

BUILD_DIR is a built tree (nothing is built): its fixture maker and HFS+
checker make and judge the disks, and its vantryx-cli is timed (--ours:
another one). --other is another built tree, or a folder holding a
vantryx-cli and the shared libraries it needs, timed as a side of its own.
--work needs room for about twice the largest disk (sparse copies: twice
its data);
--keep keeps the filled disks there for the next run (which uses them
where they lie). Run as root (a FUSE
mount fills the volume) on as quiet a machine as can be had: the load is
printed with the figures.
"""
import argparse
import ctypes
import hashlib
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

MiB = 1 << 20
GiB = 1 << 30
# Per disk size: the share of the NTFS volume in use and the shift. A
# large disk of a long-used Mac moves by more than a small one, over a
# volume less full.
PROFILES = {"16G": (0.40, 2 * GiB)}
DEFAULT_PROFILE = (0.60, 256 * MiB)
KINDS = ("shrink", "grow-back", "fresh-grow")
# The kinds each side times right after copying the original disk afresh.
FOLLOW_A_COPY = ("shrink", "fresh-grow")
# The limit's two ways of copying: direct, and buffered with one flush at
# the end. Both end with their output on the disk, as a move does; dd joins
# the flags of repeated operands, so the durable copy adds its own flush.
DIRECT_DD = ["bs=4M", "iflag=skip_bytes,count_bytes,direct", "oflag=seek_bytes,direct",
             "conv=notrunc"]
BUFFERED_DD = ["bs=4M", "iflag=skip_bytes,count_bytes", "oflag=seek_bytes", "conv=notrunc"]


def run(args, **kw):
    return subprocess.run(args, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


def out(args):
    return run(args).stdout.decode()


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def flush(path):
    """Makes what was written to a file durable (fdatasync)."""
    fd = os.open(path, os.O_RDONLY)
    try:
        os.fdatasync(fd)
    finally:
        os.close(fd)


def drop_cached(path):
    """Drops one file's pages from the page cache, written back first."""
    fd = os.open(path, os.O_RDONLY)
    try:
        os.fsync(fd)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    finally:
        os.close(fd)


def partition(image, number):
    """(first sector, sector count) of a GPT entry."""
    first = last = None
    for line in out(["sgdisk", "-i", str(number), image]).splitlines():
        if line.startswith("First sector:"):
            first = int(line.split()[2])
        elif line.startswith("Last sector:"):
            last = int(line.split()[2])
    return first, last - first + 1


def fs_number(image, start, key):
    for line in out(["fsstat", "-o", str(start), image]).splitlines():
        if line.startswith(key):
            return int(line.split(":")[1].split()[0])
    raise RuntimeError("fsstat names no %s" % key)


def ntfs_bitmap(image, start):
    """The NTFS volume's $Bitmap (MFT record 6) as one number (cluster c is
    bit c), its cluster count and its cluster size."""
    bitmap = int.from_bytes(run(["icat", "-o", str(start), image, "6"]).stdout, "little")
    for line in out(["fsstat", "-o", str(start), image]).splitlines():
        if line.startswith("Total Cluster Range:"):
            clusters = int(line.split("-")[-1]) + 1
            break
    else:
        raise RuntimeError("fsstat names no cluster range")
    return bitmap & ((1 << clusters) - 1), clusters, fs_number(image, start, "Cluster Size")


def ntfs_used_bytes(image, start):
    """Clusters in use in the NTFS volume's $Bitmap."""
    bitmap, _, cluster = ntfs_bitmap(image, start)
    return bitmap.bit_count() * cluster


def ntfs_cut_off_bytes(image, start, shift):
    """Bytes in use in the last `shift` bytes of the NTFS volume: what a
    shrink followed by a move writes twice."""
    bitmap, n, cluster = ntfs_bitmap(image, start)
    return (bitmap >> (n - min(n, -(-shift // cluster)))).bit_count() * cluster


def ntfs_staying_bytes(image, start, shift):
    """Bytes in use in the part a fresh grow cuts off that lie over a free
    cluster one shift lower: named anew where they lie, never written."""
    bitmap, n, cluster = ntfs_bitmap(image, start)
    s = min(n // 2, -(-shift // cluster))
    mask = (1 << s) - 1
    tail, below = (bitmap >> (n - s)) & mask, (bitmap >> (n - 2 * s)) & mask
    return (tail & ~below).bit_count() * cluster


def ntfs_used_runs(image, start):
    """The NTFS volume's runs of clusters in use, as (byte offset in the
    disk, length), in order."""
    bitmap, n, cluster = ntfs_bitmap(image, start)
    bits = bin(bitmap)[2:][::-1]
    base = start * 512
    return [(base + m.start() * cluster, (m.end() - m.start()) * cluster)
            for m in re.finditer("1+", bits)]


def ntfs_free_runs(image, start, least):
    """The NTFS volume's free runs of at least `least` bytes, as (byte
    offset in the disk, length)."""
    bitmap, n, cluster = ntfs_bitmap(image, start)
    bits = bin(bitmap)[2:][::-1].ljust(n, "0")
    base = start * 512
    return [(base + m.start() * cluster, (m.end() - m.start()) * cluster)
            for m in re.finditer("0+", bits) if (m.end() - m.start()) * cluster >= least]


def hfs_free_runs(image, start, least):
    """The HFS+ volume's free runs of at least `least` bytes, as (byte
    offset in the disk, length)."""
    block = fs_number(image, start, "Allocation Block Size")
    blocks = None
    for line in out(["fsstat", "-o", str(start), image]).splitlines():
        if line.startswith("Block Range:"):
            blocks = int(line.split("-")[-1]) + 1
    bits = "".join(format(x, "08b") for x in run(["icat", "-o", str(start), image, "6"]).stdout)
    base = start * 512
    return [(base + m.start() * block, (m.end() - m.start()) * block)
            for m in re.finditer("0+", bits[:blocks]) if (m.end() - m.start()) * block >= least]


def punch_free_space(image, mac_first, win_first):
    """Makes the free runs of both volumes holes of the disk file, so that
    its copies hold only the data: the fill leaves the bytes of deleted
    files in the NTFS volume's free clusters, and neither a move nor the
    limit reads them."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.fallocate.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_longlong, ctypes.c_longlong]
    punch_hole_keep_size = 0x02 | 0x01
    runs = hfs_free_runs(image, mac_first, MiB) + ntfs_free_runs(image, win_first, MiB)
    fd = os.open(image, os.O_RDWR)
    try:
        for at, length in runs:
            if libc.fallocate(fd, punch_hole_keep_size, at, length) != 0:
                raise OSError(ctypes.get_errno(), "fallocate")
        os.fsync(fd)
    finally:
        os.close(fd)


def hfs_used_beyond(image, start, keep_bytes):
    """Bytes of the HFS+ blocks in use at or beyond keep_bytes (allocation
    file, CNID 6; the first block is the most significant bit)."""
    block = fs_number(image, start, "Allocation Block Size")
    bitmap = run(["icat", "-o", str(start), image, "6"]).stdout
    total = len(bitmap) * 8
    first = -(-keep_bytes // block)
    if first >= total:
        return 0
    value = int.from_bytes(bitmap, "big")
    return (value & ((1 << (total - first)) - 1)).bit_count() * block


class Filler:
    """Fills a mounted NTFS volume as years of use would (see the top)."""

    def __init__(self, mount, seed, used=0.60):
        self.mount = mount
        # Written to 28 % above `used` (at most 88 %), deleted down to 12 %
        # below it, large files written into the holes up to it.
        self.high, self.low, self.used = min(0.88, used + 0.28), used - 0.12, used
        self.rng = random.Random(seed)
        self.source = os.urandom(128 * MiB)
        self.files = {}  # relative path -> (size, sha256)
        self.serial = 0

    def used_fraction(self):
        st = os.statvfs(self.mount)
        return 1 - st.f_bfree / st.f_blocks

    def size(self, big):
        r = self.rng.random()
        if big or r < 0.2:
            lo, hi = 24 * MiB, 96 * MiB
        elif r < 0.5:
            lo, hi = MiB, 16 * MiB
        else:
            lo, hi = 64 << 10, MiB
        return self.rng.randrange(lo, hi + 1) // 4096 * 4096

    def write(self, big):
        size = self.size(big)
        self.serial += 1
        rel = "data/d%02d/f%05d.bin" % (self.serial % 40, self.serial)
        path = os.path.join(self.mount, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        at = self.rng.randrange(0, len(self.source) - size + 1) // 4096 * 4096
        piece = memoryview(self.source)[at:at + size]
        try:
            with open(path, "wb") as f:
                f.write(piece)
        except OSError:
            os.unlink(path)
            return False
        self.files[rel] = (size, hashlib.sha256(piece).hexdigest())
        return True

    def fill(self):
        while self.used_fraction() < self.high:
            if not self.write(False):
                break
        names = sorted(self.files)
        self.rng.shuffle(names)
        for rel in names:
            if self.used_fraction() <= self.low:
                break
            os.unlink(os.path.join(self.mount, rel))
            del self.files[rel]
        while self.used_fraction() < self.used:
            if not self.write(True):
                break


def make_disk(args, size, image):
    """The Mac-layout disk of that size, filled, and its manifest: a kept
    disk is used where it lies (only read), so that a run holds no more
    than it and one copy."""
    keep = os.path.join(args.keep, "disk-%s" % size) if args.keep else None
    manifest = os.path.join(os.path.dirname(image), "manifest.sha256")
    if keep and os.path.exists(os.path.join(keep, "disk.img")):
        return os.path.join(keep, "disk.img"), os.path.join(keep, "manifest.sha256")
    run([os.path.join(args.source, "tools/fixtures/make_fixture.sh"), "--mac-layout",
         "--tool", os.path.join(args.build, "tools/fixtures/vantryx-mkfixture"),
         "--fsck", os.path.join(args.build, "engine/vantryx-fsck-hfs"), image, size])
    first, sectors = partition(image, 3)
    loop = out(["losetup", "-f", "--show", "-o", str(first * 512), "--sizelimit",
                str(sectors * 512), image]).strip()
    mount = tempfile.mkdtemp(dir=os.path.dirname(image))
    try:
        run(["ntfs-3g", "-o", "big_writes", loop, mount])
        try:
            filler = Filler(mount, seed=size, used=PROFILES.get(size, DEFAULT_PROFILE)[0])
            filler.fill()
        finally:
            run(["umount", mount])
    finally:
        subprocess.run(["losetup", "-d", loop])
        os.rmdir(mount)
    punch_free_space(image, partition(image, 2)[0], first)
    with open(manifest, "a") as f:
        for rel, (_, digest) in sorted(filler.files.items()):
            f.write("%s  windows/%s\n" % (digest, rel))
    if keep:
        os.makedirs(keep, exist_ok=True)
        os.rename(image, os.path.join(keep, "disk.img"))
        shutil.move(manifest, os.path.join(keep, "manifest.sha256"))
        return os.path.join(keep, "disk.img"), os.path.join(keep, "manifest.sha256")
    return image, manifest


def peak_rss(pid, result, stop):
    """Follows a process's VmHWM (KiB) until stop is set: a zombie has no
    memory to report, and the rusage of wait4 counts its children too."""
    while not stop.is_set():
        try:
            with open("/proc/%d/status" % pid) as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        result[0] = max(result[0], int(line.split()[1]))
        except OSError:
            return
        stop.wait(0.02)


def measure(argv, env, cwd):
    """Runs a program: its seconds, /proc/PID/io and largest RSS (KiB)."""
    t = time.monotonic()
    p = subprocess.Popen(argv, env=env, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    rss, stop = [0], threading.Event()
    watcher = threading.Thread(target=peak_rss, args=(p.pid, rss, stop))
    watcher.start()
    text = p.stdout.read()
    # Its I/O counters stay readable until it is reaped.
    os.waitid(os.P_PID, p.pid, os.WEXITED | os.WNOWAIT)
    seconds = time.monotonic() - t
    stop.set()
    watcher.join()
    io = {}
    with open("/proc/%d/io" % p.pid) as f:
        for line in f:
            k, v = line.split(":")
            io[k] = int(v)
    _, status, _ = os.wait4(p.pid, 0)
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode:
        sys.stdout.write(text.decode(errors="replace"))
        raise RuntimeError("%s failed (%d)" % (" ".join(argv), p.returncode))
    return seconds, io, rss[0]


class Bench:
    def __init__(self, args):
        self.args = args
        self.samples = []  # (size, kind, side, round, seconds, extra)
        self.sides = {"ours": self.cli_of(args.ours or args.build)}
        if args.other:
            self.sides["other"] = self.cli_of(args.other)

    @staticmethod
    def cli_of(tree):
        tree = os.path.abspath(tree)
        built = os.path.join(tree, "tools/vantryx-cli")
        if os.path.exists(built):
            return built, {}
        return os.path.join(tree, "vantryx-cli"), {"LD_LIBRARY_PATH": tree}

    def note(self, sample):
        """Keeps a sample and prints it, so that a cut run leaves its figures."""
        self.samples.append(sample)
        size, kind, side, rnd, seconds, extra = sample
        print("  sample %s %s %s round %d: %.2f s %s" % (
            size, kind, side, rnd, seconds,
            " ".join("%s=%s" % (k, extra[k]) for k in sorted(extra) if k in (
                "buffered", "direct", "rchar", "wchar", "read_bytes", "write_bytes", "rss"))),
            flush=True)

    def redistribute(self, side, image, mac_bytes):
        cli, extra = self.sides[side]
        env = dict(os.environ, VANTRYX_DISKS=image, **extra)
        logs = os.path.join(self.work, "logs")
        os.makedirs(logs, exist_ok=True)
        drop_cached(image)
        seconds, io, rss = measure(
            [cli, "--yes", "--logs", logs + "/", "redistribute", "0", str(mac_bytes)], env, logs)
        # Its output on the disk, as the limit's is: whatever it left
        # unflushed is flushed inside its time.
        t = time.monotonic()
        flush(image)
        return seconds + time.monotonic() - t, io, rss

    @staticmethod
    def pieces(runs, needed):
        """The used runs cut to needed bytes: the NTFS volume's runs in
        order, and past the last of them as many bytes as a shrink moves
        besides (the HFS+ data beyond the new end) right after it."""
        left, out_ = needed, []
        for at, length in runs:
            if left == 0:
                break
            out_.append((at, min(length, left)))
            left -= out_[-1][1]
        if left:
            at, length = out_[-1]
            out_.append((at + length, left))
        return out_

    def limit(self, image, pieces, shift):
        """The faster of a direct and a buffered copy of the pieces inside
        the disk, each to shift lower, where a shrink moves them; the time
        ends with the disk flushed."""
        times = []
        for way in (DIRECT_DD, BUFFERED_DD):
            drop_cached(image)
            t = time.monotonic()
            for at, length in pieces:
                run(self.dd(image, at, at - shift, length) + way)
            flush(image)
            times.append(time.monotonic() - t)
        return min(times), times

    @staticmethod
    def dd(image, source, target, count):
        """dd of count bytes of the image from byte source to byte target."""
        return ["dd", "if=" + image, "of=" + image, "skip=%d" % source, "seek=%d" % target,
                "count=%d" % count, "status=none"]

    def durable_copy(self, image, pieces, shift):
        """The direct copy of limit(), flushed (conv=fdatasync) every shift
        bytes, before the next piece overwrites the sources of those."""
        drop_cached(image)
        t = time.monotonic()
        unflushed = 0
        for at, length in pieces:
            unflushed += length
            way = DIRECT_DD + ["conv=fdatasync"] if unflushed >= shift else DIRECT_DD
            run(self.dd(image, at, at - shift, length) + way)
            if unflushed >= shift:
                unflushed = 0
        flush(image)
        return time.monotonic() - t

    def size_section(self, size):
        a = self.args
        print("== %s disk" % size, flush=True)
        t = time.monotonic()
        original, manifest = make_disk(a, size, os.path.join(self.work, "original.img"))
        print("  made and filled in %.0f s" % (time.monotonic() - t), flush=True)
        mac_first, mac_sectors = partition(original, 2)
        win_first, _ = partition(original, 3)
        mac = mac_sectors * 512
        shift = min(PROFILES.get(size, DEFAULT_PROFILE)[1], mac // 4 // MiB * MiB)
        ntfs = ntfs_used_bytes(original, win_first)
        hfs = hfs_used_beyond(original, mac_first, mac - shift)
        stays = ntfs_staying_bytes(original, win_first, shift)
        needed = {"shrink": ntfs + hfs, "grow-back": ntfs, "fresh-grow": ntfs - stays}
        print("  shift %d MiB; NTFS in use %.1f MiB, HFS+ beyond the shrunk end %.1f MiB"
              % (shift // MiB, ntfs / MiB, hfs / MiB), flush=True)
        print("  the part a fresh grow cuts off holds %.1f MiB of NTFS data, %.1f MiB of it"
              " over a free cluster one shift lower" % (
                  ntfs_cut_off_bytes(original, win_first, shift) / MiB, stays / MiB), flush=True)
        image = os.path.join(self.work, "disk.img")
        runs = ntfs_used_runs(original, win_first)
        print("  the limit copies the bytes needed inside a copy of the disk: the NTFS volume's"
              " %d runs in use, each to %d MiB lower" % (len(runs), shift // MiB), flush=True)
        sides = list(self.sides) + ["limit"]
        bytes_needed = {kind: needed[kind] // MiB * MiB for kind in KINDS}
        for rnd in range(1, a.rounds + 1):
            order = sides if rnd % 2 else sides[::-1]
            for side in order:
                if side == "limit":
                    for i, kind in enumerate(KINDS):
                        # The same place as the sides' timings: their shrink
                        # and fresh grow start right after a copy of the
                        # whole disk, and on a virtual disk the storage is
                        # still busy with it well after its flush.
                        if kind in FOLLOW_A_COPY or i == 0:
                            run(["cp", "--sparse=always", original, image])
                            drop_cached(image)
                        pieces = self.pieces(runs, bytes_needed[kind])
                        best, both = self.limit(image, pieces, shift)
                        self.note((size, kind, "limit", rnd, best,
                                   {"direct": "%.2f" % both[0], "buffered": "%.2f" % both[1]}))
                        if a.durable:
                            self.note((size, kind, "durable", rnd,
                                       self.durable_copy(image, pieces, shift), {}))
                    continue
                run(["cp", "--sparse=always", original, image])
                for kind, target in (("shrink", mac - shift), ("grow-back", mac)):
                    s, io, rss = self.redistribute(side, image, target)
                    self.note((size, kind, side, rnd, s, dict(io, rss=rss)))
                if rnd == a.rounds and side == "ours":
                    self.verify(image, manifest, "after a shrink and a grow back")
                run(["cp", "--sparse=always", original, image])
                s, io, rss = self.redistribute(side, image, mac + shift)
                self.note((size, "fresh-grow", side, rnd, s, dict(io, rss=rss)))
                if rnd == a.rounds and side == "ours":
                    self.verify(image, manifest, "after a fresh grow")
            print("  round %d done (load %s)" % (rnd, load()), flush=True)
        self.report(size, needed)
        for f in (original, image):
            if not a.keep or not f.startswith(os.path.abspath(a.keep)):
                os.unlink(f)

    def verify(self, image, manifest, when):
        text = out(["sgdisk", "-v", image])
        if "No problems found" not in text:
            raise RuntimeError("sgdisk finds problems %s:\n%s" % (when, text))
        r = subprocess.run([sys.executable, os.path.join(self.args.source, "tools/fixtures/verify_fixture.py"),
                            "--fsck", os.path.join(self.args.build, "engine/vantryx-fsck-hfs"),
                            "--resized", "--volumes", "mac,windows", image, manifest],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if r.returncode:
            sys.stdout.write(r.stdout.decode(errors="replace"))
            raise RuntimeError("the disk is not sound %s" % when)
        print("  disk sound %s" % when, flush=True)

    def report(self, size, needed):
        print("  %-10s %-7s %8s %8s %8s %8s %8s %9s %9s %9s %9s %9s %7s %7s" % (
            "kind", "side", "min s", "median s", "min rat", "med rat", "durable", "needed", "rchar", "wchar",
            "read_b", "write_b", "wr/need", "RSS MB"))
        for kind in KINDS:
            rows = [s for s in self.samples if s[0] == size and s[1] == kind]
            refs = ["limit", "durable"] if self.args.durable else ["limit"]
            for side in list(self.sides) + refs:
                mine = [s for s in rows if s[2] == side]
                secs = [s[4] for s in mine]
                ratios = ["-"] * 3
                cols = ["-"] * 6
                if side not in ("limit", "durable"):
                    for i, ref in enumerate(refs):
                        per_round = {s[3]: s[4] for s in rows if s[2] == ref}
                        r = [s[4] / per_round[s[3]] for s in mine]
                        if ref == "limit":
                            ratios[0] = "%.2f" % min(r)
                            ratios[1] = "%.2f" % statistics.median(r)
                        else:
                            ratios[2] = "%.2f" % statistics.median(r)
                    last = mine[-1][5]
                    cols = ["%.0f" % (last[k] / MiB) for k in ("rchar", "wchar", "read_bytes", "write_bytes")]
                    cols.append("%.3f" % (last["write_bytes"] / needed[kind]))
                    cols.append("%.1f" % (max(s[5]["rss"] for s in mine) / 1024))
                print("  %-10s %-7s %8.2f %8.2f %8s %8s %8s %9.0f %9s %9s %9s %9s %7s %7s" % (
                    kind, side, min(secs), statistics.median(secs), *ratios,
                    needed[kind] / MiB, *cols))
        print("  (sizes in MiB; min rat, med rat: the least and the median of the per-round ratios"
              " to the limit; durable: the median of those to the durable copy; the byte counts"
              " are those of the last round)", flush=True)

    def main(self):
        a = self.args
        self.work = tempfile.mkdtemp(prefix="benchredist.", dir=a.work)
        try:
            print("Vantry X redistribution benchmark, %s, %d cores, load %s" % (
                time.strftime("%Y-%m-%dT%H:%MZ", time.gmtime()), os.cpu_count(), load()))
            print("rounds %d; sides %s" % (a.rounds, ", ".join(self.sides)), flush=True)
            for size in a.sizes:
                self.size_section(size)
            print("load at the end: %s" % load())
        finally:
            shutil.rmtree(self.work, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("build")
    ap.add_argument("--sizes", nargs="+", default=["1G", "4G", "16G"])
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--ours", help="a folder with the vantryx-cli and libraries to time instead of BUILD_DIR's")
    ap.add_argument("--other")
    ap.add_argument("--durable", action="store_true",
                    help="time the durable copy (the limit's direct copy flushed every shift) too")
    ap.add_argument("--work", default=os.environ.get("TMPDIR", "/var/tmp"))
    ap.add_argument("--keep")
    ap.add_argument("--source", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    a = ap.parse_args()
    if a.rounds < 3:
        ap.error("at least 3 rounds")
    a.build = os.path.abspath(a.build)
    a.keep = os.path.abspath(a.keep) if a.keep else None
    for tool in ("sgdisk", "icat", "fsstat", "ntfs-3g", "losetup", "dd"):
        if not shutil.which(tool):
            ap.error("missing tool: %s" % tool)
    Bench(a).main()


if __name__ == "__main__":
    main()
