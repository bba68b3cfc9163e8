// SPDX-License-Identifier: GPL-2.0-or-later
// The progress lines of vantryx-cli: every stage once by its name, the
// first percentage of the run whatever it is (below ten too), then one line
// per ten and the end.
#include "tools/cli/progressprinter.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

TEST(CliProgress, StagesOnceAndPercentagesInStepsOfTen) {
  const struct {
    const char* name;
    std::vector<std::pair<int, int>> reports;  // stage, percent (-1: the stage begins)
    std::vector<std::string> lines;
  } cases[] = {
      {"the first stage told twice",
       {{0, -1}, {0, -1}, {1, -1}},
       {"Checking the Mac volume...", "Checking the Windows volume..."}},
      {"below ten", {{0, -1}, {0, 0}, {0, 3}, {0, 8}}, {"Checking the Mac volume...", "  0%"}},
      {"the first below ten",
       {{0, -1}, {0, 8}, {0, 16}, {0, 25}, {0, 33}},
       {"Checking the Mac volume...", "  8%", "  16%", "  25%", "  33%"}},
      {"steps of ten",
       {{2, -1}, {2, 66}, {2, 70}, {2, 72}, {2, 81}, {2, 89}, {2, 94}, {2, 99}, {2, 100}, {2, 100}},
       {"Moving the boundary...", "  66%", "  70%", "  81%", "  94%", "  100%"}},
      {"later stages under one name",
       {{2, -1}, {3, -1}, {3, 100}, {7, -1}},
       {"Moving the boundary...", "Finishing...", "  100%"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> got;
    vxcli::ProgressPrinter print([&got](const std::string& line) { got.push_back(line); });
    for (const auto& [stage, percent] : c.reports) print(stage, percent);
    EXPECT_EQ(got, c.lines);
  }
}

}  // namespace
