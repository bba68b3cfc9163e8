#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Cuts the command-line redistribution at its writes and judges the disk
that is left, as a user would meet it, with outside tools only.

    crash_redistribute.py --build BUILD --work DIR --layout mac|mib
                          [--apple-boot MIB] [--dense-tail MIB]
                          --direction shrink|grow
                          --mode kill|eio|eio-forever|enospc|enospc-forever|
                                 flush-eio|flush-lost
                          --points all|sample|ends|every:K|N[,N...]
                          [--then N] [--failure-exits] [--size SIZE] [--by MIB]

The demo disk is made by tools/fixtures/make_fixture.sh (--layout mac: the
EFI system partition at sector 40 and Windows up to the last usable
sector; mib: every partition on a 1 MiB boundary; --dense-tail puts that
many MiB of data right below the file at the end of the Windows volume,
so that a grow of the Mac side must write the data it cuts off Windows to
new places). A reference run of
`vantryx-cli --yes redistribute 0 SIZE`, its writes counted by the
preloaded shim (crashshim), gives the number of writes W and the asked
layout (the Mac partition 24 MiB smaller or 16 MiB larger, or --by MIB;
--size gives the disk another size). Then for each chosen point N a
fresh copy of the disk is given to the same command, which the shim kills right after its N-th write to the
disk (--mode kill) or whose N-th write fails once or from then on (eio,
enospc, and their -forever forms); or, with the flush modes, whose N-th
flush of the disk fails with EIO (the points are then the flushes the
reference run counts): once, every write kept (flush-eio), or with the
writes since the last flush that succeeded lost, as Linux loses them
(flush-lost). After it, as a user would:
`vantryx-cli --yes scan`, and the same redistribution again only when
the scan says to run it again. The disk must then pass:

- the partition table equal to the old layout or to the asked one, entry
  by entry (first and last sector, type, name), and `sgdisk -v`;
