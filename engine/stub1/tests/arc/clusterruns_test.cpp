// SPDX-License-Identifier: GPL-2.0-or-later
// The runs of used clusters a backup reads and a restore writes: every
// used cluster in exactly one run, runs as long as they can be, none past
// the stretch asked for, and the walk ended by the first failing visit.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "engine/stub1/arc/clusterruns.h"

namespace {

using Runs = std::vector<std::pair<uint32_t, uint32_t>>;

Runs RunsOf(const std::vector<uint8_t>& bitmap, uint32_t clusters) {
  Runs runs;
  EXPECT_EQ(clusterruns::ForEachUsedRun(bitmap.data(), clusters,
                                        [&](uint32_t first, uint32_t count) {
                                          runs.emplace_back(first, count);
                                          return JRV_STATUS{JRV_OK};
                                        }),
            JRV_OK);
  return runs;
}

struct RunCase {
  const char* what;
  std::vector<uint8_t> bitmap;
  uint32_t clusters;
  Runs runs;
};

TEST(ClusterRuns, EveryUsedClusterLiesInOneRunOfItsNeighbours) {
  const RunCase cases[] = {
      {"nothing used", {0x00, 0x00}, 16, {}},
      {"everything used", {0xFF, 0xFF, 0xFF}, 24, {{0, 24}}},
      {"lowest bit first", {0x01, 0x80}, 16, {{0, 1}, {15, 1}}},
      {"a run across bytes", {0xF0, 0xFF, 0x0F}, 24, {{4, 16}}},
      {"free clusters between used ones", {0x33, 0x00, 0xC0}, 24, {{0, 2}, {4, 2}, {22, 2}}},
      {"a stretch ending inside a byte", {0xFF, 0xFF}, 12, {{0, 12}}},
      {"used bits past the stretch left out", {0x00, 0xF8}, 12, {{11, 1}}},
      {"a run ending at the stretch's last cluster", {0x00, 0x00, 0x00, 0x80}, 32, {{31, 1}}},
  };
  for (const RunCase& c : cases) EXPECT_EQ(RunsOf(c.bitmap, c.clusters), c.runs) << c.what;
}

TEST(ClusterRuns, AFailingVisitEndsTheWalkWithItsStatus) {
  const std::vector<uint8_t> bitmap = {0x55};  // four runs of one
  int visits = 0;
  const JRV_STATUS st =
      clusterruns::ForEachUsedRun(bitmap.data(), 8, [&](uint32_t /*first*/, uint32_t /*count*/) {
        return ++visits == 2 ? JRV_STATUS{JRV_E_SYSTEM} : JRV_STATUS{JRV_OK};
      });
  EXPECT_EQ(st, JRV_STATUS{JRV_E_SYSTEM});
  EXPECT_EQ(visits, 2);
}

}  // namespace
