// SPDX-License-Identifier: GPL-2.0-or-later
// The rules of the disk model on hand-built disks (255 heads, 63 sectors,
// so a cylinder is 16065 sectors): the free-block rebuild and what it
// marks, the geometry corrections and sizes, sector access with the write
// switch, the look-ups by label, path and role, and the extended
// partition's own list, bounds and locks.
#include <gtest/gtest.h>

#include <memory>

#include "engine/base/progressrwstat.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/tests/model_fixture.h"
#include "mirel/settings/layoutini.h"

namespace {

constexpr uint64_t kCyl = 16065;

class Rules : public vxtest::ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    saved_ = std::make_unique<t_Layout>(EngineSettings::m_Layout);
    SetLayoutDefaults(&EngineSettings::m_Layout);
    EngineSettings::m_Layout.setFlag(LF_LOADED, true);
  }
  void TearDown() override {
    EngineSettings::m_Layout = *saved_;
    CBaseObj::m_writeEnable = 0;
    CBaseObj::m_lockEnable = 0;
    ModelTest::TearDown();
  }
  std::vector<std::pair<uint64_t, uint64_t>> Free(CDisk* disk) {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (CPartition* p = disk->GetFirstPartition(); p; p = disk->GetNextPartition(p))
      if (p->IsFreeSpace()) out.emplace_back(p->GetStart(), p->GetEnd());
    return out;
  }
  std::unique_ptr<t_Layout> saved_;
};

TEST_F(Rules, RebuildMakesFreeBlocksAndMarksWhatCannotBe) {
  CDisk* disk = AddDisk(0);
  const uint64_t last = disk->GetLastUsableSector();
  // An empty MBR disk: one block from sector 1 to the last usable one.
  ASSERT_EQ(disk->CorrectPartitionsList(), JRV_OK);
  EXPECT_EQ(Free(disk), (std::vector<std::pair<uint64_t, uint64_t>>{{1, last}}));

  // A gap that holds no cylinder from its first boundary gets no block; a
  // gap that does, gets one; a one-sector partition and two overlapping
  // ones are marked.
  CPartition* a = AddPrimary(disk, 0x07, 63, kCyl - 1);
  CPartition* b = AddPrimary(disk, 0x07, kCyl + 4000, 3 * kCyl - 1);
  CPartition* one = AddPrimary(disk, 0x07, 5 * kCyl, 5 * kCyl);
  CPartition* c = AddPrimary(disk, 0x83, 6 * kCyl, 8 * kCyl);
  CPartition* d = AddPrimary(disk, 0x83, 8 * kCyl, 9 * kCyl);
  ASSERT_EQ(disk->CorrectPartitionsList(), JRV_OK);
  EXPECT_EQ(Free(disk), (std::vector<std::pair<uint64_t, uint64_t>>{{3 * kCyl, 5 * kCyl - 1},
                                                                    {9 * kCyl + 1, last}}));
  EXPECT_FALSE(a->IsError());
  EXPECT_FALSE(b->IsError());
  EXPECT_TRUE(one->IsError());
  EXPECT_TRUE(c->IsError());
  EXPECT_TRUE(d->IsError());
  // Numbers and neighbours follow the rebuilt list.
  EXPECT_EQ(b->GetNextPartition()->GetStart(), 3 * kCyl);
  EXPECT_EQ(one->GetPartNumber(), 3u);
}

TEST_F(Rules, PartitionsPastTheDiskEnd) {
  CDisk* disk = AddDisk(0);
  const uint64_t end = disk->GetEnd();
  CPartition* near = AddPrimary(disk, 0x07, 63, end + 1000);
  ASSERT_EQ(disk->CorrectPartitionsList(), JRV_OK);
  EXPECT_TRUE(near->IsError());
  // With "Allow partitions to overlap disk end" up to half the disk is
  // tolerated, and no further.
  near->MarkError(0);
  EngineSettings::m_Layout.setFlag(LF_OVERLAP_DISK_END, true);
  ASSERT_EQ(disk->CorrectPartitionsList(), JRV_OK);
  EXPECT_FALSE(near->IsError());
  CPartition* far = AddPrimary(disk, 0x07, end + 2000, end + end / 2 + 2000);
  ASSERT_EQ(disk->CorrectPartitionsList(), JRV_OK);
  EXPECT_TRUE(far->IsError());
}

