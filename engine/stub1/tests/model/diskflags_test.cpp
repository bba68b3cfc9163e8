// SPDX-License-Identifier: GPL-2.0-or-later
// The disk's allowed actions over hand-built models: the offline and Apple
// map disks, the migration size threshold, the partitions' contribution,
// the restrictions of read-only and held disks, and the conversion tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/tests/model_fixture.h"
#include "mirel/settings/layout.h"

namespace {

using vxtest::ModelTest;

// Bits({8, 30}) gives 0x40000100. A repeated position changes nothing, and each must lie in 0 to
// 31, since shifting a 32-bit value further is undefined.
uint32_t Bits(std::initializer_list<int> bits) {
  uint32_t w = 0;
  for (int b : bits) w |= 1u << b;
  return w;
}

// EngineSettings::m_Layout is a static that outlives each test, so the fixture copies it before
// the test body and puts it back afterwards. Without that, the migration test's setting would
// reach whichever test runs next.
class DiskFlagsTest : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    savedLayout_ = EngineSettings::m_Layout;
  }
  void TearDown() override {
    EngineSettings::m_Layout = savedLayout_;
    ModelTest::TearDown();
  }

  // The parameters are read, widened by extraFlags and written back, so flags that AddDisk already
  // set stay in place.
  CDisk* Disk(uint32_t number, uint32_t style, uint64_t sectors, uint32_t extraFlags = 0) {
    CDisk* d = AddDisk(number, style, -1, sectors);
    dprms_ p{};
    d->GetDiskParams(&p);
    p.flags = static_cast<uint32_t>(p.flags) | extraFlags;
    d->SetDiskParams(p);
    // On GPT the first 34 sectors hold the protective MBR, the header and 32 sectors of entries
    // (with 512-byte sectors); on MBR only sector 0 is taken. For 1 << 21 sectors the arguments
    // are 34 and 2097118 on GPT, 1 and 2097151 on MBR.
    d->SetUsableSectors(style == DISK_STYLE_GPT ? 34 : 1,
                        sectors - (style == DISK_STYLE_GPT ? 34 : 1));
    return d;
  }

  // A failed call is reported with EXPECT because the ASSERT macros need a function returning
  // void. The test then goes on with whatever the zeroed structure holds.
  static ACT_FLAGS Flags(CDisk* d) {
    ACT_FLAGS f{};
    EXPECT_EQ(d->GetActionFlags(&f), 0u);
    return f;
  }

  t_Layout savedLayout_{};
};

TEST_F(DiskFlagsTest, AnOfflineDiskHasOnlyItsTwoBitsAndAllowsNothing) {
  CDisk* d = Disk(0, DISK_STYLE_MBR, 1ull << 21, DISK_FLAG_OFFLINE | DISK_FLAG_SSD);
  // The partition is there so that any bit contributed by partitions would show up in the exact
  // comparisons below.
  AddPrimary(d, 0x07, 2048, 4095);
  const ACT_FLAGS f = Flags(d);
  EXPECT_EQ(static_cast<uint32_t>(f.word[0]), 0u);
  EXPECT_EQ(static_cast<uint32_t>(f.word[1]), Bits({8, 30}));
  EXPECT_EQ(static_cast<uint32_t>(f.word[2]), 0u);
  EXPECT_EQ(static_cast<uint32_t>(f.word[3]), 0u);
  for (int action = 0; action <= 7; ++action)
    EXPECT_FALSE(d->IsActionEnable(static_cast<CDisk::diskActionFlag>(action))) << action;
}

TEST_F(DiskFlagsTest, AnAppleMapDiskHasOnlyTheCommonBits) {
  CDisk* d = Disk(0, DISK_STYLE_APT, 1ull << 21, DISK_FLAG_SSD | DISK_FLAG_SSD_WIPE);
  const ACT_FLAGS f = Flags(d);
  EXPECT_EQ(static_cast<uint32_t>(f.word[0]), Bits({6, 7}));
  EXPECT_EQ(static_cast<uint32_t>(f.word[1]), Bits({8, 10, 17, 18}));
  EXPECT_EQ(static_cast<uint32_t>(f.word[2]), 0u);
}

TEST_F(DiskFlagsTest, AnEmptyBasicMbrDiskAloneInTheComputer) {
  CDisk* d = Disk(0, DISK_STYLE_MBR, 1ull << 21);
  const ACT_FLAGS f = Flags(d);
  // Empty: no copy, no partition-derived bits, w1 3/25/27/28 and w2 8/9
  // cleared; conversion to GPT possible (nothing to move).
  EXPECT_EQ(static_cast<uint32_t>(f.word[0]), Bits({0, 2, 3, 13, 14, 15}));
  EXPECT_EQ(static_cast<uint32_t>(f.word[1]), Bits({8, 10, 17, 18, 24}));
  // Bit 0 is the one that the conversion tests below compare with CanConvertToBasicGPT.
  EXPECT_EQ(static_cast<uint32_t>(f.word[2]), Bits({0, 10}));
}

