#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""How many bytes a fresh grow of a Mac-layout disk must write: shrunk and
then moved, cut in one pass as the move does it, and with a schedule
that writes all of the cut-off NTFS data once; the schedule is played on
a model of the volume and checked.

A fresh grow by SHIFT cuts the last S clusters (the tail) off the NTFS
volume and moves the rest up by S. Shrunk first, the tail's data is
placed in free clusters below the new end K = N - S, then moves with the
volume: it is written twice, so the run writes (in use + tail in use)
bytes. The move that cuts in one pass leaves a tail cluster whose
cluster one shift lower is free where it is, writes one whose own place
and moved place are both free once, before the move, and writes the rest
twice; its figure here is an estimate (the room counted, not assigned run
by run). Where that room runs short, the move itself goes in phases
(compat/omvl/src/core/tailcut.h): bands of residues, as the columns
below, taken a few at a time, so that it brings its record up to date a
few times per phase rather than once per column level. The columns here
are the finest form of that schedule.

Written once, a tail cluster t placed at cluster p of the moved volume goes
straight to the disk place the move gives p (old cluster p + S). The move
itself is a set of independent chains, one per residue of the cluster
number modulo S: c goes to c + S, which must have gone to c + 2S before,
so each chain runs top down. Chains are taken in columns of width W
(one band of residues, processed level by level, so that the restart
record is brought up to date once per band level): the data of a tail
cluster whose place one shift lower is in use is overwritten by its own
chain's first move, so it is placed at the start of its column, in a free
cluster of a column already moved (its place is then empty); a tail
cluster over a free cluster is never overwritten and stays where it is,
since that is the place the moved volume gives the free cluster under it.
Columns go greedily: those that need no room first, then those whose need
the free room covers, most room gained first. A run of tail clusters
takes the smallest free run that holds it whole (each piece is one more
extent in its file's runlist: their count is printed). What finds no room
would be placed as today (written twice).

The model copies cluster labels, asserts that every read finds its
source intact, and at the end that every cluster in use is at its place
in the moved volume and every tail cluster where its plan put it.

  tools/fresh_grow_plan.py IMAGE SHIFT_MIB [--widths CLUSTERS ...]

IMAGE is a disk made as bench_redistribute.py makes them (the Windows
partition is entry 3; its --keep folder holds them), SHIFT_MIB the grow.
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_redistribute as bench  # noqa: E402

MiB = 1 << 20


def runs_of(clusters):
    """Sorted clusters as runs (first, length)."""
    runs = []
    for c in clusters:
        if runs and runs[-1][0] + runs[-1][1] == c:
            runs[-1][1] += 1
        else:
            runs.append([c, 1])
    return [tuple(r) for r in runs]


class Column:
    def __init__(self, residues, n, s, used):
        k = n - s
        self.residues = residues
        tops = [r + (n - 1 - r) // s * s for r in residues]
        # Tail clusters the column's first move overwrites: placed first.
        self.need = runs_of(t for t in tops if used[t] and used[t - s])
        # Free clusters whose place in the moved volume is empty once the
        # column has moved, except those under a tail cluster that stays.
        self.room = runs_of(sorted(c for r in residues for c in range(r, k, s)
                                   if not used[c] and not (c + s >= k and used[c + s])))

    def needed(self):
        return sum(length for _, length in self.need)

    def gained(self):
        return sum(length for _, length in self.room)


class Room:
    """Free runs of the columns moved so far. A run of tail clusters takes
    the smallest free run that holds it whole, else the largest ones in
    turn: few pieces, so that its file's runlist stays short."""

    def __init__(self):
        self.runs = []

    def free(self):
        return sum(length for _, length in self.runs)

    def add(self, runs):
        self.runs.extend(runs)

    def take(self, length):
        pieces = []
        while length:
            whole = [r for r in self.runs if r[1] >= length]
            run = min(whole, key=lambda r: r[1]) if whole else max(self.runs, key=lambda r: r[1])
            self.runs.remove(run)
            got = min(length, run[1])
            pieces.append((run[0], got))
            if run[1] > got:
                self.runs.append((run[0] + got, run[1] - got))
            length -= got
        return pieces


class Model:
    def __init__(self, used, s):
        self.used, self.n, self.s = used, len(used), s
        self.disk = [c if u else -1 for c, u in enumerate(used)]
        self.writes = 0

    def copy(self, src, dst, label):
        if self.disk[src] != label:
            raise AssertionError("cluster %d read after its data was overwritten" % src)
        self.disk[dst] = label
        self.writes += 1

    def run(self, width):
        n, s, used = self.n, self.s, self.used
        k = n - s
        columns = [Column(range(r, min(s, r + width)), n, s, used) for r in range(0, s, width)]
        room, plan, twice, pieces = Room(), {}, set(), 0
        left = list(range(len(columns)))
        while left:
            fits = [i for i in left if columns[i].needed() <= room.free()]
            if fits:
                pick = max(fits, key=lambda i: columns[i].gained() - columns[i].needed())
            else:
                pick = min(left, key=lambda i: columns[i].needed())
            left.remove(pick)
            col = columns[pick]
            for first, length in col.need:
                placed = min(length, room.free())
                for p, got in room.take(placed):
                    for i in range(got):
                        self.copy(first + i, s + p + i, first + i)
                        plan[first + i] = p + i
                    first += got
                    pieces += 1
                twice.update(range(first, first + length - placed))
            for r in col.residues:
                top = r + (n - 1 - r) // s * s
                for c in range(top - s if top >= k else top, -1, -s):
                    if used[c]:
                        self.copy(c, c + s, c)
            room.add(col.room)
        for t in range(k, n):
            if used[t] and not used[t - s]:
                plan[t] = t - s
        for t in range(k, n):
            if not used[t] or t in twice:
                continue
            if t not in plan:
                raise AssertionError("tail cluster %d has no place" % t)
            if self.disk[s + plan[t]] != t:
                raise AssertionError("tail cluster %d is not at its planned place %d" % (t, plan[t]))
        for c in range(k):
            if used[c] and self.disk[s + c] != c:
                raise AssertionError("cluster %d is not at its place in the moved volume" % c)
        return self.writes, len(twice), pieces


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("image")
    ap.add_argument("shift_mib", type=int)
    ap.add_argument("--widths", type=int, nargs="+", default=[256, 2048, 8192, 32768])
    a = ap.parse_args()
    first, _ = bench.partition(a.image, 3)
    bitmap, n, cluster = bench.ntfs_bitmap(a.image, first)
    s = -(-(a.shift_mib * MiB) // cluster)
    if not 0 < s < n // 2:
        ap.error("the shift must be less than half the volume")
    used = [bool(bitmap >> c & 1) for c in range(n)]
    in_use = sum(used)
    tail = sum(used[n - s:])
    stays = sum(1 for t in range(n - s, n) if used[t] and not used[t - s])
    per = cluster / MiB
    print("NTFS: %d clusters of %d bytes, shift %d clusters; in use %.1f MiB, of it in the"
          " cut-off part %.1f MiB (%.1f MiB over a free cluster one shift lower)"
          % (n, cluster, s, in_use * per, tail * per, stays * per))
    print("shrunk, then moved: written %.1f MiB, %.3f of the bytes needed"
          % ((in_use + tail) * per, (in_use + tail) / in_use))
    room = sum(1 for c in range(n - s) if not used[c] and not used[c + s])
    once = min(room, tail - stays)
    # The kept part once, what stays not at all, what is placed once, the
    # rest twice.
    cut = in_use - stays + (tail - stays - once)
    print("cut in one pass: %.1f MiB stay, %.1f MiB written once, %.1f MiB twice; written about"
          " %.1f MiB, %.3f of the bytes needed" % (stays * per, once * per,
                                                   (tail - stays - once) * per, cut * per,
                                                   cut / in_use))
    for width in a.widths:
        if width > s:
            continue
        writes, twice, pieces = Model(used, s).run(width)
        total = writes + 2 * twice
        print("once, columns of %d clusters: written %.1f MiB, %.3f of the bytes needed;"
              " %.1f MiB found no room and is written twice; the placed data lies in %d runs"
              % (width, total * per, total / in_use, twice * per, pieces))


if __name__ == "__main__":
    main()