TEST_F(Rules, CorrectionsSizesAndTheBootLoaderArea) {
  CDisk* disk = AddDisk(0);
  EXPECT_EQ(disk->CorrectExtendedStart(0), kCyl);
  EXPECT_EQ(disk->CorrectPrimaryStart(0), 63u);
  EXPECT_EQ(disk->CorrectPrimaryStart(kCyl + 5), kCyl);
  EXPECT_EQ(disk->CorrectLogicalStart(0), kCyl + 63);
  EXPECT_EQ(disk->CorrectLogicalStart(3 * kCyl + 100), 3 * kCyl + 63);
  EXPECT_EQ(disk->CorrectPartitionEnd(kCyl + 5), 2 * kCyl - 1);
  EXPECT_EQ(disk->GetEFISize(), 262144u);
  // The boot-loader area: 1 MiB, or less when the first partition starts
  // earlier, never under a track.
  EXPECT_EQ(disk->GetBootLoaderSize(), 2048u);
  AddPrimary(disk, 0x07, 63, kCyl - 1);
  EXPECT_EQ(disk->GetBootLoaderSize(), 63u);
  CDisk* early = AddDisk(1);
  AddPrimary(early, 0x07, 10, kCyl - 1);
  EXPECT_EQ(early->GetBootLoaderSize(), 63u);
  // Without boundary correction only the usable area bounds them.
  disk->SetBoundariesCorrectionEnabled(0);
  EXPECT_EQ(disk->CorrectPrimaryStart(0), 1u);
  EXPECT_EQ(disk->CorrectPrimaryStart(kCyl + 5), kCyl + 5);
  EXPECT_EQ(disk->CorrectLogicalStart(kCyl + 5), kCyl + 5);
  EXPECT_EQ(disk->CorrectPartitionEnd(kCyl + 5), kCyl + 5);
  EXPECT_EQ(disk->CorrectPartitionEnd(disk->GetSize() + 9), disk->GetLastUsableSector());
  // The smallest disk the partitions fit on, the unusable tail included.
  CDisk* gpt = AddDisk(2, DISK_STYLE_GPT);
  gpt->SetUsableSectors(34, gpt->GetSize() - 34);
  AddPrimary(gpt, 0x07, 2048, 3 * kCyl);
  EXPECT_EQ(gpt->GetMinSize() % kCyl, 33u);
}

