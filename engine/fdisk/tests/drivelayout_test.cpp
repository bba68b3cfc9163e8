// SPDX-License-Identifier: GPL-2.0-or-later
// The drive-layout getters and setters: the buffer protocol with blocks that
// answer the layout codes themselves, and the choice between the system's
// view and the table on the disk.
#include <gtest/gtest.h>

#include "compat/omvl/services/omvl_errors.h"
#include "engine/fdisk/drivelayout.h"
#include "engine/fdisk/src/gpt/gptdisk.h"
#include "engine/fdisk/src/layout/dlstatus.h"
#include "engine/fdisk/src/layout/layoututils.h"
#include "engine/fdisk/src/mbr/mbrdisk.h"
#include "gpt_test_support.h"
#include "testsupport/needs.h"

namespace {

using namespace fdisktest;
using FDISK::DRIVE_LAYOUT_INFORMATION;
using FDISK::DRIVE_LAYOUT_INFORMATION_EX;

// An MBR view of n entries as a block would hand it out.
std::vector<uint8_t> SystemView(uint32_t n) {
  // The size is 8 bytes of header plus 32 per entry, so 32 entries take 1032 bytes and 40 take
  // 1288. The buffer sizes expected further down follow from this.
  std::vector<uint8_t> v(FDISK::DriveLayoutSize(n));
  auto* l = reinterpret_cast<DRIVE_LAYOUT_INFORMATION*>(v.data());
  l->PartitionCount = n;
  l->Signature = 0x5151;
  for (uint32_t i = 0; i < n; ++i) {
    l->Entry(i).PartitionType = 0x83;
    l->Entry(i).StartingOffset = (i + 1) * 1048576ull;
  }
  return v;
}

std::vector<uint8_t> SystemViewEx(uint32_t n) {
  // Here the header is 44 bytes and an entry 140, so 32 entries take 4524 bytes. Offsets, lengths
  // and the style of each entry stay zero; tests that need real positions use MbrAsEx instead.
  std::vector<uint8_t> v(FDISK::DriveLayoutExSize(n));
  auto* l = reinterpret_cast<DRIVE_LAYOUT_INFORMATION_EX*>(v.data());
  l->PartitionStyle = FDISK::PARTITION_STYLE_MBR;
  l->PartitionCount = n;
  l->Mbr.Signature = 0x5151;
  for (uint32_t i = 0; i < n; ++i) l->Entry(i).Mbr.PartitionType = 0x83;
  return v;
}

class BlankDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = dir_.File("blank.img");
    ASSERT_TRUE(MakeImage(image_, 16 << 20));
  }
  TempDir dir_;
  std::string image_;
};

// A handedIn of 0 means the caller starts with a null pointer and size 0. The last size in asked
// is also the one the caller must end up with.
struct GrowthCase {
  const char* name;
  uint32_t entries;             // in the system's view
  uint32_t handedIn;            // size of the buffer the caller hands in
  bool moreData;                // the block answers with the head of the view
  std::vector<uint32_t> asked;  // buffer sizes offered to the block, in order
};

class MbrBufferProtocol : public BlankDisk, public ::testing::WithParamInterface<GrowthCase> {};

TEST_P(MbrBufferProtocol, GrowsAsTheBlockAsks) {
  const GrowthCase& c = GetParam();
  ImageDisk disk(image_);
  disk.m_systemView = SystemView(c.entries);
  disk.m_answerMoreData = c.moreData;
  TestMemory mm;
  Owned<DRIVE_LAYOUT_INFORMATION> view(&mm);
  // The buffer has to come from the same allocator that the getter is given, because the getter
  // may free it and put a larger one in its place.
  if (c.handedIn) {
    view.p = static_cast<DRIVE_LAYOUT_INFORMATION*>(mm.Malloc(c.handedIn));
    view.size = c.handedIn;
  }
  ASSERT_EQ(FDISK::GetDriveLayoutInt(&disk, &mm, nullptr, &view.p, &view.size), 0u);
  EXPECT_EQ(disk.m_askedSizes, c.asked);
  EXPECT_EQ(view.size, c.asked.back());
  EXPECT_EQ(view->PartitionCount, c.entries);
  EXPECT_EQ(view->Signature, 0x5151u);
  // However many buffers were tried, only the one returned may still be allocated.
  EXPECT_EQ(mm.Outstanding(), 1u);
  EXPECT_TRUE(disk.Writes().empty());
}