- the sectors from 34 to the first partition (the restart record's area)
  as they were before the run;
- the fixture's verifier: the hybrid MBR against the GPT, every file of
  the manifest read back by sleuthkit (and ntfscat), ntfsfix -n, the HFS+
  bitmap against sleuthkit, our HFS+ checker, fsck.fat;
- `ntfsresize -c` on a copy of the Windows partition, and GRUB's HFS+ and
  NTFS readers listing the volumes (when grub-fstest is there);
- a last scan that offers the disk with no repair flag and nothing
  pending.
A failing write must also end the command with a non-zero status and a
text (never "<error>"), or, without --failure-exits, with 0 when the
command took care of it and the asked layout stands. A failing flush must
always end it with a non-zero status and a text: the writes it stood for
may be lost, so nothing may say the move was done.

With --then N, N more redistributions follow on the judged disk, as a
user moves the boundary again later: each to the other of the two
layouts, each must succeed and leave exactly that layout, judged the same
way (a cut that left the disk so that no later move is allowed fails).

"sample" takes a few points spread over the run (for CI); "all" every
write; "ends" the first two and the last two (the restart record's first
writes, and putting sector 0 back and clearing the record's area);
"every:K" every K-th write from the first, and the last. Exit 0 when every
point passes; else each failure is listed.
"""
import argparse
import concurrent.futures
import os
import re
import threading
import shutil
import subprocess
import sys

# The fixture tools' reader of an image's data extents.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
from verdicts import data_extents  # noqa: E402

ENV = dict(os.environ, LC_ALL="C.UTF-8")
MIB = 1 << 20


def run(args, env=None, cwd=None, timeout=600):
    p = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env or ENV,
                       cwd=cwd, timeout=timeout)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


def table(image):
    """{number: (first, last, type, name)} of the GPT, as sgdisk reads it."""
    rc, out, _ = run(["sgdisk", "-p", image])
    parts = {}
    for line in out.splitlines():
        m = re.match(r"\s+(\d+)\s+(\d+)\s+(\d+)\s+\S+ \S+\s+([0-9A-F]{4})\s+(.*)$", line)
        if m:
            parts[int(m.group(1))] = (int(m.group(2)), int(m.group(3)), m.group(4),
                                      m.group(5).strip())
    return parts


def mac_sectors(parts):
    """The size of the Mac partition (type AF00) in sectors, or None."""
    for first, last, kind, _ in parts.values():
        if kind == "AF00":
            return last - first + 1
    return None


def describe(parts):
    return ", ".join("%d:%d-%d %s '%s'" % ((n,) + parts[n]) for n in sorted(parts))


class Harness:
    def __init__(self, a):
        self.a = a
        self.build = os.path.abspath(a.build)
        self.source = os.path.abspath(a.source)
        self.work = os.path.abspath(a.work)
        os.makedirs(self.work, exist_ok=True)
        self.cli = os.path.join(self.build, "tools/vantryx-cli")
        self.shim = os.path.join(self.build, "tools/crashtest/libvx_crashshim.so")
        self.fsck = os.path.join(self.build, "engine/vantryx-fsck-hfs")
        self.libraries = None
        if a.snapshot:
            self.take_snapshot()
        # The flush modes cut at the disk's flushes, the others at its writes.
        self.flushes = a.mode.startswith("flush-")
        self.failures = []
        self.failed_points = set()
        self.lock = threading.Lock()

    def take_snapshot(self):
        """The programs and libraries under test copied aside, so that the
        build tree may change while a long run goes on; the libraries are
        found through LD_LIBRARY_PATH, which the programs' run path yields
        to, and the engine's HFS+ checker beside them."""
        folder = os.path.join(self.work, "bin")
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        for rel in ("tools/vantryx-cli", "tools/crashtest/libvx_crashshim.so",
                    "engine/vantryx-fsck-hfs", "engine/libjrv.so", "mirel/libmirel.so",
                    "compat/omvl/libomvl.so", "polder/libpolder.so", "unitext/libunitext.so",
                    "obr/libobr.so"):
            shutil.copy2(os.path.join(self.build, rel), folder)
        self.cli = os.path.join(folder, "vantryx-cli")
        self.shim = os.path.join(folder, "libvx_crashshim.so")
        self.fsck = os.path.join(folder, "vantryx-fsck-hfs")
        self.libraries = folder

    # -- the disk --------------------------------------------------------
    def base(self):
        """The untouched demo disk of the layout, in the work folder. With
        --cache it comes from make_fixture.sh's cache, shared with every
        other run and test of the build that asks for the same layout."""
        name = "base-%s-%s-%s%s" % (self.a.layout, self.a.apple_boot, self.a.dense_tail,
                                    "-" + self.a.size if self.a.size else "")
        folder = os.path.join(self.work, name)
        image = os.path.join(folder, "disk.img")
        self.manifest = os.path.join(folder, "manifest.sha256")
        if os.path.exists(image) and os.path.exists(self.manifest):
            return image
        os.makedirs(folder, exist_ok=True)
        args = [os.path.join(self.source, "tools/fixtures/make_fixture.sh"),
                "--tool", os.path.join(self.build, "tools/fixtures/vantryx-mkfixture"),
                "--fsck", self.fsck]
        if self.a.cache:
            args += ["--cache", self.a.cache]
        if self.a.layout == "mac":
            args.append("--mac-layout")
        if self.a.apple_boot:
            args += ["--apple-boot", str(self.a.apple_boot)]
        if self.a.dense_tail:
            args += ["--dense-ntfs-tail", str(self.a.dense_tail)]
        # With an Apple Boot partition the Windows volume of a 192 MiB disk
        # is too small for the fixture's file near its end.
        size = self.a.size or ("256M" if self.a.apple_boot else "192M")
        rc, out, err = run(args + [image + ".new", size], env=dict(ENV, TMPDIR=folder))
        if rc:
            sys.exit("make_fixture failed:\n" + out + err)
        os.rename(image + ".new", image)
        return image

    def copy(self, src, dst):
        rc, out, err = run(["cp", "--sparse=always", "--reflink=auto", src, dst])
        if rc:
            sys.exit("cp: " + err)

    # -- the command -----------------------------------------------------
    def cli_run(self, image, args, shim=None, folder=None):
        """vantryx-cli over the one disk; with shim=(mode, at, report) the
        shim watches its writes to the disk."""
        env = dict(ENV, VANTRYX_DISKS=image, XDG_STATE_HOME=folder, HOME=folder)
        if self.libraries:
            env["LD_LIBRARY_PATH"] = self.libraries
        if shim:
            mode, at, report = shim
            env.update(LD_PRELOAD=self.shim, VX_CRASH_FILE=image, VX_CRASH_MODE=mode,
                       VX_CRASH_AT=str(at), VX_CRASH_REPORT=report)
        p = subprocess.run([self.cli, "--logs", folder] + args, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, env=env, cwd=folder, timeout=900)
        return (p.returncode, p.stdout.decode("utf-8", "replace"),
                p.stderr.decode("utf-8", "replace"))

    def asked_size(self, image, folder):
        rc, out, err = self.cli_run(image, ["scan"], folder=folder)
        m = re.search(r"Mac: .*?\((\d+) bytes\)\n\s+may be .*?\((\d+) bytes\) to .*?\((\d+) bytes\)", out)
        if rc or not m:
            sys.exit("the first scan offers no disk:\n" + out + err)
        size, low, high = (int(x) for x in m.groups())
        by = self.a.by * MIB if self.a.by else (24 * MIB if self.a.direction == "shrink" else 16 * MIB)
        want = size - by if self.a.direction == "shrink" else size + by
        if not low <= want <= high:
            sys.exit("the asked size %d lies outside %d..%d" % (want, low, high))
        self.old_size = size
        return want

    # -- judging ---------------------------------------------------------
    def judge(self, point, image, folder, old, new, failures, layout_fault=None):
        """layout_fault(now) says what is wrong with the table, or None; by
        default it must be the old layout or the asked one."""
        def fail(point, text):
            failures.append("point %s: %s" % (point, text))

        now = table(image)
        if layout_fault:
            fault = layout_fault(now)
            if fault:
                fail(point, fault)
        elif now != old and now != new:
            fail(point, "the layout is neither the old nor the asked one:\n    now %s\n"
                      "    old %s\n    new %s" % (describe(now), describe(old), describe(new)))
        # The sectors between the GPT's entries and the first partition hold
        # the restart record's area while an operation stands: once none
        # does, they must hold what they held before (a record's leftovers
        # there are no one's data, yet no outside tool knows them).
        first = min(p[0] for p in old.values())
        with open(image, "rb") as now_disk, open(self.base_image, "rb") as before:
            now_disk.seek(34 * 512)
            before.seek(34 * 512)
            if now_disk.read((first - 34) * 512) != before.read((first - 34) * 512):
                fail(point, "sectors 34 to %d differ from the disk's before the run "
                            "(the restart record's area)" % (first - 1))
        rc, out, err = run(["sgdisk", "-v", image])
        if "No problems found" not in out:
            fail(point, "sgdisk -v: " + (out + err).strip().replace("\n", " | "))
        # With --cache the verifier's sound verdicts on volumes are kept
        # beside the disks: a volume no cut reached is not read again.
        verdicts = ["--verdicts", os.path.join(self.a.cache, "verdicts")] if self.a.cache else []
        rc, out, err = run([sys.executable,
                            os.path.join(self.source, "tools/fixtures/verify_fixture.py"),
                            "--fsck", self.fsck, "--resized"] + verdicts + [image, self.manifest])
        if rc:
            fail(point, "verify_fixture:\n    " + "\n    ".join(
                l for l in (out + err).splitlines() if l.startswith("FAIL") or "rror" in l))
        windows = [n for n, p in now.items() if p[2] == "0700"]
        if windows:
            first, last = now[windows[0]][:2]
            part = os.path.join(folder, "windows.part")
            # Holes where the partition holds zeros: the disk is mostly empty,
            # so only its data extents are read, and a chunk is compared with
            # zeros rather than its zero bytes counted.
            zeros = bytes(4 * MIB)
            start, end = first * 512, (last + 1) * 512
            with open(image, "rb") as src, open(part, "wb") as dst:
                size = os.fstat(src.fileno()).st_size
                for at, stop in data_extents(src.fileno(), start, min(end, size)):
                    src.seek(at)
                    while at < stop:
                        data = src.read(min(stop - at, 4 * MIB))
                        if not data:
                            break
                        if data != zeros[:len(data)]:
                            dst.seek(at - start)
                            dst.write(data)
                        at += len(data)
                dst.truncate(end - start)
            rc, out, err = run(["ntfsresize", "-c", "-f", part])
            if rc:
                fail(point, "ntfsresize -c: " + (out + err).strip().replace("\n", " | "))
            # --info reads the volume to its last sector as well.
            rc, out, err = run(["ntfsresize", "--info", "-f", part])
            if rc:
                fail(point, "ntfsresize --info: " + (out + err).strip().replace("\n", " | "))
            os.unlink(part)
        if shutil.which("grub-fstest"):
            for n, p in sorted(now.items()):
                if p[2] not in ("AF00", "0700"):
                    continue
                rc, out, err = run(["grub-fstest", image, "ls", "(loop0,gpt%d)/" % n])
                if rc or "error" in (out + err).lower():
                    fail(point, "grub-fstest ls gpt%d: %s" % (n, (out + err).strip()))
        rc, out, err = self.cli_run(image, ["scan"], folder=folder)
        if "1 of 1 disk offered" not in out or "waiting" in out:
            fail(point, "the last scan does not offer the disk as sound:\n" + out)

    # -- one point ---------------------------------------------------------
    def point(self, n, base, size, old, new):
        folder = os.path.join(self.work, "point-%s" % n)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        image = os.path.join(folder, "disk.img")
        self.copy(base, image)
        report = os.path.join(folder, "flushes" if self.flushes else "writes")
        redistribute = ["--yes", "redistribute", "0", str(size)]
        rc, out, err = self.cli_run(image, redistribute, shim=(self.a.mode, n, report),
                                    folder=folder)
        log = "(exit %d)\n%s\n%s" % (rc, out, err)
        mine_early = []
        if self.a.mode == "kill":
            if rc != -9:
                mine_early.append("point %s: " % n + "the command was not killed (exit %d):\n%s" % (rc, log))
        elif rc == 0 and self.flushes:
            mine_early.append("point %s: a flush failed and the command ended with 0:\n%s"
                              % (n, log))
        elif rc == 0 and self.a.failure_exits:
            mine_early.append("point %s: a write failed and the command ended with 0:\n%s"
                              % (n, log))
        elif rc == 0:
            # A write that failed and was taken care of: the layout is then
            # the asked one (judged below).
            pass
        else:
            m = re.search(r"failed: 0x([0-9A-F]{8}) (.*)", err)
            if not m or not m.group(2).strip() or "<error>" in m.group(2):
                mine_early.append("point %s: " % n + "the failure has no text:\n" + log)
        rc, out, err = self.cli_run(image, ["--yes", "scan"], folder=folder)
        steps = "scan --yes:\n" + out
        if "again" in out:
            rc2, out2, err2 = self.cli_run(image, redistribute, folder=folder)
            steps += "\nrerun (exit %d):\n%s%s" % (rc2, out2, err2)
        mine = mine_early
        self.judge(n, image, folder, old, new, mine)
        if not mine:
            steps += self.then(n, image, folder, size, old, new, mine)
        if mine:
            mine[0] += "\n  after:\n" + log + "\n" + steps
            with self.lock:
                self.failures += mine
                self.failed_points.add(n)
                print("point %s: FAILED\n%s" % (n, "\n".join(mine)), flush=True)
        else:
            if not self.a.keep:
                shutil.rmtree(folder, ignore_errors=True)
            with self.lock:
                print("point %s: ok" % n, flush=True)

    def then(self, n, image, folder, size, old, new, mine):
        """The --then redistributions after a point: the Mac partition to the
        asked size when it has another, else back to its old size. Every
        partition after it lands on the disk's grid, so a move back need
        not give the old starts again: the Mac partition's size, the
        partitions before it and the partner's end are what must hold."""
        steps = ""
        for i in range(self.a.then):
            before = table(image)
            back = mac_sectors(before) == size // 512
            to = self.old_size if back else size
            rc, out, err = self.cli_run(image, ["--yes", "redistribute", "0", str(to)],
                                        folder=folder)
            steps += "\nredistribution %d after (exit %d):\n%s%s" % (i + 1, rc, out, err)
            label = "%s (redistribution %d after)" % (n, i + 1)
            if rc:
                mine.append("point %s: exit %d" % (label, rc))
                break

            def layout_fault(now, to=to, before=before):
                mac = [k for k, p in now.items() if p[2] == "AF00"]
                ends = [p[1] for p in now.values()]
                if (mac_sectors(now) != to // 512 or sorted(now) != sorted(before)
                        or max(ends) != max(p[1] for p in before.values())
                        or any(now[k] != before[k] for k in now if mac and k < mac[0])):
                    return ("the layout is not the one asked (the Mac partition %d sectors):"
                            "\n    now %s\n    before %s"
                            % (to // 512, describe(now), describe(before)))
                return None

            self.judge(label, image, folder, old, new, mine, layout_fault)
            if mine:
                break
        return steps

    def main(self):
        base = self.base()
        self.base_image = base
        ref = os.path.join(self.work, "reference")
        shutil.rmtree(ref, ignore_errors=True)
        os.makedirs(ref)
        image = os.path.join(ref, "disk.img")
        self.copy(base, image)
        size = self.asked_size(image, ref)
        report = os.path.join(ref, "flushes" if self.flushes else "writes")
        rc, out, err = self.cli_run(image, ["--yes", "redistribute", "0", str(size)],
                                    shim=("flush-count" if self.flushes else "count", 0, report),
                                    folder=ref)
        if rc:
            sys.exit("the reference run failed:\n" + out + err)
        with open(report) as f:
            writes = int(f.read())
        old, new = table(base), table(image)
        print("%d %s; old %s; asked %s" % (writes, "flushes" if self.flushes else "writes",
                                           describe(old), describe(new)), flush=True)
        if self.a.points == "all":
            points = list(range(1, writes + 1))
        elif self.a.points == "sample":
            points = sorted({1, writes // 3 + 1, (2 * writes) // 3 + 1, writes})
        elif self.a.points == "ends":
            points = sorted({1, min(2, writes), max(writes - 1, 1), writes})
        elif self.a.points.startswith("every:"):
            step = int(self.a.points[len("every:"):])
            points = sorted(set(range(1, writes + 1, step)) | {writes})
        else:
            points = [int(x) for x in self.a.points.split(",")]
        if self.a.jobs > 1:
            with concurrent.futures.ThreadPoolExecutor(max_workers=self.a.jobs) as pool:
                list(pool.map(lambda n: self.point(n, base, size, old, new), points))
        else:
            for n in points:
                self.point(n, base, size, old, new)
        for f in self.failures:
            print("FAIL " + f)
        # A point can fail several checks: the count is of points.
        print("%d of %d points failed" % (len(self.failed_points), len(points)))
        return 1 if self.failures else 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--source", default=os.path.join(os.path.dirname(__file__), "../.."))
    ap.add_argument("--work", required=True)
    ap.add_argument("--cache", help="make_fixture.sh's cache of disks, shared with other runs")
    ap.add_argument("--layout", choices=("mac", "mib"), required=True)
    ap.add_argument("--apple-boot", type=int, default=0)
    ap.add_argument("--dense-tail", type=int, default=0,
                    help="MiB of data right below the tail file at the end of the Windows volume")
    ap.add_argument("--direction", choices=("shrink", "grow"), required=True)
    ap.add_argument("--mode", default="kill",
                    choices=("kill", "eio", "eio-forever", "enospc", "enospc-forever",
                             "flush-eio", "flush-lost"))
    ap.add_argument("--by", type=int, default=0,
                    help="MiB the Mac partition shrinks or grows by (24 and 16 by default)")
    ap.add_argument("--size", help="the disk's size (make_fixture.sh's SIZE); by default "
                                   "192M, or 256M with an Apple Boot partition")
    ap.add_argument("--points", default="sample")
    ap.add_argument("--failure-exits", action="store_true",
                    help="a failed write must end the command with a non-zero status, even "
                         "when the command took care of it")
    ap.add_argument("--then", type=int, default=0,
                    help="redistributions that must succeed after each point")
    ap.add_argument("--jobs", type=int, default=1, help="points run at once")
    ap.add_argument("--keep", action="store_true",
                    help="keep the disk and the logs of points that pass too")
    ap.add_argument("--snapshot", action="store_true",
                    help="run copies of the programs, so that the build may change meanwhile")
    a = ap.parse_args()
    for tool in ("sgdisk", "fdisk", "ntfsresize", "ntfsfix", "fls", "fsstat", "cp"):
        if not shutil.which(tool):
            sys.exit("crash_redistribute: missing tool %s" % tool)
    sys.exit(Harness(a).main())


if __name__ == "__main__":
    main()
