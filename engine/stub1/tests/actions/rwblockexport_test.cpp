// SPDX-License-Identifier: GPL-2.0-or-later
// The exported block-device access: a partition chosen by disk number and
// sector is lent with its contents readable through the block, and taken
// back; without a running engine nothing is lent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compat/omvl/services/omvl_rwblock.h"
#include "engine/api/diskinfo.h"
#include "engine/stub1/manager/stubentry.h"
#include "engine/stub1/model/part/blockfield.h"
#include "engine/stub1/rwb/rwblockexport.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "engine/stub1/tests/stubact_fixture.h"

namespace {

using blockfield::Get;
using blockfield::Put;
using vxscan::Sh;

class RwBlockExport : public vxstub::EngineTest {};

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
  ASSERT_EQ(stubAct(0, 386, pc.data(), 1049), 0u);
  std::vector<uint8_t> info(sizeof(_DISK_INFO), 0);
  Put<uint64_t>(info.data(), 4, Get<uint64_t>(pc.data(), 25));
  ASSERT_EQ(stubAct(0, 17, info.data(), static_cast<uint32_t>(info.size())), 0u);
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

}  // namespace
