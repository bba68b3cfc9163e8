// SPDX-License-Identifier: GPL-2.0-or-later
// The partition's volume RW-block loan over a real disk of the disk table:
// shared counted loans, access kinds that cannot be mixed, the lock form,
// forwarding from a working copy, and the volume manager told when the last
// loan closes the block.
#include <fstream>
#include <string>
#include <vector>

#include "compat/omvl/omvl_volume.h"
#include "engine/base/handles.h"
#include "engine/platform/omvl/omvlbridge.h"
#include "engine/platform/omvl/partfiles.h"
#include "engine/platform/omvl/volmgr.h"
#include "engine/platform/tests/omvlbridge_fixture.h"
#include "engine/stub1/tests/model_fixture.h"
#include "testsupport/filerange.h"
#include "testsupport/needs.h"

namespace {

using bridgetest::Sh;

constexpr uint64_t kFirst = 2048, kLast = 10239;  // 4 MiB

class Loan : public vxtest::ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    if (!vxtest::HaveTool("mkfs.fat") || !vxtest::HaveTool("mtype"))
      VX_MISSING() << "dosfstools/mtools missing";
    UseImages({0x11223344});
    const std::string fat = dir_ + "/fat.part";
    ASSERT_EQ(Sh("mkfs.fat -C -F 12 " + fat + " 4096 >/dev/null"), 0);
    ASSERT_TRUE(vxtest::PutFileAt(fat, images_[0], kFirst * 512));
    ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
    disk = AddDisk(0, DISK_STYLE_MBR, 0);
    part = AddPrimary(disk, 0x01, kFirst, kLast);
    PartFsFacts facts;
    facts.fsType = FS_FAT12;
    facts.formatted = true;
    part->SetFsFacts(facts);
  }
  void TearDown() override {
    CBaseObj::m_lockEnable = 0;
    while (omvlbridge_testing::InitCount() > 0) OMVLDone();
    ModelTest::TearDown();
  }

  std::vector<uint8_t> ImageSector(uint64_t sector) {
    std::vector<uint8_t> data(512);
    std::ifstream in(images_[0], std::ios::binary);
    in.seekg(static_cast<std::streamoff>(sector * 512));
    in.read(reinterpret_cast<char*>(data.data()), 512);
    return data;
  }

  // Volumes the bridge still holds mounted.
  static int LiveVolumes() {
    int n = 0;
    COMVLManager* man = OMVLGetManager();
    for (_OMVL_ITEM* i = man ? man->GetFirstOMVL() : nullptr; i; i = man->GetNextOMVL(i))
      if (i->volume) ++n;
    return n;
  }

  CDisk* disk = nullptr;
  CPartition* part = nullptr;
};

TEST_F(Loan, ReadLoansShareOneBlockOverThePartitionOnly) {
  OMVL::CRWBlock* a = part->GetVolumeRWBlock(VOLACC_READ_ONLY);
  ASSERT_NE(a, nullptr) << std::hex << part->GetLastError();
  EXPECT_EQ(part->GetLastError(), 0u);
  OMVL::CRWBlock* b = part->GetVolumeRWBlock(VOLACC_READ_ONLY);
  EXPECT_EQ(a, b);
  EXPECT_EQ(part->GetVolumeRWBlockRefsNumber(), 2u);
  EXPECT_TRUE(a->IsReadOnly());
  EXPECT_EQ(a->GetNumberOfBlocks(), kLast - kFirst + 1);

  // Block 0 is the partition's first sector, as dd sees it.
  std::vector<uint8_t> sector(512);
  ASSERT_EQ(a->ReadBlocks(0, sector.data(), 1), 0u);
  EXPECT_EQ(sector, ImageSector(kFirst));
  EXPECT_NE(a->WriteBlocks(0, sector.data(), 1), 0u);
  EXPECT_NE(a->ReadBlocks(kLast - kFirst + 1, sector.data(), 1), 0u);

  part->ReleaseVolumeRWBlock();
  EXPECT_EQ(part->GetVolumeRWBlockRefsNumber(), 1u);
  ASSERT_EQ(b->ReadBlocks(1, sector.data(), 1), 0u);  // still open for the other loan
  part->ReleaseVolumeRWBlock();
  EXPECT_EQ(part->GetVolumeRWBlockRefsNumber(), 0u);
  part->ReleaseVolumeRWBlock();  // one too many: nothing happens
  EXPECT_EQ(part->GetVolumeRWBlockRefsNumber(), 0u);
}

