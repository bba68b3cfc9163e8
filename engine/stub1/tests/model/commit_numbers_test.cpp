// SPDX-License-Identifier: GPL-2.0-or-later
// The entry numbers given before a table is written: every entry of the
// GPT layout and of the hybrid MBR view ends with a number no other entry
// of its table has, kept where it was already unique.
#include <gtest/gtest.h>

#include <vector>

#include "engine/stub1/model/table/disk_commit.h"

namespace {

// Marks an entry that has no number yet. In the GPT layout a 0 is replaced as well, while in the
// MBR view a 0 stays 0.
constexpr uint32_t kNone = 0xFFFFFFFFu;

struct NumberCase {
  const char* name;
  std::vector<uint32_t> gptIn;
  // Nonzero discards even unique numbers and counts up from 1 in layout order: 5, 2, 9 become 1,
  // 2, 3.
  int renumberAll;
  std::vector<uint32_t> gptOut;
  std::vector<uint32_t> mbrIn;  // empty: no view
  // Must be as long as mbrIn, since the check loops over this vector and would skip view entries
  // missing here.
  std::vector<uint32_t> mbrOut;
};

class Numbers : public ::testing::TestWithParam<NumberCase> {};

TEST_P(Numbers, EveryEntryEndsWithAUniqueNumber) {
  const NumberCase& c = GetParam();
  const uint32_t n = static_cast<uint32_t>(c.gptIn.size());
  // The layout ends in a variable run of entries, so it lives in a zeroed byte buffer sized for n,
  // with room for one when n is 0.
  std::vector<uint8_t> buffer(FDISK::DriveLayoutExSize(n ? n : 1), 0);
  auto* layout = reinterpret_cast<FDISK::DRIVE_LAYOUT_INFORMATION_EX*>(buffer.data());
  layout->PartitionStyle = FDISK::PARTITION_STYLE_GPT;
  layout->PartitionCount = n;
  layout->Gpt.MaxPartitionCount = 128;
  for (uint32_t i = 0; i < n; ++i) layout->Entry(i).PartitionNumber = c.gptIn[i];
  // Room for four entries, so a case may give mbrIn and mbrOut at most four numbers.
  std::vector<uint8_t> viewBuffer(FDISK::DriveLayoutSize(4), 0);
  auto* view = reinterpret_cast<FDISK::DRIVE_LAYOUT_INFORMATION*>(viewBuffer.data());
  view->PartitionCount = static_cast<uint32_t>(c.mbrIn.size());
  for (size_t i = 0; i < c.mbrIn.size(); ++i)
    view->Entry(static_cast<uint32_t>(i)).PartitionNumber = c.mbrIn[i];
  ASSERT_EQ(CorrectDriveLayout_PartitionNumber(layout, c.mbrIn.empty() ? nullptr : view, 512,
                                               c.renumberAll),
            JRV_OK);
  for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(layout->Entry(i).PartitionNumber, c.gptOut[i]) << i;
  for (size_t i = 0; i < c.mbrOut.size(); ++i)
    EXPECT_EQ(view->Entry(static_cast<uint32_t>(i)).PartitionNumber, c.mbrOut[i]) << i;
}

// In the last case the view's free entries get 1 and 3 although the GPT layout already uses 1:
// each table is numbered on its own.
INSTANTIATE_TEST_SUITE_P(
    Tables, Numbers,
    ::testing::Values(
        NumberCase{"kept", {3, 1, 2}, 0, {3, 1, 2}, {}, {}},
        NumberCase{"newTakeTheLowestFree", {3, kNone, 1, 0}, 0, {3, 2, 1, 4}, {}, {}},
        NumberCase{"renumberAllInLayoutOrder", {5, 2, 9}, 1, {1, 2, 3}, {}, {}},
        NumberCase{"aNumberBeyondTheTableIsNew", {200, kNone}, 0, {200, 1}, {}, {}},
        NumberCase{"viewNewEntriesOnly", {1, 2}, 0, {1, 2}, {2, kNone, 0, kNone}, {2, 1, 0, 3}}),
    [](const ::testing::TestParamInfo<NumberCase>& info) { return std::string(info.param.name); });

}  // namespace
