// SPDX-License-Identifier: GPL-2.0-or-later
// The exported block-device access: a partition chosen by disk number and
// sector is lent with its contents readable through the block, and taken
// back; without a running engine nothing is lent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compat/omvl/services/omvl_rwblock.h"
#include "engine/api/actcodes.h"
#include "engine/api/diskinfo.h"
#include "engine/stub1/manager/arcrwblockexport.h"
#include "engine/stub1/manager/stubentry.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/blockfield.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/rwb/rwblockexport.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "engine/stub1/tests/stubact_fixture.h"

namespace {

using blockfield::Get;
using blockfield::Put;
using vxscan::Sh;

class RwBlockExport : public vxstub::EngineTest {
 protected:
  // The logicals disk with a marker at the start of its first primary and
  // of its first logical, the engine started over it; the disk's number.
  uint32_t StartMarkedDisk() {
    const std::string image = work_ / "marked.img";
    EXPECT_EQ(vxstub::MakeLogicalsDisk(image), "");
    Sh("printf 'PRIMARY1' | dd of='" + image + "' bs=512 seek=2048 conv=notrunc status=none");
    Sh("printf 'LOGICAL5' | dd of='" + image + "' bs=512 seek=24576 conv=notrunc status=none");
    EXPECT_EQ(Start(image), 0u);
    std::vector<uint8_t> info(sizeof(_DISK_INFO), 0);
    Put<uint64_t>(info.data(), 4, Disk(0));
    EXPECT_EQ(
        stubAct(0, Code(ActCode::getDiskInfo), info.data(), static_cast<uint32_t>(info.size())),
        0u);
    return Get<uint32_t>(info.data(), offsetof(_DISK_INFO, diskNumber));
  }
  // The root model's partition that holds a sector of the disk.
  static CPartition* ModelPart(uint32_t disk, uint64_t sector) {
    CComputer* computer = CStubMan::m_pMan->GetComputer();
    CDisk* d = computer ? computer->GetDiskByNumber(disk) : nullptr;
    return d ? d->GetPartByAddress(sector) : nullptr;
  }
  static std::string FirstBytes(OMVL::CRWBlock* block) {
    std::vector<uint8_t> sector(block->GetBlockSize(), 0);
    if (block->ReadBlocks(0, sector.data(), 1) != 0) return "(unreadable)";
    return {sector.begin(), sector.begin() + 8};
  }
};

TEST_F(RwBlockExport, APartitionIsLentLockedAndTakenBack) {
  t_VolumeHandle selector{};
  selector.kind = VOLSEL_BY_SECTOR;
  selector.where = 2048 + 10;
  EXPECT_EQ(GetRWBlock(&selector), nullptr);  // no engine
  EXPECT_EQ(GetRWBlock(nullptr), nullptr);

  const std::string image = work_ / "mbr.img";
  ASSERT_EQ(vxstub::MakeLogicalsDisk(image), "");
  Sh("printf 'LENTDATA' | dd of='" + image + "' bs=512 seek=2048 conv=notrunc status=none");
  ASSERT_EQ(Start(image), 0u);
  std::vector<uint8_t> pc(1049, 0);
  ASSERT_EQ(stubAct(0, Code(ActCode::buildPcHandle), pc.data(), 1049), 0u);
  std::vector<uint8_t> info(sizeof(_DISK_INFO), 0);
  Put<uint64_t>(info.data(), 4, Get<uint64_t>(pc.data(), 25));
  ASSERT_EQ(stubAct(0, Code(ActCode::getDiskInfo), info.data(), static_cast<uint32_t>(info.size())),
            0u);
  selector.disk = Get<uint32_t>(info.data(), offsetof(_DISK_INFO, diskNumber));

  OMVL::CRWBlock* block = GetRWBlock(&selector);
  ASSERT_NE(block, nullptr);
  std::vector<uint8_t> sector(block->GetBlockSize(), 0);
  ASSERT_EQ(block->ReadBlocks(0, sector.data(), 1), 0u);
  EXPECT_EQ(std::string(sector.begin(), sector.begin() + 8), "LENTDATA");
  ReleaseRWBlock(block);
  ReleaseRWBlock(nullptr);

  selector.kind = 7;
  EXPECT_EQ(GetRWBlock(&selector), nullptr);
  unsigned long long archive = 5;
  EXPECT_EQ(GetArcRWBlock(&archive, 0, "archive.img", "", 0, 0, 0), nullptr);
  EXPECT_EQ(archive, 0u);  // archives are not served here
}

TEST_F(RwBlockExport, EachSelectorKindLendsThePartitionItNames) {
  const uint32_t disk = StartMarkedDisk();
  ASSERT_FALSE(HasFailure());
  CPartition* primary = ModelPart(disk, 2048);
  CPartition* logical = ModelPart(disk, 24576);
  ASSERT_NE(primary, nullptr);
  ASSERT_NE(logical, nullptr);
  ASSERT_NE(primary, logical);

  struct Case {
    const char* what;
    uint32_t kind, disk;
    uint64_t where;
    CPartition* lends;  // null: nothing is lent
  };
  const Case cases[] = {
      {"a sector of the primary", VOLSEL_BY_SECTOR, disk, 2048 + 10, primary},
      {"a sector of the logical", VOLSEL_BY_SECTOR, disk, 24576 + 100, logical},
      {"the logical's volume number", VOLSEL_BY_VOLUME_NUMBER, disk, logical->GetVolumeNumber(),
       logical},
      {"the primary's volume number", VOLSEL_BY_VOLUME_NUMBER, disk, primary->GetVolumeNumber(),
       primary},
      // No drive letter is mounted here; the other fields are not read.
      {"a drive letter", VOLSEL_BY_LETTER, 'C', 2048 + 10, nullptr},
      {"a disk that is not there", VOLSEL_BY_SECTOR, disk + 7, 2048 + 10, nullptr},
      {"an unknown kind", 3, disk, 2048 + 10, nullptr},
  };
  for (const Case& c : cases) {
    t_VolumeHandle selector{};
    selector.kind = c.kind;
    selector.disk = c.disk;
    selector.where = c.where;
    selector.first = 1;  // read-only
    OMVL::CRWBlock* block = GetRWBlock(&selector);
    if (!c.lends) {
      EXPECT_EQ(block, nullptr) << c.what;
      continue;
    }
    ASSERT_NE(block, nullptr) << c.what;
    EXPECT_EQ(FirstBytes(block), c.lends == primary ? "PRIMARY1" : "LOGICAL5") << c.what;
    EXPECT_EQ(c.lends->GetVolumeRWBlockRefsNumber(), 1u) << c.what;
    ReleaseRWBlock(block);
    EXPECT_EQ(c.lends->GetVolumeRWBlockRefsNumber(), 0u) << c.what;
  }
}

// Borrowers of the same kind share the partition's one block: each loan
// comes back with its own release, and the partition is free again only
// after the last; a release more is ignored.
TEST_F(RwBlockExport, EveryLoanOfASharedBlockComesBack) {
  const uint32_t disk = StartMarkedDisk();
  ASSERT_FALSE(HasFailure());
  CPartition* part = ModelPart(disk, 24576);
  ASSERT_NE(part, nullptr);
  for (const uint32_t lock : {0u, 1u}) {
    const uint32_t locksBefore = part->GetLockCount();
    t_VolumeHandle selector{};
    selector.kind = VOLSEL_BY_SECTOR;
    selector.disk = disk;
    selector.where = 24576 + 3;
    selector.first = 1;  // read-only
    selector.second = lock;
    OMVL::CRWBlock* first = GetRWBlock(&selector);
    OMVL::CRWBlock* second = GetRWBlock(&selector);
    ASSERT_NE(first, nullptr) << lock;
    ASSERT_EQ(second, first) << lock;
    EXPECT_EQ(part->GetVolumeRWBlockRefsNumber(), 2u) << lock;

    ReleaseRWBlock(first);
    EXPECT_EQ(part->GetVolumeRWBlockRefsNumber(), 1u) << lock;
    EXPECT_EQ(FirstBytes(second), "LOGICAL5") << lock;  // still lent
    ReleaseRWBlock(second);
    EXPECT_EQ(part->GetVolumeRWBlockRefsNumber(), 0u) << lock;
    EXPECT_EQ(part->GetLockCount(), locksBefore) << lock;
    ReleaseRWBlock(second);
    EXPECT_EQ(part->GetVolumeRWBlockRefsNumber(), 0u) << lock;
    EXPECT_EQ(part->GetLockCount(), locksBefore) << lock;
  }
}

}  // namespace
