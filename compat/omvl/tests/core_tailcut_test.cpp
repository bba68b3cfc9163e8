// SPDX-License-Identifier: GPL-2.0-or-later
// The plan of a move up the disk that cuts the volume's tail off, played
// on a model of the volume: every cluster's data carried as a label, the
// placements written first, then the move copying what is in use, top
// down. Every read must find its source intact, every write must land
// where nothing is still needed, and at the end every cluster of the
// moved volume, the tail's among them, must hold what its new number
// names.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "compat/omvl/src/core/tailcut.h"

namespace core_tailcut_test {
namespace {

using omvl::PlanTail;
using omvl::TailPlan;

constexpr int64_t kFree = -1;

std::vector<uint8_t> Bits(const std::vector<bool>& used) {
  std::vector<uint8_t> bits((used.size() + 7) / 8, 0);
  for (size_t c = 0; c < used.size(); ++c)
    if (used[c]) bits[c / 8] = static_cast<uint8_t>(bits[c / 8] | (1u << (c % 8)));
  return bits;
}

// Plays the plan; empty when everything held, else what went wrong.
std::string Play(const std::vector<bool>& used, const TailPlan& plan) {
  const uint64_t n = plan.clusters, kept = plan.kept, s = plan.shift;
  // The disk as old cluster places, far enough for the moved volume.
  std::vector<int64_t> disk(std::max<uint64_t>(n, kept + s), kFree);
  for (uint64_t c = 0; c < n; ++c)
    if (used[c]) disk[c] = static_cast<int64_t>(c);
  std::set<uint64_t> claimed;
  for (const auto& p : plan.placements)
    for (uint64_t i = 0; i < p.count; ++i) {
      if (p.to + i >= kept) return "a placement lies outside the moved volume";
      if (used[p.to + i]) return "a placement takes a cluster in use";
      if (!claimed.insert(p.to + i).second) return "two placements take one cluster";
      if (p.from + i < kept || !used[p.from + i]) return "a placement of no tail cluster";
    }
  // Each phase: its placements that are written, then the move of its
  // bands, top down; claimed clusters are free and never carried.
  std::vector<bool> moved(n, false);
  for (uint32_t phase = 0; phase < plan.phases; ++phase) {
    for (const auto& p : plan.placements) {
      if (plan.Stays(p) || p.phase != phase) continue;
      for (uint64_t i = 0; i < p.count; ++i) {
        const uint64_t from = p.from + i, at = p.to + i + s;
        if (disk[from] != static_cast<int64_t>(from)) return "a placement read lost data";
        if (at < n && used[at] && !moved[at]) return "a placement wrote over data in use";
        disk[at] = static_cast<int64_t>(from);
      }
    }
    for (uint64_t c = kept; c-- > 0;) {
      if (!used[c] || plan.PhaseOf(c) != phase) continue;
      if (claimed.count(c)) return "a cluster in use was claimed";
      if (disk[c] != static_cast<int64_t>(c))
        return "the move read lost data at " + std::to_string(c);
      disk[c + s] = static_cast<int64_t>(c);
      moved[c] = true;
    }
  }
  for (uint64_t c = 0; c < kept; ++c)
    if (used[c] && disk[c + s] != static_cast<int64_t>(c)) return "a moved cluster is not in place";
  uint64_t placedCount = 0;
  for (const auto& p : plan.placements)
    for (uint64_t i = 0; i < p.count; ++i, ++placedCount)
      if (disk[p.to + i + s] != static_cast<int64_t>(p.from + i))
        return "tail cluster " + std::to_string(p.from + i) + " is not at its new place";
  uint64_t tailUsed = 0, unplaced = 0;
  for (uint64_t c = kept; c < n; ++c) tailUsed += used[c];
  for (const auto& r : plan.unplaced) unplaced += r.count;
  if (placedCount + unplaced != tailUsed) return "the plan does not account for the tail";
  return "";
}

struct Fill {
  const char* name;
  uint64_t clusters, shift;
  double density, tailDensity;
  uint64_t kept;           // 0: clusters - shift
  double lowDensity = -1;  // of the lower half of the kept part; < 0: as the rest
};

// Volumes as full as used ones get, the tail fuller than the rest (no
// room), the room exactly used up, and a volume smaller than its block.
const Fill kFills[] = {
    {"HalfFull", 4096, 512, 0.5, 0.5, 0},
    {"SixtyPercentTailFull", 8192, 2048, 0.6, 0.8, 0},
    {"AlmostFull", 4096, 256, 0.95, 0.95, 0},
    {"EmptyTail", 4096, 1024, 0.6, 0.0, 0},
    {"FullTailEmptyRest", 2048, 512, 0.0, 1.0, 0},
    {"ShiftAlmostHalf", 2000, 999, 0.4, 0.6, 0},
    {"VolumeShorterThanItsBlock", 3000, 500, 0.5, 0.7, 2700},
    {"FreeSpaceLowManyPhases", 16384, 4096, 0.95, 0.85, 0, 0.5},
};

// Runs of random length, as files leave them.
std::vector<bool> Filled(const Fill& f, uint64_t kept, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<bool> used(f.clusters);
  for (uint64_t c = 0; c < f.clusters;) {
    const double d = c >= kept                           ? f.tailDensity
                     : c < kept / 2 && f.lowDensity >= 0 ? f.lowDensity
                                                         : f.density;
    const bool on = std::uniform_real_distribution<double>(0, 1)(rng) < d;
    const uint64_t len = 1 + rng() % 17;
    for (uint64_t i = 0; i < len && c < f.clusters; ++i, ++c) used[c] = on;
  }
  return used;
}

class TailPlanPlays : public ::testing::TestWithParam<Fill> {};

TEST_P(TailPlanPlays, EveryClusterEndsWhereItsNumberSays) {
  const Fill& f = GetParam();
  const uint64_t kept = f.kept ? f.kept : f.clusters - f.shift;
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::vector<bool> used = Filled(f, kept, seed);
    const TailPlan plan = PlanTail(Bits(used), f.clusters, kept, f.shift);
    ASSERT_EQ(Play(used, plan), "");
    // The same bitmap gives the same plan, as a restart must find it.
    const TailPlan again = PlanTail(Bits(used), f.clusters, kept, f.shift);
    EXPECT_EQ(again.placements, plan.placements);
    EXPECT_EQ(again.unplaced, plan.unplaced);
    EXPECT_EQ(again.bandPhase, plan.bandPhase);
  }
}

INSTANTIATE_TEST_SUITE_P(Fills, TailPlanPlays, ::testing::ValuesIn(kFills),
                         [](const ::testing::TestParamInfo<Fill>& i) { return i.param.name; });

TEST(TailPlan, PhasesPlaceWhatTheRoomBeforeTheMoveCannotHold) {
  // The free space lies low, under data in use: little of it has a free
  // place in the moved volume before the move begins.
  const Fill f{"FreeSpaceLow", 16384, 4096, 0.9, 0.9, 0, 0.3};
  const uint64_t kept = f.clusters - f.shift;
  for (uint32_t seed = 1; seed <= 5; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::vector<bool> used = Filled(f, kept, seed);
    const TailPlan plan = PlanTail(Bits(used), f.clusters, kept, f.shift);
    EXPECT_GT(plan.phases, 1u);
    EXPECT_TRUE(plan.unplaced.empty());
    uint64_t stays = 0, tail = 0, later = 0;
    for (const auto& p : plan.placements) {
      if (plan.Stays(p)) stays += p.count;
      if (p.phase > 0) later += p.count;
    }
    for (uint64_t c = kept; c < f.clusters; ++c) tail += used[c];
    EXPECT_EQ(plan.Written(), tail - stays);
    EXPECT_GT(later, 0u);
    // The runs each phase moves are the clusters of its bands, and
    // nothing else, wherever a range begins and ends.
    for (const auto& range : {std::pair<uint64_t, uint64_t>{0, kept},
                              {1, 257},
                              {255, 4097},
                              {4000, 9000},
                              {kept - 3, kept}}) {
      const uint64_t first = range.first, end = range.second;
      std::vector<uint32_t> seen(end - first, plan.phases);
      for (uint32_t phase = 0; phase < plan.phases; ++phase)
        plan.ForEachPhaseRun(first, end, phase, [&](uint64_t a, uint64_t b) {
          for (uint64_t c = a; c < b; ++c) seen[c - first] = phase;
        });
      for (uint64_t c = first; c < end; ++c)
        ASSERT_EQ(seen[c - first], plan.PhaseOf(c)) << "cluster " << c;
    }
  }
}

TEST(TailPlan, DataOverAFreeClusterStaysAndTheRestGoesWhereBothPlacesAreFree) {
  // 16 clusters, shift 4, kept 12: the tail is 12..15.
  //   cluster: 0123456789abcdef
  std::vector<bool> used(16);
  for (uint64_t c : {0, 1, 2, 3, 8, 9, 10, 12, 13, 14}) used[c] = true;
  // 12 over 8 (used) and 13 over 9 (used), 14 over 10 (used): none stays.
  // Free pairs (t, t+4): 4 (8 used) no; 5 (9) no; 6 (10) no; 7 (11 free) yes; 11 (15 free) yes.
  TailPlan plan = PlanTail(Bits(used), 16, 12, 4);
  EXPECT_EQ(Play(used, plan), "");
  ASSERT_EQ(plan.unplaced.size(), 1u);  // three tail clusters, two places
  EXPECT_EQ(plan.Written(), 2u);

  // Freed below: 12..14 stay over 8..10, renamed 8..10, nothing written.
  for (uint64_t c : {8, 9, 10}) used[c] = false;
  plan = PlanTail(Bits(used), 16, 12, 4);
  EXPECT_EQ(Play(used, plan), "");
  ASSERT_EQ(plan.placements.size(), 1u);
  EXPECT_EQ(plan.placements[0], (omvl::TailPlacement{12, 8, 3}));
  EXPECT_TRUE(plan.Stays(plan.placements[0]));
  EXPECT_EQ(plan.Written(), 0u);
  EXPECT_TRUE(plan.unplaced.empty());
}

TEST(TailPlan, ALongTailRunTakesTheShortestRoomThatHoldsIt) {
  // Room (pairs free) 0..1 and 4..9; the tail run of 4 goes whole into 4..7.
  std::vector<bool> used(40);
  for (uint64_t c = 2; c < 4; ++c) used[c] = true;
  for (uint64_t c = 10; c < 20; ++c) used[c] = true;
  for (uint64_t c = 30; c < 34; ++c) used[c] = true;  // tail is 20..39, shift 20
  // cluster c+20 of room must be free: 20..21 and 24..29 are.
  TailPlan plan = PlanTail(Bits(used), 40, 20, 20);
  ASSERT_EQ(Play(used, plan), "");
  ASSERT_EQ(plan.placements.size(), 1u);
  EXPECT_EQ(plan.placements[0], (omvl::TailPlacement{30, 4, 4}));
}

TEST(TailPlan, NothingToCutNothingPlanned) {
  std::vector<bool> used(64, true);
  EXPECT_TRUE(PlanTail(Bits(used), 64, 64, 8).placements.empty());
  EXPECT_TRUE(PlanTail(Bits(used), 64, 70, 8).placements.empty());
  EXPECT_TRUE(PlanTail(Bits(used), 64, 32, 0).placements.empty());
}

TEST(TailPlan, NewPlacesAndWhatMustStayFree) {
  std::vector<bool> used(32);
  for (uint64_t c = 24; c < 28; ++c) used[c] = true;  // tail 24..31, shift 8
  for (uint64_t c = 16; c < 18; ++c) used[c] = true;  // so 24 and 25 cannot stay
  const TailPlan plan = PlanTail(Bits(used), 32, 24, 8);
  ASSERT_EQ(Play(used, plan), "");
  uint64_t to = 0;
  ASSERT_TRUE(plan.NewPlace(26, &to));
  EXPECT_EQ(to, 18u);  // over free 18: stays, renamed
  ASSERT_TRUE(plan.NewPlace(24, &to));
  EXPECT_EQ(to, 20u);  // the shortest room whose moved place (28, 29) is free too
  EXPECT_FALSE(plan.NewPlace(28, &to));
  EXPECT_FALSE(plan.NewPlace(3, &to));
  // Until the move is done, the claimed clusters (18..21) and where the
  // written ones go (28, 29) must stay free.
  EXPECT_EQ(plan.Reserved(), (std::vector<omvl::ClusterRun>{{18, 4}, {28, 2}}));
  EXPECT_EQ(plan.Claimed(), (std::vector<omvl::ClusterRun>{{18, 4}}));
}

}  // namespace
}  // namespace core_tailcut_test
