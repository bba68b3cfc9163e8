// SPDX-License-Identifier: GPL-2.0-or-later
// The size a redistribution asks of the Mac partition: whole 4 KiB units,
// inside the partition's limits; a request outside them is refused.
#include <gtest/gtest.h>

#include <cstdint>

#include "engine/stub1/redistribute/redistributionplan.h"

namespace redistribute_size_test {

namespace {

struct SizeCase {
  const char* name;
  uint64_t requested, minSize, maxSize;
  uint32_t sectorSize;
  bool onlyLeft;
  JRV_STATUS status;
  uint64_t size;  // when status is 0
};

const SizeCase kCases[] = {
    {"RoundedUpOn512", 1000003, 500000, 2000000, 512, false, JRV_OK, 1000008},
    {"UnchangedOn4096", 1000003, 500000, 2000000, 4096, false, JRV_OK, 1000003},
    {"WholeUnitStays", 1000008, 500000, 2000000, 512, false, JRV_OK, 1000008},
    {"RoundedUpOn2048", 1000003, 500000, 2000000, 2048, false, JRV_OK, 1000004},
    {"AtTheMinimum", 500000, 500000, 2000000, 512, false, JRV_OK, 500000},
    {"AtTheMaximum", 2000000, 500000, 2000000, 512, false, JRV_OK, 2000000},
    // Rounding up would pass the maximum: the unit below it.
    {"NeverPastTheMaximum", 1999999, 500000, 1999999, 512, false, JRV_OK, 1999992},
    {"BelowTheMinimum", 499999, 500000, 2000000, 512, false, JRV_E_OUT_OF_RANGE, 0},
    {"AboveTheMaximum", 2000001, 500000, 2000000, 512, false, JRV_E_OUT_OF_RANGE, 0},
    {"NothingAtAll", 0, 500000, 2000000, 512, false, JRV_E_OUT_OF_RANGE, 0},
    {"LargestRequest", ~uint64_t{0}, 500000, 2000000, 512, false, JRV_E_OUT_OF_RANGE, 0},
    // Only the left partition: the maximum does not apply, the minimum does.
    {"OnlyLeftIgnoresTheMaximum", 3000001, 500000, 2000000, 512, true, JRV_OK, 3000008},
    {"OnlyLeftBelowTheMinimum", 499999, 500000, 2000000, 512, true, JRV_E_OUT_OF_RANGE, 0},
    // Sectors larger than 4 KiB are whole units themselves.
    {"SectorsOf8K", 1000003, 500000, 2000000, 8192, false, JRV_OK, 1000003},
};

class RedistributionSizeRule : public ::testing::TestWithParam<SizeCase> {};

TEST_P(RedistributionSizeRule, AsksWholeUnitsInsideTheLimits) {
  const SizeCase& c = GetParam();
  uint64_t out = 12345;
  EXPECT_EQ(RedistributionSize(c.requested, c.minSize, c.maxSize, c.sectorSize, c.onlyLeft, &out),
            c.status);
  EXPECT_EQ(out, c.status == JRV_OK ? c.size : 12345u);
}

INSTANTIATE_TEST_SUITE_P(Cases, RedistributionSizeRule, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SizeCase>& i) { return i.param.name; });

}  // namespace

}  // namespace redistribute_size_test
