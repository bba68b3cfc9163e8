// SPDX-License-Identifier: GPL-2.0-or-later
// Which Windows installation among an archive's partitions the archive
// information names: the rule between two detection words.
#include <gtest/gtest.h>

#include <cstdint>

#include "engine/stub1/vdarc/vdarcsupp_info.h"

namespace vdarcinfo_windows_test {
namespace {

constexpr uint32_t kSearched = 1u << 16, kServer = 1u << 17, k64 = 1u << 18;

TEST(VDArcInfoWindows, AHigherVersionThen64BitThenAServerWins) {
  struct Case {
    const char* what;
    uint32_t next, best;
    bool replaces;
  };
  const Case cases[] = {
      {"anything searched beats nothing", kSearched | 5, 0, true},
      {"not searched never counts", 9, 0, false},
      {"searched without a version never counts", kSearched, 0, false},
      {"a higher class", kSearched | 9, kSearched | k64 | kServer | 8, true},
      {"a lower class", kSearched | k64 | kServer | 7, kSearched | 8, false},
      {"64-bit on an equal class", kSearched | k64 | 8, kSearched | kServer | 8, true},
      {"32-bit against 64-bit", kSearched | kServer | 8, kSearched | k64 | 8, false},
      {"a server on equal class and width", kSearched | k64 | kServer | 8, kSearched | k64 | 8,
       true},
      {"an equal word does not replace", kSearched | k64 | 8, kSearched | k64 | 8, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(VD_ArcSupp::VD_ArcSupp_IsBetterWindows(c.next, c.best), c.replaces) << c.what;
}

}  // namespace
}  // namespace vdarcinfo_windows_test
