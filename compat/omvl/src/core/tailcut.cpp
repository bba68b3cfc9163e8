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

// The room for `needed` clusters: runs of clusters t below `kept` that
// are free and whose place in the moved volume (t + shift) is free too,
// found a word at a time from the front. A large, fragmented volume has
// far more such runs than the tail can use: the search stops once it has
// several times what is needed (or a bound on the runs kept), so that
// neither its time nor its memory grows with the volume.
void AddRoom(const TailBits& bits, uint64_t kept, uint64_t shift, uint64_t needed, TailRoom* room) {
  constexpr uint64_t kRoomFactor = 4;
  constexpr uint64_t kMostRuns = 1 << 16;
  uint64_t found = 0, runs = 0, openFrom = 0;
  bool open = false;
  auto close = [&](uint64_t end) {
    if (!open) return;
    room->Add(openFrom, end - openFrom);
    found += end - openFrom;
    ++runs;
    open = false;
  };
  uint64_t c = 0;
  for (; c < kept && found < kRoomFactor * needed && runs < kMostRuns; c += 64) {
    uint64_t freeBoth = ~bits.Word(c) & ~bits.Word(c + shift);
    const uint64_t span = std::min<uint64_t>(64, kept - c);
    if (span < 64) freeBoth &= (uint64_t{1} << span) - 1;
    if (freeBoth == ~uint64_t{0} && open) continue;
    for (uint64_t i = 0; i < span; ++i) {
      const bool take = (freeBoth >> i) & 1;
      if (take && !open) {
        open = true;
        openFrom = c + i;
      } else if (!take && open) {
        close(c + i);
      }
    }
  }
  close(std::min(c, kept));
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
  std::vector<ClusterRun> pieces =
      RunsWhere(kept, clusters, [&](uint64_t u) { return bits.Used(u) && !stays(u); });
  uint64_t needed = 0;
  for (const ClusterRun& piece : pieces) needed += piece.count;
  TailRoom room;
  AddRoom(bits, kept, shift, needed, &room);
  // Longest first, so that long runs find long room; the order is total,
  // so the plan does not depend on the sort's own choices.
  std::sort(pieces.begin(), pieces.end(), [](const ClusterRun& a, const ClusterRun& b) {
    return a.count != b.count ? a.count > b.count : a.first < b.first;
  });
  for (const ClusterRun& piece : pieces) {
    uint64_t from = piece.first, left = piece.count;
    while (left && !room.Empty()) {
      const ClusterRun got = room.Take(left);
      plan.placements.push_back({from, got.first, got.count});
      from += got.count;
      left -= got.count;
    }
    if (left) plan.unplaced.push_back({from, left});
  }
  std::sort(plan.placements.begin(), plan.placements.end(),
            [](const TailPlacement& a, const TailPlacement& b) { return a.from < b.from; });
  plan.unplaced = JoinRuns(std::move(plan.unplaced));
  return plan;
}

}  // namespace omvl
