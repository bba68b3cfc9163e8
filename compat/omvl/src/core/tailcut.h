// SPDX-License-Identifier: GPL-2.0-or-later
// A move up the disk that keeps the volume's end: the volume loses its
// last `shift` bytes (the tail) and everything else moves up by as much.
// The data of the tail needs a place in the shorter volume; placed the
// usual way (into free clusters below the new end, then moved with the
// rest) it would be written twice. Planned with the shift, it is written
// at most once:
//   - a tail cluster u whose cluster u - shift is free keeps its data
//     where it lies: the moved volume's cluster u - shift is that very
//     place, so it is only named anew (it "stays");
//   - another goes to a cluster t whose place in the moved volume (old
//     cluster t + shift) is free in the old volume and which is free
//     itself, so that nothing of the old volume lies where the data goes
//     and the move carries nothing onto it: written there once, before the
//     move begins.
// Where those places run short (a tail fuller than the free space whose
// moved place is free), the move goes in phases. It is a set of
// independent chains, one per residue of the cluster number modulo the
// shift (cluster c goes where c + shift lay): the residues fall into
// bands, and each phase moves the clusters of its own bands, top down, to
// the end. Once a phase is done, a free cluster t of its bands has an
// empty place in the moved volume even where cluster t + shift was in
// use, and a tail cluster whose own chain has not moved yet still lies
// where it was: before each phase, the tail clusters of its bands are
// written to such places of the phases before it. Bands with no tail to
// place, and those whose tail the free places cover, go first.
// What finds no place even so is left to the file system's own
// relocation, which keeps the volume whole (and writes those clusters
// twice).
//
// The plan is a function of the allocation bitmap alone, so that a move
// cut off anywhere finds the same plan again from the same bitmap: the
// bitmap must not change from the first write of a placement until every
// record names the new places.
#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>

namespace omvl {

// The volume across the move: its block before and after, in bytes, and
// its clusters (those the file system had before, and those it keeps).
// The driver fills in the clusters when it prepares the move; the move's
// record keeps them for a restart.
struct TailCut {
  uint64_t oldBytes = 0;    // the block the volume lies in before the move
  uint64_t newBytes = 0;    // the block it lies in after, `shiftBytes` further on
  uint64_t shiftBytes = 0;  // > 0, a whole number of clusters
  uint64_t clusters = 0;    // before the move
  uint64_t kept = 0;        // after: clusters [0, kept) stay, each `shift` clusters further on
};

struct ClusterRun {
  uint64_t first = 0;
  uint64_t count = 0;
  bool operator==(const ClusterRun& o) const { return first == o.first && count == o.count; }
};

// `count` tail clusters from `from` (numbered as in the volume before the
// move) become clusters `to`... of the moved volume.
struct TailPlacement {
  uint64_t from = 0;
  uint64_t to = 0;
  uint64_t count = 0;
  uint32_t phase = 0;  // written before the move's phase of this number
  bool operator==(const TailPlacement& o) const {
    return from == o.from && to == o.to && count == o.count && phase == o.phase;
  }
};

struct TailPlan {
  uint64_t clusters = 0;                  // of the volume before the move
  uint64_t kept = 0;                      // of the moved volume: the tail is [kept, clusters)
  uint64_t shift = 0;                     // in clusters
  std::vector<TailPlacement> placements;  // by `from`
  std::vector<ClusterRun> unplaced;       // used tail clusters that found no place
  // The move's phases: one, or `bandPhase.size()` bands of `band`
  // residues each (the last one shorter), each with the phase that moves
  // it.
  uint32_t phases = 1;
  uint64_t band = 0;
  std::vector<uint8_t> bandPhase;

  // The band of cluster `c`, and the first cluster after it in another
  // band (with `band` set).
  uint64_t BandOf(uint64_t c) const { return (c % shift) / band; }
  uint64_t BandEnd(uint64_t c) const {
    const uint64_t residue = c % shift;
    return c + std::min(shift, (residue / band + 1) * band) - residue;
  }
  // The phase that moves cluster `c`.
  uint32_t PhaseOf(uint64_t c) const { return phases > 1 ? bandPhase[BandOf(c)] : 0; }
  // Calls fn(first, end) for each run of clusters in [first, end) that
  // phase `phase` moves, in ascending order.
  template <typename F>
  void ForEachPhaseRun(uint64_t first, uint64_t end, uint32_t phase, F&& fn) const;
  // Whether the placement's data already lies at its new place.
  bool Stays(const TailPlacement& p) const { return p.to + shift == p.from; }
  // The clusters of the moved volume the placements take, as sorted runs.
  std::vector<ClusterRun> Claimed() const;
  // Clusters of the old volume that must stay free until the move is done:
  // the claimed ones, and the places of those to be written.
  std::vector<ClusterRun> Reserved() const;
  // Tail clusters the placements take, those that stay included.
  uint64_t Placed() const;
  // Clusters the placements write (those that do not stay).
  uint64_t Written() const;
  // The new cluster of tail cluster `c`, or false when no placement has it.
  bool NewPlace(uint64_t c, uint64_t* to) const;
};

// The plan for a volume of `clusters` clusters (bit c of `used` set when
// cluster c is in use) that moves up by `shift` clusters and keeps
// clusters [0, kept). Where the moved volume reaches past the old one's
// last cluster (a volume that did not fill its block), the places there
// hold no cluster of the old volume and count as free. Deterministic: the
// same bitmap always gives the same plan.
TailPlan PlanTail(const std::vector<uint8_t>& used, uint64_t clusters, uint64_t kept,
                  uint64_t shift);

// Sorted runs, overlapping or touching ones joined.
std::vector<ClusterRun> JoinRuns(std::vector<ClusterRun> runs);

template <typename F>
void TailPlan::ForEachPhaseRun(uint64_t first, uint64_t end, uint32_t phase, F&& fn) const {
  if (first >= end) return;
  if (phases <= 1) {
    if (phase == 0) fn(first, end);
    return;
  }
  uint64_t open = 0;
  bool isOpen = false;
  for (uint64_t c = first; c < end;) {
    const uint64_t next = std::min(end, BandEnd(c));
    const bool mine = bandPhase[BandOf(c)] == phase;
    if (mine && !isOpen) {
      open = c;
      isOpen = true;
    } else if (!mine && isOpen) {
      fn(open, c);
      isOpen = false;
    }
    c = next;
  }
  if (isOpen) fn(open, end);
}

}  // namespace omvl
