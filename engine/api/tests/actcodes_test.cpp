// SPDX-License-Identifier: GPL-2.0-or-later
// The action table: the sets of codes the dispatcher, the action log and
// the commit read from it, checked against the lists the engine API fixes.
#include "engine/api/actcodes.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

std::set<uint32_t> CodesWith(bool (ActCodeRow::*test)() const) {
  std::set<uint32_t> out;
  for (const ActCodeRow& r : acttable::kRows)
    if ((r.*test)()) out.insert(Code(r.code));
  return out;
}

TEST(ActCodes, LookUpFindsEveryRowAndNothingElse) {
  for (const ActCodeRow& r : acttable::kRows) {
    const ActCodeRow* found = FindActCode(Code(r.code));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found, &r);
    EXPECT_EQ(&acttable::kRows[IndexOf(r)], &r);
  }
  EXPECT_EQ(FindActCode(0), nullptr);
  EXPECT_EQ(FindActCode(40), nullptr);
  EXPECT_EQ(FindActCode(880), nullptr);
  EXPECT_EQ(FindActCode(0xFFFFFFFFu), nullptr);
}

TEST(ActCodes, ArchiveCodes) {
  const std::set<uint32_t> expected = {272, 273, 274, 278, 279, 280, 281, 282, 283,
                                       292, 294, 297, 306, 307, 312, 318, 319, 320,
                                       321, 324, 326, 328, 337, 345, 347};
  EXPECT_EQ(CodesWith(&ActCodeRow::archive), expected);
}

TEST(ActCodes, ReInitialisingCodes) {
  std::set<uint32_t> expected = {1, 26, 30, 32, 35, 178, 183, 192, 272, 274, 281, 291, 303, 513};
  for (uint32_t c = 833; c <= 839; ++c) expected.insert(c);
  EXPECT_EQ(CodesWith(&ActCodeRow::reInit), expected);
}

TEST(ActCodes, PhysicalCodesAreTheNamedOnes) {
  const std::set<uint32_t> physical = CodesWith(&ActCodeRow::physical);
  EXPECT_EQ(physical.size(), 92u);
  for (uint32_t c : {1u, 36u, 130u, 192u, 269u, 375u, 513u, 544u, 548u, 769u, 781u, 833u, 839u})
    EXPECT_TRUE(physical.count(c)) << c;
  EXPECT_STREQ(RowOf(ActCode::redistributePartition).logName, "Redistribute partitions");
  EXPECT_STREQ(RowOf(ActCode::checkAndRepairFileSystem).logName, "Check file system integrity");
  EXPECT_EQ(RowOf(ActCode::getDiskInfo).logName, nullptr);
}

TEST(ActCodes, Ranges) {
  struct Case {
    int32_t code;
    ActRange range;
  };
  const std::vector<Case> cases = {
      {-1, ActRange::outside},
      {0, ActRange::disk},
      {127, ActRange::disk},
      {128, ActRange::partition},
      {255, ActRange::partition},
      {256, ActRange::steps},
      {511, ActRange::steps},
      {512, ActRange::updated},
      {767, ActRange::updated},
      {768, ActRange::bootManager},
      {800, ActRange::hardwareDatabase},
      {831, ActRange::hardwareDatabase},
      {832, ActRange::virtualContainers},
      {879, ActRange::virtualContainers},
      {880, ActRange::outside},
  };
  for (const Case& c : cases) EXPECT_EQ(RangeOf(c.code), c.range) << c.code;
}

}  // namespace