// The first buffer holds 32 entries (1032 bytes). Forty entries need 1288, so without a hint the
// next try has room for 256 (8200 bytes), but if the block returns the head, its count gives 1288
// directly. A larger buffer from the caller is doubled: 300 entries need 9608 bytes, so 2000, 4000
// and 8000 fail and 16000 fits. One entry needs 40 bytes: a buffer of 39 is replaced before the
// block is asked, one of 40 is used as it is.
INSTANTIATE_TEST_SUITE_P(
    Layout, MbrBufferProtocol,
    ::testing::Values(GrowthCase{"FitsTheFirstBuffer", 32, 0, false, {1032}},
                      GrowthCase{"GrowsTo256Entries", 40, 0, false, {1032, 8200}},
                      GrowthCase{"TakesTheCountFromTheHead", 40, 0, true, {1032, 1288}},
                      GrowthCase{
                          "DoublesALargeBuffer", 300, 2000, false, {2000, 4000, 8000, 16000}},
                      GrowthCase{"ReplacesATinyBuffer", 1, 39, false, {1032}},
                      GrowthCase{"ReusesABufferThatFits", 1, 40, false, {40}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BlankDisk, ExBufferProtocolUsesItsOwnSizes) {
  ImageDisk disk(image_);
  disk.m_systemViewEx = SystemViewEx(40);
  TestMemory mm;
  Owned<DRIVE_LAYOUT_INFORMATION_EX> l(&mm);
  ASSERT_EQ(FDISK::GetDriveLayoutExInt(&disk, &mm, nullptr, &l.p, &l.size), 0u);
  // The disk's own table is read first (its MBR view asked with 1032 bytes).
  EXPECT_EQ(disk.m_askedSizes, (std::vector<uint32_t>{1032, 4524, 35884}));
  EXPECT_EQ(l->PartitionCount, 40u);
  // The list keeps growing over calls, so it is emptied before the second round. With the head
  // returned, the third request is exactly 44 + 140 * 40 = 5644 bytes instead of the 35884 for 256
  // entries.
  disk.m_askedSizes.clear();
  disk.m_answerMoreData = true;
  Owned<DRIVE_LAYOUT_INFORMATION_EX> again(&mm);
  ASSERT_EQ(FDISK::GetDriveLayoutExInt(&disk, &mm, nullptr, &again.p, &again.size), 0u);
  EXPECT_EQ(disk.m_askedSizes, (std::vector<uint32_t>{1032, 4524, 44 + 140 * 40}));
  EXPECT_EQ(mm.Outstanding(), 2u);
}

// 87 is the system code for an invalid parameter. The inner getter returns it too, but traces its
// own error number, 1. No refused call may write to the disk or leave memory allocated.
TEST_F(BlankDisk, NullArgumentsOfTheExportedEntries) {
  ImageDisk disk(image_);
  TestMemory mm;
  DRIVE_LAYOUT_INFORMATION* view = nullptr;
  DRIVE_LAYOUT_INFORMATION_EX* ex = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(GetDriveLayout(nullptr, &mm, &view, &size), 87u);
  EXPECT_EQ(GetDriveLayout(&disk, nullptr, &view, &size), 87u);
  EXPECT_EQ(GetDriveLayout(&disk, &mm, nullptr, &size), 87u);
  EXPECT_EQ(GetDriveLayout(&disk, &mm, &view, nullptr), 87u);
  EXPECT_EQ(GetDriveLayoutEx(&disk, &mm, nullptr, &size), 87u);
  EXPECT_EQ(SetDriveLayout(&disk, &mm, nullptr), 87u);
  EXPECT_EQ(SetDriveLayoutEx(&disk, nullptr, ex), 87u);
  TraceCatcher trace;
  EXPECT_EQ(FDISK::GetDriveLayoutExInt(&disk, &mm, nullptr, nullptr, &size), 87u);
  EXPECT_TRUE(trace.Has("FDiskError 0x00000001, file: jrv/fdisk/src/dl"));
  EXPECT_TRUE(disk.Writes().empty());
  EXPECT_EQ(mm.Outstanding(), 0u);
}

TEST_F(BlankDisk, NullSizePointerFreesTheBufferHandedInAndReturnsANewOne) {
  ImageDisk disk(image_);
  TestMemory mm;
  // Without a size pointer the getter cannot learn how large this buffer is, so it must not reuse
  // it. After the call only layout is valid; handed points to freed memory.
  auto* handed = static_cast<DRIVE_LAYOUT_INFORMATION_EX*>(mm.Malloc(100000));
  DRIVE_LAYOUT_INFORMATION_EX* layout = handed;
  ASSERT_EQ(GetDriveLayoutEx(&disk, &mm, &layout, nullptr), 0u);
  ASSERT_NE(layout, nullptr);
  EXPECT_EQ(mm.Outstanding(), 1u);  // the handed-in buffer went back
  EXPECT_EQ(layout->PartitionStyle, FDISK::PARTITION_STYLE_MBR);
  EXPECT_EQ(layout->PartitionCount, 0u);
  mm.Free(layout);

  // With a block that answers, the fresh buffer is the 4524-byte one.
  disk.m_systemViewEx = SystemViewEx(2);
  layout = static_cast<DRIVE_LAYOUT_INFORMATION_EX*>(mm.Malloc(100000));
  ASSERT_EQ(GetDriveLayoutEx(&disk, &mm, &layout, nullptr), 0u);
  // Had the old buffer been offered to the block, the last request would have been for 100000
  // bytes. Only the last one is checked because the disk's own table is read before it.
  EXPECT_EQ(disk.m_askedSizes.back(), 4524u);
  EXPECT_EQ(layout->PartitionCount, 2u);
  mm.Free(layout);
  EXPECT_EQ(mm.Outstanding(), 0u);
}

TEST_F(BlankDisk, NoMemoryIsReportedAs8) {
  ImageDisk disk(image_);
  TestMemory mm;
  // With 0 the very first allocation fails. The trace carries the internal number 2, while the
  // caller gets the system code 8 and its pointer stays null.
  mm.FailAfter(0);
  DRIVE_LAYOUT_INFORMATION* view = nullptr;
  uint32_t size = 0;
  TraceCatcher trace;
  EXPECT_EQ(FDISK::GetDriveLayoutInt(&disk, &mm, nullptr, &view, &size), 8u);
  EXPECT_EQ(view, nullptr);
  EXPECT_TRUE(trace.Has("FDiskError 0x00000002"));
}

TEST_F(BlankDisk, SettersLetTheSystemWriteWhenItCan) {
  ImageDisk disk(image_);
  TestMemory mm;
  auto view = SystemView(4);
  auto* l = reinterpret_cast<DRIVE_LAYOUT_INFORMATION*>(view.data());
  // Each entry is marked for rewriting, so the empty write list below shows that the block took
  // over the work, not that there was nothing to write.
  for (uint32_t i = 0; i < 4; ++i) l->Entry(i).RewritePartition = 1;
  disk.m_setAnswer = 0;
  ASSERT_EQ(SetDriveLayout(&disk, &mm, l), 0u);
  ASSERT_EQ(disk.m_setLayouts.size(), 1u);
  // The block must receive the caller's layout byte for byte.
  EXPECT_EQ(disk.m_setLayouts[0], view);
  EXPECT_TRUE(disk.Writes().empty());

  auto ex = SystemViewEx(4);
  disk.m_setAnswer = OMVL::OMVL_E_NO_DEVICE;  // another failure is the answer
  EXPECT_EQ(SetDriveLayoutEx(&disk, &mm, reinterpret_cast<DRIVE_LAYOUT_INFORMATION_EX*>(ex.data())),
            OMVL::OMVL_E_NO_DEVICE);
  EXPECT_TRUE(disk.Writes().empty());

  // The disk information cannot be had: nothing is written.
  disk.m_infoStatus = OMVL::OMVL_E_NO_DEVICE;
  EXPECT_EQ(SetDriveLayout(&disk, &mm, l), OMVL::OMVL_E_NO_DEVICE);
  // The count covers the two calls above, including the one that failed. It stays at 2 because the
  // missing disk information stops this call before the layout reaches the block. The status alone
  // would not show that, as the block is still set to answer with the same error.
  EXPECT_EQ(disk.m_setLayouts.size(), 2u);
}

// A GPT disk with a hybrid MBR whose block reports the MBR view (as a
// system that does not know GPT would).
class SystemViewOfHybrid : public ::testing::Test {
 protected:
  // The hybrid MBR mirrors GPT partitions 2 and 3. sgdisk puts its protective entry first, so the
  // mirrors are entries 1 and 2 of the MBR.
  void SetUp() override {
    if (!HaveTool("sgdisk")) VX_MISSING() << "sgdisk missing";
    image_ = dir_.File("h.img");
    ASSERT_TRUE(SgdiskImage(
        image_, 128 << 20,
        {"-o -n 1:2048:+20M -t 1:ef00 -n 2:0:+40M -t 2:af00 -n 3:0:+40M -t 3:0700", "-h 2:3"}));
  }
  // Reads the MBR from the image and converts it entry by entry to the extended form, ready to be
  // handed out as the block's answer. It checks with EXPECT because gtest's ASSERT macros only
  // work in functions that return void.
  std::vector<uint8_t> MbrAsEx() {
    ImageDisk disk(image_);
    TestMemory mm;
    Owned<DRIVE_LAYOUT_INFORMATION> view(&mm);
    EXPECT_EQ(FDISK::ReadPartitionTable(&disk, &mm, nullptr, &view.p, &view.size), 0u);
    std::vector<uint8_t> out(FDISK::DriveLayoutExSize(view->PartitionCount));
    auto* l = reinterpret_cast<DRIVE_LAYOUT_INFORMATION_EX*>(out.data());
    l->PartitionStyle = FDISK::PARTITION_STYLE_MBR;
    l->PartitionCount = view->PartitionCount;
    l->Mbr.Signature = view->Signature;
    for (uint32_t i = 0; i < view->PartitionCount; ++i)
      FDISK::TranslatePartitionInfo(&view->Entry(i), &l->Entry(i));
    return out;
  }
  TempDir dir_;
  std::string image_;
};

// The block's view agrees with the hybrid MBR, so the table on the disk replaces it: three GPT
// partitions come back. The layout that lost must be freed, leaving one allocation.
TEST_F(SystemViewOfHybrid, TheDisksGptWinsOverAMatchingMbrView) {
  const auto mbr = MbrAsEx();
  ImageDisk disk(image_);
  disk.m_systemViewEx = mbr;
  TestMemory mm;
  Owned<DRIVE_LAYOUT_INFORMATION_EX> l(&mm);
  ASSERT_EQ(FDISK::GetDriveLayoutExInt(&disk, &mm, nullptr, &l.p, &l.size), 0u);
  EXPECT_EQ(l->PartitionStyle, FDISK::PARTITION_STYLE_GPT);
  EXPECT_EQ(l->PartitionCount, 3u);
  EXPECT_EQ(mm.Outstanding(), 1u);
}

// Each mirror is made one sector shorter, while the protective entry at index 0 is left alone. The
// block's view then no longer belongs to the GPT on the disk and must come back unchanged, byte
// for byte.
TEST_F(SystemViewOfHybrid, AnMbrViewThatDoesNotFitTheGptStays) {
  auto mbr = MbrAsEx();
  auto* l0 = reinterpret_cast<DRIVE_LAYOUT_INFORMATION_EX*>(mbr.data());
  // Shift both mirrors so that no end matches a GPT partition.
  for (uint32_t i = 1; i < 3; ++i)
    l0->Entry(i).PartitionLength = l0->Entry(i).PartitionLength - 512;
  ImageDisk disk(image_);
  disk.m_systemViewEx = mbr;
  TestMemory mm;
  Owned<DRIVE_LAYOUT_INFORMATION_EX> l(&mm);
  ASSERT_EQ(FDISK::GetDriveLayoutExInt(&disk, &mm, nullptr, &l.p, &l.size), 0u);
  EXPECT_EQ(l->PartitionStyle, FDISK::PARTITION_STYLE_MBR);
  EXPECT_EQ(0, std::memcmp(l.p, mbr.data(), mbr.size()));
}

// No view is set, so the block does not answer and the layout comes from the disk. Its size is
// then exact for three entries, 44 + 3 * 140 = 464 bytes, not the 4524 first offered to a block.
TEST_F(SystemViewOfHybrid, WithoutAnAnswerTheDiskAlwaysWins) {
  ImageDisk disk(image_);
  TestMemory mm;
  Owned<DRIVE_LAYOUT_INFORMATION_EX> l(&mm);
  ASSERT_EQ(GetDriveLayoutEx(&disk, &mm, &l.p, &l.size), 0u);
  EXPECT_EQ(l->PartitionStyle, FDISK::PARTITION_STYLE_GPT);
  EXPECT_EQ(l.size, FDISK::DriveLayoutExSize(3));
}

}  // namespace