// The migration threshold: only a computer of more than one disk offers
// the bit at all; then the size or the setting decides.
TEST_F(DiskFlagsTest, TheMigrationBitFollowsTheSizeThresholdAndTheSetting) {
  // The rows pair 4724464023 and 4724464024 sectors, the last size without the bit and the first
  // with it. The setting lifts the size condition even for a small disk, while a single disk gets
  // no bit even at the full size.
  struct Case {
    uint64_t sectors;
    bool migrateAll;
    int disks;
    bool expected;
  } cases[] = {
      {4724464023ull, false, 2, false}, {4724464024ull, false, 2, true},
      {4724464023ull, true, 2, true},   {1ull << 21, true, 2, true},
      {4724464024ull, false, 1, false},
  };
  for (const Case& c : cases) {
    // Each row starts from an empty computer, so the disk count is the row's own and numbers 0 and
    // 1 are free again.
    comp_->DeleteDisksList();
    EngineSettings::m_Layout.setFlag(LF_MIGRATE_TO_ALL_DISKS, c.migrateAll);
    CDisk* d = Disk(0, DISK_STYLE_MBR, c.sectors);
    // The second disk must exist before the flags are read, because the answer for the first
    // depends on how many there are.
    if (c.disks > 1) Disk(1, DISK_STYLE_MBR, 1ull << 21);
    const ACT_FLAGS f = Flags(d);
    EXPECT_EQ((static_cast<uint32_t>(f.word[2]) >> 3) & 1, c.expected ? 1u : 0u)
        << c.sectors << " migrateAll " << c.migrateAll << " disks " << c.disks;
    // Bit 10 of word 0 follows the number of disks alone; neither size nor setting moves it.
    EXPECT_EQ((static_cast<uint32_t>(f.word[0]) >> 10) & 1, c.disks > 1 ? 1u : 0u);
  }
}

TEST_F(DiskFlagsTest, ReadOnlyAndWithoutMbrDisksLoseTheirWritingBits) {
  CDisk* ro = Disk(0, DISK_STYLE_MBR, 1ull << 21, DPRM_FLAG_READ_ONLY);
  // A second disk gives word 0 bit 10 a reason to be set, so finding it clear is due to the
  // read-only flag and not to a lone disk.
  Disk(1, DISK_STYLE_MBR, 1ull << 21);
  AddPrimary(ro, 0x07, 2048, 4095);
  ACT_FLAGS f = Flags(ro);
  EXPECT_EQ(static_cast<uint32_t>(f.word[0]) & Bits({0, 2, 3, 10, 14}), 0u);
  EXPECT_EQ(static_cast<uint32_t>(f.word[1]) & Bits({3, 18, 24, 25, 26, 27, 28, 29, 31, 7}), 0u);
  EXPECT_EQ(static_cast<uint32_t>(f.word[2]) & Bits({0, 1, 3}), 0u);
  EXPECT_TRUE(static_cast<uint32_t>(f.word[1]) & Bits({8, 10, 17}));

  CDisk* bare = Disk(2, DISK_STYLE_MBR, 1ull << 21);
  bare->SetMBRAbsent(1);
  // The partition covers sectors 0 to 2097151, the whole disk, leaving no sector in front of it
  // for an MBR.
  AddPrimary(bare, 0x04, 0, (1ull << 21) - 1);
  f = Flags(bare);
  EXPECT_EQ(static_cast<uint32_t>(f.word[0]) & Bits({0, 8, 10, 13, 14, 15}), 0u);
  EXPECT_EQ(static_cast<uint32_t>(f.word[1]) & Bits({24, 25, 26, 29}), 0u);
}

// A plain GPT disk: not hybrid, boots by UEFI; it can become hybrid only
// when its first partition is the EFI system partition and more follow.
TEST_F(DiskFlagsTest, APlainGptDiskOffersUefiAndTheHybridConversion) {
  CDisk* d = Disk(0, DISK_STYLE_GPT, 1ull << 21);
  CPartition* efi = AddPrimary(d, 0x01, 2048, 206847);
  efi->SetVolumeTypeGUID(&GptType::EfiSystem);
  AddPrimary(d, 0x01, 206848, 1000000);
  d->CorrectPartitionsList();
  ACT_FLAGS f = Flags(d);
  EXPECT_EQ((static_cast<uint32_t>(f.word[1]) >> 31) & 1, 1u);
  EXPECT_EQ((static_cast<uint32_t>(f.word[1]) >> 7) & 1, 1u);
  EXPECT_EQ(static_cast<uint32_t>(f.word[1]) & Bits({24, 25, 27}), 0u);
  // Despite its name, IsMsr is true for a partition with the EFI system type.
  ASSERT_TRUE(efi->IsMsr());
  EXPECT_TRUE(CanConvertToRetainedGPT(d));
  EXPECT_EQ((static_cast<uint32_t>(f.word[2]) >> 1) & 1, 1u);
  // Marking the disk as retained swaps the two sets: bits 7 and 31 go, 24 and 27 appear.
  d->SetRetained(1);
  f = Flags(d);
  EXPECT_EQ(static_cast<uint32_t>(f.word[1]) & Bits({7, 31}), 0u);
  EXPECT_EQ(static_cast<uint32_t>(f.word[1]) & Bits({24, 27}), Bits({24, 27}));
}