// A partition placed by a plan gets a block over its own sectors where
// the rebuild shows none (gaps smaller than a cylinder), and the block
// that holds it where there is one; an area that leaves the usable
// sectors or meets a partition gets none. A GPT disk: partitions at
// 2048 and 1,003,000 with a gap of 3,000 sectors between, a block of
// 100,000 sectors, and the last one ending 2,048 sectors before the last
// usable sector.
TEST_F(Rules, APlacedPartitionGetsABlockOverItsOwnSectorsOnly) {
  using Range = std::pair<uint64_t, uint64_t>;
  constexpr uint64_t kSectors = 1ull << 21, kLast = kSectors - 34;
  const struct Case {
    const char* what;
    Range area;
    bool given;
    Range block;  // the block given
  } cases[] = {
      {"the last, partial cylinder, up to the last usable sector",
       {kLast - 2047, kLast},
       true,
       {kLast - 2047, kLast}},
      {"a gap smaller than a cylinder", {1000000, 1002999}, true, {1000000, 1002999}},
      {"inside a block", {1500100, 1500199}, true, {1500000, 1599999}},
      {"past the last usable sector", {kLast - 2047, kLast + 1}, false, {}},
      {"before the first usable sector", {0, 33}, false, {}},
      {"over a partition's end", {999000, 1000500}, false, {}},
      {"over a partition's start", {1002000, 1003000}, false, {}},
      {"from a block over the next partition", {1599000, 1600100}, false, {}},
  };
  uint32_t number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CDisk* disk = AddDisk(number++, DISK_STYLE_GPT, -1, kSectors);
    disk->SetUsableSectors(34, kLast);
    AddPrimary(disk, 0x07, 2048, 999999);
    AddPrimary(disk, 0x07, 1003000, 1499999);
    AddPrimary(disk, 0x07, 1600000, kLast - 2048);
    ASSERT_EQ(disk->CorrectPartitionsList(), JRV_OK);
    ASSERT_EQ(Free(disk), (std::vector<Range>{{1500000, 1599999}}));

    CPartition* block = nullptr;
    const JRV_STATUS rc = disk->FreeBlockForPlacement(c.area.first, c.area.second, &block);
    if (!c.given) {
      EXPECT_EQ(rc, JRV_E_NO_FREE_SPACE);
      EXPECT_EQ(block, nullptr);
      EXPECT_EQ(Free(disk), (std::vector<Range>{{1500000, 1599999}}));
      continue;
    }
    ASSERT_EQ(rc, JRV_OK);
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(block->IsFreeSpace());
    EXPECT_EQ(Range(block->GetStart(), block->GetEnd()), c.block);
    // The list still ascends, and the partition lands exactly there.
    uint64_t previous = 0;
    for (CPartition* p = disk->GetFirstPartition(); p; p = disk->GetNextPartition(p)) {
      EXPECT_GT(p->GetStart(), previous);
      previous = p->GetEnd();
    }
    CPartition* made = nullptr;
    ASSERT_EQ(
        disk->CreatePartition1(0x07, c.area.first, c.area.second - c.area.first + 1, &made, 0),
        JRV_OK);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(Range(made->GetStart(), made->GetEnd()), c.area);
    EXPECT_FALSE(made->IsError());
  }
}

TEST_F(Rules, DiskWriteWritesNothingWhileWritingIsOff) {
  UseImages({0x11111111});
  CDisk* disk = AddDisk(0, DISK_STYLE_MBR, 0);
  std::vector<uint8_t> sector(512, 0xAB), back(512, 0);
  _PROGRESS_RW_STATISTIC stat{};
  CBaseObj::m_writeEnable = 0;
  EXPECT_EQ(disk->DiskWrite(100, 1, sector.data(), &stat), JRV_OK);
  EXPECT_EQ(static_cast<uint64_t>(stat.bytesWritten), 0u);
  ASSERT_EQ(disk->DiskRead(100, 1, back.data(), &stat), JRV_OK);
  EXPECT_EQ(back, std::vector<uint8_t>(512, 0));
  // A transfer too fast to time counts one second: the rate is the bytes.
  EXPECT_EQ(static_cast<uint64_t>(stat.readTime), 1u);
  EXPECT_EQ(static_cast<uint64_t>(stat.bytesRead), 512u);
  EXPECT_EQ(static_cast<uint64_t>(stat.readRate), 512u);
  // DirectWrite does not look at the switch.
  ASSERT_EQ(disk->DirectWrite(100, 1, sector.data()), JRV_OK);
  ASSERT_EQ(disk->DirectRead(100, 1, back.data()), JRV_OK);
  EXPECT_EQ(back, sector);
  CBaseObj::m_writeEnable = 1;
  std::vector<uint8_t> other(512, 0x5A);
  EXPECT_EQ(disk->DiskWrite(101, 1, other.data(), &stat), JRV_OK);
  EXPECT_EQ(static_cast<uint64_t>(stat.bytesWritten), 512u);
  ASSERT_EQ(disk->DirectRead(101, 1, back.data()), JRV_OK);
  EXPECT_EQ(back, other);
}