TEST_F(Loan, AccessKindsDoNotMix) {
  struct Case {
    uint32_t open;
    uint32_t then;
    bool shared;
  };
  const Case cases[] = {
      {VOLACC_PLAIN, VOLACC_READ_ONLY, true},  // read served by the write block
      {VOLACC_PLAIN, VOLACC_READ_ONLY | VOLACC_PLAIN, true},
      {VOLACC_PLAIN, 0, true},
      {VOLACC_READ_ONLY, VOLACC_PLAIN, false},                  // no write through a read block
      {VOLACC_PLAIN, VOLACC_READ_ONLY | VOLACC_FREEZE, false},  // freeze while plain is open
      {VOLACC_PLAIN, VOLACC_VSS, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.open << " then " << c.then);
    OMVL::CRWBlock* first = part->GetVolumeRWBlock(c.open);
    ASSERT_NE(first, nullptr);
    OMVL::CRWBlock* second = part->GetVolumeRWBlock(c.then);
    if (c.shared) {
      EXPECT_EQ(second, first);
      EXPECT_EQ(part->GetVolumeRWBlockRefsNumber(), 2u);
      part->ReleaseVolumeRWBlock();
    } else {
      EXPECT_EQ(second, nullptr);
      EXPECT_EQ(part->GetLastError(), JRV_E_OTHER_IO_IN_USE);
      EXPECT_EQ(part->GetVolumeRWBlockRefsNumber(), 1u);
    }
    part->ReleaseVolumeRWBlock();
    EXPECT_EQ(part->GetVolumeRWBlockRefsNumber(), 0u);
  }
}

TEST_F(Loan, KindsThatCannotOpenHereFail) {
  // No shadow copies on this platform, and no freeze for a volume that is
  // not the HFS+ system volume.
  EXPECT_EQ(part->GetVolumeRWBlock(VOLACC_VSS), nullptr);
  EXPECT_EQ(part->GetLastError(), JRV_E_VSS_UNAVAILABLE);
  EXPECT_EQ(part->GetVolumeRWBlock(VOLACC_READ_ONLY | VOLACC_FREEZE), nullptr);
  EXPECT_EQ(part->GetLastError(), JRV_E_INTERNAL);
  EXPECT_EQ(part->GetVolumeRWBlockRefsNumber(), 0u);
  // Nothing was left open: a plain loan still works.
  ASSERT_NE(part->GetVolumeRWBlock(VOLACC_PLAIN), nullptr);
  part->ReleaseVolumeRWBlock();
}

TEST_F(Loan, WriteLoanWithLockReachesTheDiskAndUnlocksOnRelease) {
  part->EnableLock();
  OMVL::CRWBlock* block = part->GetVolumeRWBlock(RWBlockLoan{.lock = true});
  ASSERT_NE(block, nullptr) << std::hex << part->GetLastError();
  EXPECT_TRUE(part->IsLocked());
  EXPECT_FALSE(block->IsReadOnly());
  std::vector<uint8_t> data(512, 0x5A);
  ASSERT_EQ(block->WriteBlocks(7, data.data(), 1), 0u);
  // A nested read loan shares the block and the lock is taken once more.
  ASSERT_EQ(part->GetVolumeRWBlock(RWBlockLoan{.readOnly = true, .lock = true}), block);
  part->ReleaseVolumeRWBlock();
  EXPECT_TRUE(part->IsLocked());
  part->ReleaseVolumeRWBlock();
  EXPECT_FALSE(part->IsLocked());
  part->DisableLock();
  EXPECT_EQ(ImageSector(kFirst + 7), data);
  EXPECT_NE(ImageSector(kFirst + 8), data);
}

// A volume the system keeps mounted gives no write loan: see the lock
// tests, which mount one for real (the platform, not a fact of the model,
// says whether a volume is in use).
TEST_F(Loan, WithoutLockEnableTheLockedLoanOnlyCounts) {
  // Without lock enable nothing asks the platform: the loan only counts.
  ASSERT_NE(part->GetVolumeRWBlock(RWBlockLoan{.lock = true}), nullptr);
  EXPECT_TRUE(part->IsLocked());
  part->ReleaseVolumeRWBlock();
  EXPECT_FALSE(part->IsLocked());
}