// The GPT's backup copy needs 33 sectors behind the last partition, and
// one more; a partition that cannot shrink must leave them free.
TEST_F(DiskFlagsTest, ConversionToGptNeedsThirtyFourFreeSectorsOrAResizablePartition) {
  const uint64_t sectors = 1ull << 21;
  for (uint64_t gap : {33ull, 34ull, 0ull}) {
    comp_->DeleteDisksList();
    CDisk* d = Disk(0, DISK_STYLE_MBR, sectors);
    // The gap is the number of sectors left after the partition: 33 is one too few, 34 just
    // enough, and 0 leaves none.
    CPartition* last = AddPrimary(d, 0x07, 2048, d->GetEnd() - gap);
    d->CorrectPartitionsList();
    // No file system facts were set, so the partition cannot shrink and the gap alone decides the
    // outcome.
    ASSERT_FALSE(last->IsResizeEnable());
    EXPECT_EQ(CanConvertToBasicGPT(d), gap >= 34) << gap;
    const ACT_FLAGS f = Flags(d);
    // The action bit must agree with the direct question above, so a change to one rule has to
    // reach both.
    EXPECT_EQ(static_cast<uint32_t>(f.word[2]) & 1u, gap >= 34 ? 1u : 0u) << gap;
  }
}

TEST_F(DiskFlagsTest, AResizableLastPartitionAllowsTheConversionWithoutRoom) {
  CDisk* d = Disk(0, DISK_STYLE_MBR, 1ull << 21);
  // The partition runs to the disk's end, the gap of 0 that is refused in the previous test; only
  // the FAT16 facts set below make the difference.
  CPartition* last = AddPrimary(d, 0x06, 2048, d->GetEnd());
  PartFsFacts facts;
  facts.fsType = FS_FAT16;
  facts.formatted = true;
  last->SetFsFacts(facts);
  d->CorrectPartitionsList();
  ASSERT_TRUE(last->IsResizeEnable());
  EXPECT_TRUE(CanConvertToBasicGPT(d));
}

TEST_F(DiskFlagsTest, CylinderValidityLooksAtTheLastAllocatedEntry) {
  CDisk* d = Disk(0, DISK_STYLE_MBR, 1ull << 21);
  EXPECT_TRUE(d->IsCHSValid());
  const uint64_t chsEnd = d->GetAbsoluteSector(d->GetCylinders(), 0, 0);
  // A partition ending exactly on chsEnd is still valid; the one-sector partition added next, one
  // sector further, is not.
  AddPrimary(d, 0x07, 2048, chsEnd);
  d->CorrectPartitionsList();
  EXPECT_TRUE(d->IsCHSValid());
  CPartition* beyond = AddPrimary(d, 0x07, chsEnd + 1, chsEnd + 1);
  d->CorrectPartitionsList();
  EXPECT_EQ(d->GetLastNotFreePartition(), beyond);
  EXPECT_FALSE(d->IsCHSValid());
}

TEST_F(DiskFlagsTest, CanCreateNewPartNeedsAFreeBlockThatAllowsCreation) {
  CDisk* d = Disk(0, DISK_STYLE_MBR, 1ull << 21);
  AddPrimary(d, 0x07, 2048, 4095);
  d->CorrectPartitionsList();
  // The starting value of -1 lets the later check show that the call wrote to the variable.
  int other = -1;
  const bool can = d->CanCreateNewPart(&other);
  // The answer is the free blocks' own creation bit; a null flag pointer
  // asks nothing of the allocated partitions.
  ACT_FLAGS own{};
  bool anyFreeCreates = false;
  for (CPartition* p = d->GetFirstPartition(); p; p = d->GetNextPartition(p))
    if (p->IsFreeSpace() && p->GetActionFlags(&own, 0) == 0 && (own.word[0] & 1u))
      anyFreeCreates = true;
  EXPECT_EQ(can, anyFreeCreates);
  EXPECT_NE(other, -1);
  EXPECT_EQ(d->CanCreateNewPart(nullptr), can);
}

}  // namespace
