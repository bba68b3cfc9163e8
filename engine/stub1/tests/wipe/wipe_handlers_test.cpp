// SPDX-License-Identifier: GPL-2.0-or-later
// The wipe actions through the operation manager's dispatcher: refusals by
// kind and flags, the method table, the trimmed-regions update, and a
// custom wipe of a partition with the report the host is handed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/api/actblocks_disk.h"
#include "engine/base/enginestate.h"
#include "engine/base/handles.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "engine/wiper/wipefactory.h"
#include "mirel/errorcodes.h"
#include "prim/byteorder.h"

namespace wipe_handlers_test {

namespace {

using vxscan::Sh;

constexpr uint64_t kP1 = 2048, kP1End = 6143;

std::vector<t_WipeResult> g_reports;
int32_t Host(uint32_t code, void* data) {
  if (code == 276 && data) g_reports.push_back(*static_cast<t_WipeResult*>(data));
  return 1;
}

class WipeHandlers : public vxscan::ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    saved_ = CritAns;
    CritAns = Host;
    g_reports.clear();
    image_ = Image("small.img", 8 << 20);
    int st = 0;
    Sh("sgdisk -n 1:2048:6143 -t 1:0700 -n 2:6144:12287 -t 2:0700 '" + image_ + "'", &st);
    ASSERT_EQ(st, 0);
    Scan({image_}, false);
    ASSERT_NE(Disk(0), nullptr);
  }
  void TearDown() override {
    CritAns = saved_;
    CBaseObj::m_writeEnable = 0;
    ScanTest::TearDown();
  }
  CRITANS_PROC saved_ = nullptr;
  std::string image_;
};

TEST_F(WipeHandlers, TheMethodTableHasTenRows) {
  uint8_t block[8] = {};
  EXPECT_EQ(man_->ActCodes(530, block, sizeof block), JRV_OK);
  EXPECT_EQ(le::get<uint32_t>(block + 4), 10u);
  EXPECT_EQ(man_->ActCodes(530, block, 7), JRV_E_PARAM_TOO_SMALL);
}

TEST_F(WipeHandlers, RefusalsByKindAndFlags) {
  CPartition* part = Disk(0)->GetPartByStart(kP1);
  ASSERT_NE(part, nullptr);
  _WIPE_PARAMETERS p{};
  p.handle = HandleOf(part);
  auto* raw = reinterpret_cast<uint8_t*>(&p);
  le::put<uint32_t>(raw + 178, 1);  // the device's own erase: disks only
  p.wholeDisk = 1;
  EXPECT_EQ(man_->ActCodes(542, &p, sizeof p), JRV_E_PART_UNSUPPORTED);
  // The estimate of an erase for a partition is refused the same way.
  uint8_t estimate[12] = {};
  le::put<uint32_t>(estimate, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&p)));
  if (reinterpret_cast<uintptr_t>(&p) <= 0xFFFFFFFFu) {
    EXPECT_EQ(man_->ActCodes(531, estimate, sizeof estimate), JRV_E_NOT_SUPPORTED);
  }
  le::put<uint32_t>(estimate, 0);
  EXPECT_EQ(man_->ActCodes(531, estimate, sizeof estimate), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(man_->ActCodes(542, &p, 209), JRV_E_PARAM_TOO_SMALL);
}

TEST_F(WipeHandlers, TrimmedRegionsAreCheckedAgainstTheDiskEnd) {
  std::vector<uint8_t> block(sizeof(_DISK_EXTENTS_INFO) + sizeof(_DISK_EXTENT));
  auto* info = reinterpret_cast<_DISK_EXTENTS_INFO*>(block.data());
  info->handle = HandleOf(Disk(0));
  info->count = 1;
  auto* region = reinterpret_cast<_DISK_EXTENT*>(info + 1);
  region->first = 100;
  region->count = Disk(0)->GetSize() - 100 + 1;  // one sector past the end
  CBaseObj::m_writeEnable = 1;
  EXPECT_EQ(man_->ActCodes(525, block.data(), static_cast<uint32_t>(block.size())),
            JRV_E_BAD_PARAMETER);
  EXPECT_NE(Disk(0)->GetPartByStart(kP1), nullptr);
  region->first = 0;
  region->count = 10;
  EXPECT_EQ(man_->ActCodes(525, block.data(), static_cast<uint32_t>(block.size())), JRV_OK);
  CBaseObj::m_writeEnable = 0;
  EXPECT_EQ(Disk(0)->GetFirstNotFreePartition(), nullptr);
}

TEST_F(WipeHandlers, ACustomWipeOfAPartitionReportsToTheHost) {
  CPartition* part = Disk(0)->GetPartByStart(kP1);
  ASSERT_NE(part, nullptr);
  ACT_FLAGS flags{};
  ASSERT_EQ(part->GetActionFlags(&flags, 0), JRV_OK);
  _WIPEPARAMS p{};
  p.handle = HandleOf(part);
  p.setCount = 1;
  p.patterns[0] = 0x6B;
  p.passes[0] = 1;
  p.flags = 0x01;  // the whole partition
  CBaseObj::m_writeEnable = 1;
  const JRV_STATUS rc = man_->ActCodes(269, &p, sizeof p);
  CBaseObj::m_writeEnable = 0;
  if (!(static_cast<uint32_t>(flags.word[0]) & (1u << 2))) {
    EXPECT_EQ(rc, JRV_E_NOT_SUPPORTED);
    return;
  }
  EXPECT_EQ(rc, JRV_OK);
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(static_cast<uint32_t>(g_reports[0].isPartition), 1u);
  EXPECT_EQ(static_cast<uint64_t>(g_reports[0].firstSector), kP1);
  EXPECT_EQ(static_cast<uint64_t>(g_reports[0].sectorCount), kP1End + 1 - kP1);
  EXPECT_EQ(static_cast<uint32_t>(g_reports[0].kind), 1u);
  EXPECT_EQ(static_cast<uint32_t>(g_reports[0].result), 0u);
  Close();
  const std::vector<uint8_t> bytes = vxscan::ReadAt(image_, kP1 * 512, (kP1End + 1 - kP1) * 512);
  for (uint8_t b : bytes) ASSERT_EQ(b, 0x6B);
  EXPECT_NE(Sh("sgdisk -v '" + image_ + "'").find("No problems found"), std::string::npos);
}

}  // namespace

}  // namespace wipe_handlers_test