TEST_F(Rules, LookUpsByLabelPathAndRole) {
  CDisk* disk = AddDisk(0, DISK_STYLE_GPT);
  CPartition* data = AddPrimary(disk, 1, 2048, 10239);
  CPartition* win = AddPrimary(disk, 1, 10240, 20479);
  CPartition* root = AddPrimary(disk, 1, 20480, 30719);
  data->SetLabel("Data");
  win->SetLabel("Windows");
  win->SetMountPath("/Volumes/Win");
  root->SetMountPath("/");
  EXPECT_EQ(disk->GetPartByLabel("Data  \t\n"), data);
  EXPECT_EQ(disk->GetPartByLabel("data"), nullptr);
  char path[64] = "/volumes/win/x/y";
  EXPECT_EQ(disk->GetPartByPath(path, 0), win);
  EXPECT_EQ(std::string(path), "/volumes/win/x/y");
  EXPECT_EQ(disk->GetPartByPath(path, 1), win);
  EXPECT_EQ(std::string(path), "/x/y");
  char bare[64] = "/Volumes/Win";
  EXPECT_EQ(disk->GetPartByPath(bare, 1), win);
  EXPECT_EQ(std::string(bare), "/");
  // A longer name that begins with the mount path is another folder.
  char sibling[64] = "/Volumes/Windows/x";
  EXPECT_EQ(disk->GetPartByPath(sibling, 1), nullptr);
  EXPECT_EQ(std::string(sibling), "/Volumes/Windows/x");
  char rootOnly[64] = "/etc/passwd";
  EXPECT_EQ(disk->GetPartByPath(rootOnly, 1), nullptr);
  EXPECT_EQ(disk->GetPartByPath(nullptr, 1), nullptr);
  for (const uint16_t letter : {u'a', u'A', u'B', u'['})
    EXPECT_EQ(disk->GetPartByLetter(letter), nullptr);
  EXPECT_EQ(comp_->GetPartByLabel("Windows"), win);
  EXPECT_EQ(disk->GetPartBySymLink("/dev/x", nullptr), nullptr);
  EXPECT_EQ(disk->GetMaxPrimariesNumber(), 128u);
  EXPECT_EQ(disk->FindEmptySlotForNewPartition(), 1);

  // A Storage Spaces partition counts only while it is not formatted.
  const _GUID pool = vxtest::GuidOfWords(0xE75CAF8F, 0x4CEEF680, 0x01B0A3AF, 0x2DFC6EE5);
  data->SetVolumeTypeGUID(&pool);
  EXPECT_EQ(disk->IsStoragePool(), 1);
  PartFsFacts facts;
  facts.fsType = FS_NTFS;
  facts.formatted = true;
  data->SetFsFacts(facts);
  EXPECT_EQ(disk->IsStoragePool(), 0);

  CDisk* apple = AddDisk(1, DISK_STYLE_APT);
  EXPECT_EQ(apple->GetMaxPrimariesNumber(), 0u);
  EXPECT_EQ(apple->FindEmptySlotForNewPartition(), 0);
  CDisk* mbr = AddDisk(2);
  for (int i = 0; i < 4; ++i) AddPrimary(mbr, 0x07, 63 + i * kCyl, (i + 1) * kCyl - 1);
  EXPECT_EQ(mbr->GetMaxPrimariesNumber(), 4u);
  EXPECT_EQ(mbr->FindEmptySlotForNewPartition(), 0);
}

