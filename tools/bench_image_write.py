#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""The engine's conversion of a virtual drive (363) next to qemu-img convert.

Both directions for every container format: a raw disk into a new VHD,
VHDX, VMDK and VDI, and each of those (made by qemu-img, the same file for
both sides) back into a raw file. The source is a raw disk laid out as a
used one: a GPT, data in runs of 1 to 8 MiB over 60 % of it, zeros
between.

Each timing starts with the source dropped from the page cache (only the
benchmark's own files, never the machine's) and ends when the output is on
the disk: the side's program has exited and the output file is flushed
(fsync), for both sides alike. The sides run interleaved, A B in even
rounds and B A in odd ones (at least 3 rounds). Per format and direction
it prints each side's least and median seconds and the least and median
of the per-round ratios ours / qemu-img, against the limit (1.5x on the
median ratio); every output of the first round is judged by qemu-img check
(not for VHD, which it cannot check) and qemu-img compare against the raw
disk, and a raw output by cmp. Exits 1 when a judgement fails or a median
ratio is over the limit. Not part of `make test`; run it on a quiet
machine.

Usage: tools/bench_image_write.sh [BUILD_DIR] [--mib N] [--rounds N]
       [--work DIR] [--formats vhd,vhdx,vmdk,vdi]
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

LIMIT = 1.5
# Our name of each container type and qemu-img's name of the format.
FORMATS = {"vhd": "vpc", "vhdx": "vhdx", "vmdk": "vmdk", "vdi": "vdi"}
# A VHD keeps the disk's size exactly, as ours does, rather than qemu-img's
# rounding to a geometry.
OPTIONS = {"vpc": ["-o", "force_size=on"]}
MIB = 1 << 20


def make_source(path, mib, seed=363):
    """A raw disk with data in runs over 60 % of it and zeros between, and
    a GPT over it as a real disk has (sfdisk)."""
    rng = random.Random(seed)
    data = 0
    with open(path, "wb") as f:
        f.truncate(mib * MIB)
        pos = 0
        while pos < mib:
            length = min(rng.randint(1, 8), mib - pos)
            if rng.random() < 0.6:
                f.seek(pos * MIB)
                for _ in range(length):
                    f.write(rng.randbytes(MIB))
                data += length
            pos += length
    run(["sfdisk", "-q", "--no-reread", "--no-tell-kernel", path], "label: gpt\nstart=2048\n")
    flush_and_drop(path)
    return data


def flush_and_drop(path):
    """The file on the disk and out of the page cache."""
    fd = os.open(path, os.O_RDONLY)
    try:
        os.fsync(fd)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    finally:
        os.close(fd)


def run(cmd, stdin=None):
    out = subprocess.run(cmd, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         text=True)
    if out.returncode != 0:
        sys.exit("bench_image_write: %s failed (%d):\n%s" % (" ".join(cmd), out.returncode,
                                                             out.stdout))
    return out.stdout


def timed(cmd, source, output):
    """Seconds from the start of cmd until its output is flushed."""
    if os.path.exists(output):
        os.unlink(output)
    flush_and_drop(source)
    t0 = time.monotonic()
    run(cmd)
    fd = os.open(output, os.O_RDONLY)
    os.fsync(fd)
    os.close(fd)
    seconds = time.monotonic() - t0
    flush_and_drop(output)
    return seconds


def judge(output, qemu_format, raw):
    """The output read by qemu-img (or cmp, when raw) as the raw disk."""
    if qemu_format == "raw":
        run(["cmp", output, raw])
        return
    if qemu_format != "vpc":
        run(["qemu-img", "check", "-q", "-f", qemu_format, output])
    run(["qemu-img", "compare", "-q", "-f", qemu_format, "-F", "raw", output, raw])


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("build", nargs="?", default="build")
    ap.add_argument("--mib", type=int, default=1024)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--work", default=os.environ.get("TMPDIR", "/var/tmp"))
    ap.add_argument("--formats", default=",".join(FORMATS))
    args = ap.parse_args()
    if args.rounds < 3:
        sys.exit("bench_image_write: --rounds must be 3 or more")
    formats = args.formats.split(",")
    for f in formats:
        if f not in FORMATS:
            sys.exit("bench_image_write: unknown format %s" % f)
    for tool in ("qemu-img", "cmp", "sfdisk"):
        if not shutil.which(tool):
            sys.exit("bench_image_write: %s is missing" % tool)
    driver = os.path.join(os.path.abspath(args.build), "tools", "vantryx-bench-convert")

    work = tempfile.mkdtemp(prefix="benchimagewrite.", dir=args.work)
    try:
        raw = os.path.join(work, "disk.raw")
        data = make_source(raw, args.mib)
        engine = os.path.join(work, "engine")
        out = os.path.join(work, "out")
        # Each case: name, source, output, our command, qemu-img's command.
        cases = []
        for f in formats:
            q = FORMATS[f]
            container = os.path.join(work, "disk." + f)
            run(["qemu-img", "convert", "-O", q] + OPTIONS.get(q, []) + [raw, container])
            flush_and_drop(container)
            cases.append(("raw -> " + f, raw, q, [driver, engine, raw, out, f],
                          ["qemu-img", "convert", "-O", q] + OPTIONS.get(q, []) + [raw, out]))
            cases.append((f + " -> raw", container, "raw",
                          [driver, engine, container, out, "flat"],
                          ["qemu-img", "convert", "-f", q, "-O", "raw", container, out]))
        times = {c[0]: {"ours": [], "qemu-img": []} for c in cases}
        sizes = {}
        for r in range(args.rounds):
            for name, source, qfmt, ours, peer in cases:
                sides = [("ours", ours), ("qemu-img", peer)]
                if r % 2:
                    sides.reverse()
                for side, cmd in sides:
                    times[name][side].append(timed(cmd, source, out))
                    if r == 0:
                        judge(out, qfmt, raw)
                        sizes[(name, side)] = os.stat(out).st_blocks * 512
            print("round %d of %d done" % (r + 1, args.rounds), file=sys.stderr, flush=True)

        print("%d MiB raw disk, %.0f %% of it data; %d rounds interleaved (A B, then B A); "
              "every timing from a cold source to the output flushed" %
              (args.mib, 100.0 * data / args.mib, args.rounds))
        print("limit: the median of the per-round ratios ours / qemu-img at most %.1fx" % LIMIT)
        print()
        print("| conversion | ours least / median s | qemu-img least / median s | "
              "ratio least / median | ours / qemu-img MiB on disk |")
        print("| --- | --- | --- | --- | --- |")
        over = []
        for name, *_ in cases:
            ours, peer = times[name]["ours"], times[name]["qemu-img"]
            ratios = [a / b for a, b in zip(ours, peer)]
            median = statistics.median(ratios)
            if median > LIMIT:
                over.append(name)
            print("| %s | %.2f / %.2f | %.2f / %.2f | %.2f / %.2f | %.0f / %.0f |" %
                  (name, min(ours), statistics.median(ours), min(peer),
                   statistics.median(peer), min(ratios), median,
                   sizes[(name, "ours")] / MIB, sizes[(name, "qemu-img")] / MIB))
        print()
        if over:
            print("over the limit: " + ", ".join(over))
            return 1
        print("every conversion within the limit; every output judged sound")
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
