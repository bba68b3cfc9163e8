// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/omvl/src/core/tailcut.h"

#include <algorithm>
#include <set>
#include <utility>

namespace omvl {
namespace {

class TailBits {
 public:
  TailBits(const std::vector<uint8_t>& bits, uint64_t clusters) : m_bits(bits), m_n(clusters) {}
  // Clusters past the old volume's last hold nothing of it.
  bool Used(uint64_t c) const {
    return c < m_n && c / 8 < m_bits.size() && ((m_bits[c / 8] >> (c % 8)) & 1);
  }
  // The bits of clusters [c, c + 64), bit i for cluster c + i.
  uint64_t Word(uint64_t c) const {
    if (c >= m_n) return 0;
    uint64_t w = 0;
    const uint64_t first = c / 8, offset = c % 8;
    for (uint64_t i = 0; i < 9; ++i) {
      const uint64_t at = first + i;
      const uint64_t byte = at < m_bits.size() ? m_bits[at] : 0;
      if (i == 0)
        w |= byte >> offset;
      else if (i * 8 - offset < 64)
        w |= byte << (i * 8 - offset);
    }
    // Past the last cluster nothing is in use.
    if (m_n - c < 64) w &= (uint64_t{1} << (m_n - c)) - 1;
    return w;
  }

 private:
  const std::vector<uint8_t>& m_bits;
  uint64_t m_n;
};

// Free runs that hold written placements, taken best fit: the shortest run
// that holds a piece whole, so that long runs stay for long pieces and each
// file gains as few extents as can be.
class TailRoom {
 public:
  void Add(uint64_t first, uint64_t count) {
    if (count) m_runs.insert({count, first});
  }
  bool Empty() const { return m_runs.empty(); }
  // A place for up to `count` clusters: where a run holds them all, the
  // shortest such run, else the longest run there is (which takes a
  // part).
  ClusterRun Take(uint64_t count) {
    auto it = m_runs.lower_bound({count, 0});
    if (it == m_runs.end()) it = std::prev(m_runs.end());
    const auto [length, first] = *it;
    m_runs.erase(it);
    const uint64_t taken = std::min(count, length);
    Add(first + taken, length - taken);
    return {first, taken};
  }