TEST_F(Loan, WorkingCopyBorrowsFromItsPhysicalPartition) {
  CPartition copy(OBJ_TYPE_BASIC_VOLUME);
  copy.SetPhysicalPartition(part);
  OMVL::CRWBlock* own = part->GetVolumeRWBlock(VOLACC_READ_ONLY);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(copy.GetVolumeRWBlock(VOLACC_READ_ONLY), own);
  EXPECT_EQ(part->GetVolumeRWBlockRefsNumber(), 2u);
  EXPECT_EQ(copy.GetVolumeRWBlock(VOLACC_PLAIN), nullptr);
  EXPECT_EQ(copy.GetLastError(), JRV_E_OTHER_IO_IN_USE);
  copy.ReleaseVolumeRWBlock();
  EXPECT_EQ(part->GetVolumeRWBlockRefsNumber(), 1u);
  part->ReleaseVolumeRWBlock();

  CPartition orphan(OBJ_TYPE_BASIC_VOLUME);
  EXPECT_EQ(orphan.GetVolumeRWBlock(RWBlockLoan{}), nullptr);
  EXPECT_EQ(orphan.GetLastError(), JRV_E_VIRTUAL_PARTITION);
}

TEST_F(Loan, LastReleaseUnmountsTheVolumeSoWritesAreOnDisk) {
  ASSERT_EQ(InitOMVL(), 0u);
  OMVL::CRWBlock* block = part->GetVolumeRWBlock(RWBlockLoan{.lock = true});
  ASSERT_NE(block, nullptr);
  ASSERT_NE(part->GetVolumeRWBlock(RWBlockLoan{.readOnly = true, .lock = true}), nullptr);
  OMVL::COMVL* volume = nullptr;  // held mounted across the loans
  ASSERT_EQ(OMVLOpenVolume(block, &volume, 1, 1), 0u);
  COMVLFile* file = OMVLOpenFile(block, OMVL_NAME_UTF8, "/LOAN.TXT", "w");
  ASSERT_NE(file, nullptr) << std::hex << OMVLGetLastError();
  uint32_t done = 0;
  ASSERT_EQ(OMVLWriteFile(file, "lent", 4, &done), 0u);
  ASSERT_EQ(OMVLCloseFile(file), 0u);
  EXPECT_EQ(LiveVolumes(), 1);
  part->ReleaseVolumeRWBlock();
  EXPECT_EQ(LiveVolumes(), 1);  // one loan is still out
  part->ReleaseVolumeRWBlock();
  EXPECT_EQ(LiveVolumes(), 0);
  OMVLCloseVolume(volume);
  std::string out;
  ASSERT_EQ(
      Sh("mtype -i '" + images_[0] + "@@" + std::to_string(kFirst * 512) + "' ::LOAN.TXT", &out), 0)
      << out;
  EXPECT_EQ(out, "lent");
  // A new loan mounts afresh and finds the file.
  uint64_t size = 0;
  EXPECT_EQ(GetFileSizeOMVL(HandleOf(part), 1, "/LOAN.TXT", &size), 0u);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(LiveVolumes(), 0);
}

TEST_F(Loan, PartitionDestroyedWithLoanOutTakesItsVolumeAlong) {
  ASSERT_EQ(InitOMVL(), 0u);
  auto* spare = Make(new CPartition(OBJ_TYPE_BASIC_VOLUME), disk, 0x01, kFirst, kLast,
                     PART_FLAG_PRIMARY | vxtest::kNoSlotBits);
  OMVL::CRWBlock* block = spare->GetVolumeRWBlock(RWBlockLoan{});
  ASSERT_NE(block, nullptr);
  OMVL::COMVL* volume = nullptr;
  ASSERT_EQ(OMVLOpenVolume(block, &volume, 1, 1), 0u);
  EXPECT_EQ(LiveVolumes(), 1);
  delete spare;
  EXPECT_EQ(LiveVolumes(), 0);
  OMVLCloseVolume(volume);
}

}  // namespace