TEST_F(Rules, ExtendedPartitionListBoundsAndLocks) {
  CDisk* disk = AddDisk(0);
  AddPrimary(disk, 0x07, 63, kCyl - 1);
  tag_Partition t{};
  t.type = 0x05;
  t.flags = PART_FLAG_PRIMARY | vxtest::kNoSlotBits;
  disk->SetSizes(kCyl, 40 * kCyl - 1, &t);
  CPartition* made = nullptr;
  ASSERT_EQ(disk->AddPartition(&t, &made), JRV_OK);
  CExtendedPartition* ext = disk->GetExtended();
  ASSERT_EQ(ext, made);
  // Empty: one free block from its start + 1 to its end.
  ASSERT_NE(ext->GetFirstPartition(), nullptr);
  EXPECT_EQ(ext->GetFirstPartition()->GetStart(), kCyl + 1);
  EXPECT_EQ(ext->GetFirstPartition()->GetEnd(), 40 * kCyl - 1);
  EXPECT_EQ(ext->GetNextPartition(ext->GetFirstPartition()), nullptr);

  // Refused placements.
  CPartition* block = ext->GetFirstPartition();
  CPartition* out = nullptr;
  EXPECT_EQ(
      ext->CreatePartition(0x05, 0, kCyl, block, &out, PartitionPlacement{.atBlockStart = true}),
      JRV_E_INCOMPATIBLE_DATA);
  EXPECT_EQ(ext->CreatePartition(0x07, 0, kCyl, disk->GetFirstPartition(), &out,
                                 PartitionPlacement{.atBlockStart = true}),
            JRV_E_BAD_PARTITION_ID);
  EXPECT_EQ(ext->CreatePartition(0x07, 0, 100 * kCyl, block, &out,
                                 PartitionPlacement{.atBlockStart = true}),
            JRV_E_NO_FREE_SPACE);
  // Two logicals: one at the block's start, one at its end.
  CPartition* l1 = nullptr;
  ASSERT_EQ(
      ext->CreatePartition(0x07, 0, 5 * kCyl, block, &l1, PartitionPlacement{.atBlockStart = true}),
      JRV_OK);
  EXPECT_EQ(l1->GetStart(), kCyl + 63);  // a track in front for its boot record
  CPartition* tail = ext->GetLastPartition();
  ASSERT_TRUE(tail->IsFreeSpace());
  CPartition* l2 = nullptr;
  ASSERT_EQ(ext->CreatePartition(0x83, 0, 5 * kCyl, tail, &l2, PartitionPlacement{}), JRV_OK);
  EXPECT_EQ(l2->GetEnd(), 40 * kCyl - 1);
  EXPECT_FALSE(l1->IsPrimary());
  EXPECT_EQ(l1->GetExtendedPartition(), ext);
  EXPECT_EQ(ext->GetPartitionsNumber(), 2u);
  EXPECT_EQ(ext->GetPartByNumber(1)->IsFreeSpace(), true);
  EXPECT_EQ(l1->GetLinuxNumber(), 5u);
  EXPECT_EQ(l2->GetLinuxNumber(), 6u);

  // Bounds unchanged: nothing is rebuilt.
  CPartition* gap = ext->GetPartByNumber(1);
  EXPECT_EQ(ext->SetStartEnd(ext->GetStart(), ext->GetEnd(), 1), JRV_OK);
  EXPECT_EQ(ext->GetPartByNumber(1), gap);
  // The extended partition's own limits: not past its logicals.
  EXPECT_EQ(ext->CorrectNewStart(30 * kCyl, 0), l1->GetStart() - 1);
  EXPECT_EQ(ext->CorrectNewEnd(10 * kCyl, 0), l2->GetEnd());

  // Locks: counted on the extended partition, taken on every member once.
  CBaseObj::m_lockEnable = 1;
  EXPECT_EQ(ext->LockToRead(), JRV_OK);
  EXPECT_EQ(ext->Lock(LockOptions{.write = true}), JRV_OK);
  EXPECT_EQ(ext->GetLockCount(), 2u);
  EXPECT_EQ(l1->GetLockCount(), 1u);
  EXPECT_EQ(ext->UnLock(), JRV_OK);
  EXPECT_EQ(l1->GetLockCount(), 0u);
  EXPECT_EQ(ext->GetLockCount(), 1u);
  EXPECT_EQ(ext->UnLock(), JRV_OK);
  EXPECT_EQ(ext->UnLock(), JRV_OK);
  EXPECT_EQ(ext->GetLockCount(), 0u);
  EXPECT_EQ(ext->CheckLock(CHECKLOCK_WRITE), 0u);

  // Deleting by number counts logicals only.
  EXPECT_EQ(ext->DeletePartition(5u), JRV_E_INCOMPATIBLE_DATA);
  EXPECT_EQ(ext->DeletePartition(1u), JRV_OK);
  EXPECT_EQ(ext->GetPartitionsNumber(), 1u);
  EXPECT_EQ(ext->GetFirstNotFreePartition(), l1);
}

}  // namespace