 private:
  std::set<std::pair<uint64_t, uint64_t>> m_runs;  // (length, first)
};

// Runs of clusters c in [begin, end) for which pick(c) holds.
template <typename Pick>
std::vector<ClusterRun> RunsWhere(uint64_t begin, uint64_t end, Pick&& pick) {
  std::vector<ClusterRun> runs;
  for (uint64_t c = begin; c < end; ++c) {
    if (!pick(c)) continue;
    if (!runs.empty() && runs.back().first + runs.back().count == c)
      ++runs.back().count;
    else
      runs.push_back({c, 1});
  }
  return runs;
}

// Adds to `room` the runs of clusters c in [begin, end) whose bit in
// pick(c) is set (pick gives the bits of clusters [c, c + 64)), found a
// word at a time from the front. A large, fragmented volume has far more
// room than the tail can use: the search stops once it has found `enough`
// clusters (or a bound on the runs kept), so that neither its time nor
// its memory grows with the volume. Answers the clusters found.
template <typename Pick>
uint64_t ScanRoom(uint64_t begin, uint64_t end, uint64_t enough, Pick&& pick, TailRoom* room) {
  constexpr uint64_t kMostRuns = 1 << 16;
  uint64_t found = 0, runs = 0, openFrom = 0;
  bool open = false;
  auto close = [&](uint64_t at) {
    if (!open) return;
    room->Add(openFrom, at - openFrom);
    found += at - openFrom;
    ++runs;
    open = false;
  };
  uint64_t c = begin;
  for (; c < end && found < enough && runs < kMostRuns; c += 64) {
    uint64_t take = pick(c);
    const uint64_t span = std::min<uint64_t>(64, end - c);
    if (span < 64) take &= (uint64_t{1} << span) - 1;
    if (take == ~uint64_t{0} && open) continue;
    for (uint64_t i = 0; i < span; ++i) {
      const bool in = (take >> i) & 1;
      if (in && !open) {
        open = true;
        openFrom = c + i;
      } else if (!in && open) {
        close(c + i);
      }
    }
  }
  close(std::min(c, end));
  return found;
}

// Room kept ahead of what is needed, so that best fit has runs to choose.
constexpr uint64_t kRoomFactor = 4;

// The room written before the move begins: clusters t below `kept` that
// are free and whose place in the moved volume (t + shift) is free too.
uint64_t AddRoom(const TailBits& bits, uint64_t kept, uint64_t shift, uint64_t needed,
                 TailRoom* room) {
  return ScanRoom(
      0, kept, kRoomFactor * needed,
      [&](uint64_t c) { return ~bits.Word(c) & ~bits.Word(c + shift); }, room);
}

// The room a phase leaves behind: free clusters t of its bands whose place
// in the moved volume held cluster t + shift of the kept part, moved by
// the phase.
uint64_t AddMovedRoom(const TailBits& bits, const TailPlan& plan, uint32_t phase, uint64_t needed,
                      TailRoom* room) {
  const uint64_t shift = plan.shift;
  if (plan.kept <= shift) return 0;
  uint64_t found = 0;
  plan.ForEachPhaseRun(0, plan.kept - shift, phase, [&](uint64_t a, uint64_t b) {
    if (found >= kRoomFactor * needed) return;
    found += ScanRoom(
        a, b, kRoomFactor * needed - found,
        [&](uint64_t c) { return ~bits.Word(c) & bits.Word(c + shift); }, room);
  });
  return found;
}

// Places `pieces` (longest first, so that long runs find long room; the
// order is total, so the plan does not depend on the sort's own choices)
// into `room`, each placement written before phase `phase`; what finds no
// room is unplaced.
void PlacePieces(std::vector<ClusterRun> pieces, uint32_t phase, TailRoom* room, TailPlan* plan) {
  std::sort(pieces.begin(), pieces.end(), [](const ClusterRun& a, const ClusterRun& b) {
    return a.count != b.count ? a.count > b.count : a.first < b.first;
  });
  for (const ClusterRun& piece : pieces) {
    uint64_t from = piece.first, left = piece.count;
    while (left && !room->Empty()) {
      const ClusterRun got = room->Take(left);
      plan->placements.push_back({from, got.first, got.count, phase});
      from += got.count;
      left -= got.count;
    }
    if (left) plan->unplaced.push_back({from, left});
  }
}

uint64_t Count(const std::vector<ClusterRun>& runs) {
  uint64_t n = 0;
  for (const ClusterRun& r : runs) n += r.count;
  return n;
}

// Bands of residues: few enough that planning them costs nothing, wide
// enough that a phase still moves its data in long transfers.
constexpr uint64_t kBands = 16;
constexpr uint64_t kLeastBand = 256;
// Each phase costs the move a pass with its own record updates; beyond
// this the rest is left to the file system's relocation.
constexpr uint32_t kMostPhases = 8;
constexpr uint8_t kNoPhase = 0xFF;

// The tail clusters to be written (`pieces`) and the room of each band
// that its phase leaves behind, counted per band.
struct BandCounts {
  std::vector<uint64_t> need, gain;
};

BandCounts CountBands(const TailBits& bits, const TailPlan& plan,
                      const std::vector<ClusterRun>& pieces) {
  const uint64_t shift = plan.shift;
  BandCounts counts;
  counts.need.assign(plan.bandPhase.size(), 0);
  counts.gain.assign(plan.bandPhase.size(), 0);
  // The pieces of [c, end) by band.
  auto each = [&](uint64_t c, uint64_t end, auto&& fn) {
    while (c < end) {
      const uint64_t next = std::min(end, plan.BandEnd(c));
      fn(plan.BandOf(c), c, next);
      c = next;
    }
  };
  for (const ClusterRun& p : pieces)
    each(p.first, p.first + p.count,
         [&](uint64_t b, uint64_t a, uint64_t e) { counts.need[b] += e - a; });
  if (plan.kept <= shift) return counts;
  for (uint64_t c = 0; c < plan.kept - shift; c += 64) {
    const uint64_t span = std::min<uint64_t>(64, plan.kept - shift - c);
    uint64_t w = ~bits.Word(c) & bits.Word(c + shift);
    if (span < 64) w &= (uint64_t{1} << span) - 1;
    if (!w) continue;
    each(c, c + span, [&](uint64_t b, uint64_t a, uint64_t e) {
      const uint64_t len = e - a, at = a - c;
      const uint64_t mask = len == 64 ? ~uint64_t{0} : ((uint64_t{1} << len) - 1) << at;
      counts.gain[b] += static_cast<uint64_t>(__builtin_popcountll(w & mask));
    });
  }
  return counts;
}

// Gives each band its phase: bands whose tail the room at hand holds go
// in the next phase, the room they leave behind first; bands with nothing
// to place go first. What no phase can hold goes in a last one.
void GivePhases(const BandCounts& counts, uint64_t room, TailPlan* plan) {
  const size_t bands = counts.need.size();
  std::vector<size_t> order(bands);
  for (size_t b = 0; b < bands; ++b) order[b] = b;
  std::sort(order.begin(), order.end(), [&](size_t x, size_t y) {
    const int64_t gx = static_cast<int64_t>(counts.gain[x]) - static_cast<int64_t>(counts.need[x]);
    const int64_t gy = static_cast<int64_t>(counts.gain[y]) - static_cast<int64_t>(counts.need[y]);
    return gx != gy ? gx > gy : x < y;
  });
  size_t left = bands;
  uint32_t phase = 0;
  while (left && phase < kMostPhases) {
    size_t picked = 0;
    uint64_t gained = 0;
    for (size_t b : order) {
      if (plan->bandPhase[b] != kNoPhase || counts.need[b] > room) continue;
      room -= counts.need[b];
      gained += counts.gain[b];
      plan->bandPhase[b] = static_cast<uint8_t>(phase);
      ++picked;
    }
    if (!picked) break;
    left -= picked;
    room += gained;
    ++phase;
  }
  // The rest takes what room is left, in a phase of its own.
  if (left) {
    for (uint8_t& p : plan->bandPhase)
      if (p == kNoPhase) p = static_cast<uint8_t>(phase);
    ++phase;
  }
  plan->phases = phase;
}

// The plan in phases (see tailcut.h) that `base` (what stays) becomes,
// for the tail clusters `pieces` that are written, with `room` (`early`
// clusters) free before the move.
TailPlan PlanPhases(const TailBits& bits, TailPlan plan, const std::vector<ClusterRun>& pieces,
                    uint64_t needed, TailRoom room, uint64_t early) {
  plan.band = std::max((plan.shift + kBands - 1) / kBands, std::min(plan.shift, kLeastBand));
  plan.bandPhase.assign((plan.shift + plan.band - 1) / plan.band, kNoPhase);
  GivePhases(CountBands(bits, plan, pieces), early, &plan);
  if (plan.phases == 1) {
    plan.band = 0;
    plan.bandPhase.clear();
  }
  uint64_t left = needed;
  for (uint32_t phase = 0; phase < plan.phases; ++phase) {
    std::vector<ClusterRun> mine;
    for (const ClusterRun& p : pieces)
      plan.ForEachPhaseRun(p.first, p.first + p.count, phase, [&](uint64_t a, uint64_t e) {
        mine.push_back({a, e - a});
      });
    left -= Count(mine);
    PlacePieces(std::move(mine), phase, &room, &plan);
    if (phase + 1 < plan.phases && left) AddMovedRoom(bits, plan, phase, left, &room);
  }
  return plan;
}

}  // namespace

std::vector<ClusterRun> JoinRuns(std::vector<ClusterRun> runs) {
  std::sort(runs.begin(), runs.end(),
            [](const ClusterRun& a, const ClusterRun& b) { return a.first < b.first; });
  std::vector<ClusterRun> out;
  for (const ClusterRun& r : runs) {
    if (!r.count) continue;
    if (!out.empty() && r.first <= out.back().first + out.back().count) {
      const uint64_t end = std::max(out.back().first + out.back().count, r.first + r.count);
      out.back().count = end - out.back().first;
    } else {
      out.push_back(r);
    }
  }
  return out;
}

std::vector<ClusterRun> TailPlan::Claimed() const {
  std::vector<ClusterRun> runs;
  runs.reserve(placements.size());
  for (const TailPlacement& p : placements) runs.push_back({p.to, p.count});
  return JoinRuns(std::move(runs));
}

std::vector<ClusterRun> TailPlan::Reserved() const {
  std::vector<ClusterRun> runs;
  runs.reserve(2 * placements.size());
  for (const TailPlacement& p : placements) {
    runs.push_back({p.to, p.count});
    if (!Stays(p)) runs.push_back({p.to + shift, p.count});
  }
  return JoinRuns(std::move(runs));
}

uint64_t TailPlan::Placed() const {
  uint64_t n = 0;
  for (const TailPlacement& p : placements) n += p.count;
  return n;
}

uint64_t TailPlan::Written() const {
  uint64_t n = 0;
  for (const TailPlacement& p : placements)
    if (!Stays(p)) n += p.count;
  return n;
}

bool TailPlan::NewPlace(uint64_t c, uint64_t* to) const {
  auto it = std::upper_bound(placements.begin(), placements.end(), c,
                             [](uint64_t v, const TailPlacement& p) { return v < p.from; });
  if (it == placements.begin()) return false;
  --it;
  if (c >= it->from + it->count) return false;
  *to = it->to + (c - it->from);
  return true;
}

TailPlan PlanTail(const std::vector<uint8_t>& used, uint64_t clusters, uint64_t kept,
                  uint64_t shift) {
  TailPlan plan;
  plan.clusters = clusters;
  plan.kept = kept;
  plan.shift = shift;
  if (kept >= clusters || shift == 0) return plan;
  const TailBits bits(used, clusters);

  // Tail clusters over a free cluster one shift lower stay where they are.
  const auto stays = [&](uint64_t u) {
    return bits.Used(u) && u >= shift && !bits.Used(u - shift);
  };
  for (const ClusterRun& r : RunsWhere(kept, clusters, stays))
    plan.placements.push_back({r.first, r.first - shift, r.count});

  // The others go where both the cluster and its place in the moved
  // volume are free. Such a cluster is never one a staying cluster
  // takes: that one's place holds the staying data.
  const std::vector<ClusterRun> pieces =
      RunsWhere(kept, clusters, [&](uint64_t u) { return bits.Used(u) && !stays(u); });
  const uint64_t needed = Count(pieces);
  TailRoom room;
  const uint64_t early = AddRoom(bits, kept, shift, needed, &room);
  // Where that room runs short (one pass places `early` clusters of the
  // tail), the move goes in phases if they place more.
  TailPlan phased;
  const bool shortOfRoom = early < needed;
  if (shortOfRoom) phased = PlanPhases(bits, plan, pieces, needed, room, early);
  PlacePieces(pieces, 0, &room, &plan);
  if (shortOfRoom && Count(phased.unplaced) < Count(plan.unplaced)) plan = std::move(phased);
  std::sort(plan.placements.begin(), plan.placements.end(),
            [](const TailPlacement& a, const TailPlacement& b) { return a.from < b.from; });
  plan.unplaced = JoinRuns(std::move(plan.unplaced));
  return plan;
}

}  // namespace omvl
