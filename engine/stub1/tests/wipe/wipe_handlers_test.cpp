// SPDX-License-Identifier: GPL-2.0-or-later
// The wipe actions through the operation manager's dispatcher: refusals by
// kind and flags, the method table, the trimmed-regions update, and a
// custom wipe of a partition with the report the host is handed.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/actblocks_disk.h"
#include "engine/api/actcodes.h"
#include "engine/base/enginestate.h"
#include "engine/base/handles.h"
#include "engine/stub1/manager/stubentry.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "engine/wiper/wipefactory.h"
#include "mirel/errorcodes.h"
#include "prim/byteorder.h"
#include "testsupport/filedigest.h"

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

// The table goes out as rows of numbers: a block of the head alone learns
// how many rows there are and how large a block takes them all; nothing
// past the block's length is written.
TEST_F(WipeHandlers, TheMethodTableComesAsRowsOfNumbers) {
  constexpr uint8_t kGuard = 0xEE;
  std::vector<uint8_t> block(sizeof(_WIPE_METHODS) + 10 * sizeof(_WIPE_METHOD) + 16, kGuard);
  EXPECT_EQ(man_->ActCodes(530, block.data(), sizeof(_WIPE_METHODS)), JRV_OK);
  const auto& head = *reinterpret_cast<const _WIPE_METHODS*>(block.data());
  EXPECT_EQ(static_cast<uint32_t>(head.count), 10u);
  const uint32_t needed = static_cast<uint32_t>(head.size);
  EXPECT_EQ(needed, sizeof(_WIPE_METHODS) + 10 * sizeof(_WIPE_METHOD));
  for (size_t i = sizeof(_WIPE_METHODS); i < block.size(); ++i) ASSERT_EQ(block[i], kGuard) << i;

  EXPECT_EQ(man_->ActCodes(530, block.data(), needed), JRV_OK);
  for (size_t i = needed; i < block.size(); ++i) ASSERT_EQ(block[i], kGuard) << i;
  // Method i is row i, named by message 1002 + 2i and described by the
  // next one; the Gutmann method (7) has 35 passes.
  const auto* rows = reinterpret_cast<const _WIPE_METHOD*>(block.data() + sizeof(_WIPE_METHODS));
  for (uint32_t i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(static_cast<uint32_t>(rows[i].method), i);
    EXPECT_EQ(static_cast<uint32_t>(rows[i].descriptionMessage),
              static_cast<uint32_t>(rows[i].nameMessage) + 1);
    EXPECT_EQ(static_cast<uint32_t>(rows[i].nameMessage), 1002 + 2 * i);
    EXPECT_GT(rows[i].passes, 0u);
  }
  EXPECT_EQ(rows[7].passes, 35u);
  EXPECT_EQ(man_->ActCodes(530, block.data(), 7), JRV_E_PARAM_TOO_SMALL);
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
  // The estimate of an erase for a partition is refused the same way, for
  // a disk it is answered at once.
  _WIPE_ESTIMATE estimate{};
  estimate.handle = static_cast<uint32_t>(HandleOf(part));
  estimate.wipe = p;
  EXPECT_EQ(man_->ActCodes(531, &estimate, sizeof estimate), JRV_E_NOT_SUPPORTED);
  estimate.handle = static_cast<uint32_t>(HandleOf(Disk(0)));
  estimate.seconds = 77;
  EXPECT_EQ(man_->ActCodes(531, &estimate, sizeof estimate), JRV_OK);
  EXPECT_EQ(static_cast<int64_t>(estimate.seconds), 77);
  estimate.handle = 0;
  EXPECT_EQ(man_->ActCodes(531, &estimate, sizeof estimate), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(man_->ActCodes(531, &estimate, sizeof estimate - 1), JRV_E_PARAM_TOO_SMALL);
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

// Through the engine's entry, as a host calls it: the estimate names its
// object by a handle of the engine's table, which is looked up and never
// read through. A block whose first word is the low half of an ordinary
// heap address (what a host that put its record's address there sends),
// or any other word that names no live object, is refused; only a live
// handle is answered.
class WipeEstimateEntry : public vxstub::EngineTest {};

TEST_F(WipeEstimateEntry, OnlyALiveHandleIsAnswered) {
  const std::string image = work_ / "disk.img";
  int st = 0;
  Sh("truncate -s 8M '" + image + "' && sgdisk -n 1:2048:6143 -t 1:0700 '" + image + "'", &st);
  ASSERT_EQ(st, 0);
  const std::string before = vxtest::FileDigest(image);
  ASSERT_EQ(Start(image), 0u);
  const uint64_t disk = Disk(0);
  const uint64_t part = PartAt(disk, kP1);
  ASSERT_NE(part, 0u);

  auto record = std::make_unique<_WIPE_PARAMETERS>();
  record->handle = disk;
  record->tableOnly = 1;
  const auto heap = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record.get()));
  struct Case {
    const char* what;
    uint32_t word;
    uint32_t expected;
  } cases[] = {
      {"a heap address", heap, JRV_E_BAD_PARAMETER},
      {"no handle", 0, JRV_E_BAD_PARAMETER},
      {"a handle never given", 0x7FFFFFF0u, JRV_E_BAD_PARAMETER},
      {"all ones", 0xFFFFFFFFu, JRV_E_BAD_PARAMETER},
      {"the disk", static_cast<uint32_t>(disk), JRV_OK},
      {"a partition asked for the device's erase", static_cast<uint32_t>(part),
       JRV_E_NOT_SUPPORTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    _WIPE_ESTIMATE block{};
    block.handle = c.word;
    block.seconds = 77;
    block.wipe = *record;
    EXPECT_EQ(stubAct(0, Code(ActCode::getWipeETA), &block, sizeof block), c.expected);
    EXPECT_EQ(static_cast<int64_t>(block.seconds), 77);
  }
  _WIPE_ESTIMATE block{};
  block.handle = static_cast<uint32_t>(disk);
  EXPECT_EQ(stubAct(0, Code(ActCode::getWipeETA), &block, sizeof block - 1), JRV_E_PARAM_TOO_SMALL);
  EXPECT_EQ(stubAct(0, Code(ActCode::getWipeETA), nullptr, sizeof block), JRV_E_BAD_PARAMETER);

  // The method table through the entry: its first word is a size, not an
  // address.
  uint8_t head[8] = {};
  EXPECT_EQ(stubAct(0, Code(ActCode::getWipeParams), head, sizeof head), JRV_OK);
  EXPECT_EQ(le::get<uint32_t>(head), sizeof(_WIPE_METHODS) + 10 * sizeof(_WIPE_METHOD));
  EXPECT_EQ(le::get<uint32_t>(head + 4), 10u);
  stubDone();
  EXPECT_EQ(vxtest::FileDigest(image), before);
}

}  // namespace

}  // namespace wipe_handlers_test
