// SPDX-License-Identifier: GPL-2.0-or-later
// A volume's label and serial number changed, its Windows asked, and its
// RW block lent to the host, as a host drives them: stubInit over the demo
// disk, stubAct with blocks, a step applied. blkid reads the labels and
// serial numbers back, the fixture script says which Windows it installed,
// and the image file itself is what a lent block must read.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "compat/omvl/services/omvl_rwblock.h"
#include "engine/api/actblocks_part.h"
#include "engine/api/actblocks_services.h"
#include "engine/api/actcodes.h"
#include "engine/base/handles.h"
#include "engine/boot/winversion.h"
#include "engine/stub1/manager/stubentry.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "engine/stub1/tests/windemo.h"
#include "mirel/errorcodes.h"
#include "testsupport/filedigest.h"

namespace volumeid_test {

namespace {

using vxscan::kDemoEfi;
using vxscan::kDemoMac;
using vxscan::kDemoWin;

constexpr uint32_t kApply = Code(ActCode::applyStep), kPartInfo = Code(ActCode::getPartitionInfo);
constexpr uint32_t kSetLabel = Code(ActCode::setLabel),
                   kSetSerial = Code(ActCode::getPartitionSerial),
                   kWindowsFlags = Code(ActCode::getWindowsVersionFlags);
constexpr uint32_t kOpenedFiles = Code(ActCode::getOpenedFiles),
                   kLend = Code(ActCode::getVolumeRWBlock),
                   kGiveBack = Code(ActCode::releaseVolumeRWBlock);
constexpr uint64_t kEfiSize = kDemoMac - kDemoEfi, kMacSize = kDemoWin - kDemoMac;
constexpr uint64_t kWinSize = vxscan::kDemoEnd + 1 - kDemoWin;

class VolumeIds : public vxstub::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("blkid");
  }

  // The description of the partition at `start`, as the host reads it
  // before it changes one field.
  std::vector<uint8_t> Info(uint64_t step, uint64_t start) {
    std::vector<uint8_t> b(sizeof(_PARTITION_INFO), 0);
    auto* info = reinterpret_cast<_PARTITION_INFO*>(b.data());
    info->partHandle = PartAt(Disk(0, step), start, step);
    EXPECT_EQ(stubAct(step, kPartInfo, b.data(), static_cast<uint32_t>(b.size())), 0u);
    return b;
  }
  static _PARTITION_INFO& As(std::vector<uint8_t>& b) {
    return *reinterpret_cast<_PARTITION_INFO*>(b.data());
  }
  uint32_t Act(uint64_t step, uint32_t code, std::vector<uint8_t>& b) {
    return stubAct(step, code, b.data(), static_cast<uint32_t>(b.size()));
  }
  void Apply(uint64_t step) {
    ASSERT_EQ(stubAct(step, kApply, nullptr, 0), 0u);
    stubDone();
  }

  std::string image_ = work_ / "demo.img";
};

// Each file system of the demo takes a new label in a step, written when
// the step is applied; a label the file system cannot hold is refused in
// the step and leaves the label before it.
TEST_F(VolumeIds, LabelsReachTheVolumesWhenTheStepIsApplied) {
  ASSERT_EQ(vxstub::CopyDemoDisk(image_), "");
  ASSERT_EQ(Start(image_), 0u);
  const struct {
    uint64_t start, size;
    const char* label;
    uint32_t rc;
    const char* onDisk;
  } cases[] = {
      {kDemoEfi, kEfiSize, "BOOTVOL", JRV_OK, "BOOTVOL"},
      {kDemoEfi, kEfiSize, "BAD.NAME", JRV_E_BAD_LABEL, "BOOTVOL"},
      {kDemoWin, kWinSize, "Data volume", JRV_OK, "Data volume"},
      {kDemoMac, kMacSize, "Mac HD", JRV_OK, "Mac HD"},
      {kDemoMac, kMacSize, "", JRV_E_BAD_LABEL, "Mac HD"},
  };
  const uint64_t step = OpenStep();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<uint8_t> b = Info(step, c.start);
    std::memset(As(b).VolumeLabel, 0, sizeof As(b).VolumeLabel);
    std::strcpy(As(b).VolumeLabel, c.label);
    EXPECT_EQ(Act(step, kSetLabel, b), c.rc);
  }
  Apply(step);
  for (const auto& c : cases)
    EXPECT_EQ(vxscan::Blkid(image_, c.start, c.size, "LABEL"), c.onDisk) << c.label;
}

// The serial number of the FAT and the NTFS volume, each as many bytes as
// its file system keeps, low byte first.
TEST_F(VolumeIds, SerialNumbersReachTheVolumes) {
  ASSERT_EQ(vxstub::CopyDemoDisk(image_), "");
  ASSERT_EQ(Start(image_), 0u);
  const struct {
    uint64_t start, size;
    std::vector<uint8_t> serial;
    const char* uuid;
  } cases[] = {
      {kDemoEfi, kEfiSize, {0x78, 0x56, 0x34, 0x12}, "1234-5678"},
      {kDemoWin, kWinSize, {1, 2, 3, 4, 5, 6, 7, 8}, "0807060504030201"},
  };
  const uint64_t step = OpenStep();
  for (const auto& c : cases) {
    std::vector<uint8_t> b = Info(step, c.start);
    std::memset(As(b).SerialNumber, 0, sizeof As(b).SerialNumber);
    std::memcpy(As(b).SerialNumber, c.serial.data(), c.serial.size());
    As(b).serialNumberBytes = static_cast<uint8_t>(c.serial.size());
    EXPECT_EQ(Act(step, kSetSerial, b), 0u) << c.uuid;
  }
  Apply(step);
  for (const auto& c : cases) EXPECT_EQ(vxscan::Blkid(image_, c.start, c.size, "UUID"), c.uuid);
}

// A block one byte short or naming no partition is refused, and nothing
// is written when the step is applied.
TEST_F(VolumeIds, RefusedBlocksChangeNothing) {
  ASSERT_EQ(vxstub::CopyDemoDisk(image_), "");
  const std::string before = vxtest::FileDigest(image_);
  ASSERT_EQ(Start(image_), 0u);
  const uint64_t step = OpenStep();
  for (uint32_t code : {kSetLabel, kSetSerial, kWindowsFlags}) {
    SCOPED_TRACE(code);
    std::vector<uint8_t> b = Info(step, kDemoEfi);
    std::strcpy(As(b).VolumeLabel, "SHORT");
    b.pop_back();
    EXPECT_EQ(Act(step, code, b), JRV_E_PARAM_TOO_SMALL);
    std::vector<uint8_t> nothing(sizeof(_PARTITION_INFO), 0);
    EXPECT_NE(Act(step, code, nothing), JRV_OK);
  }
  Apply(step);
  EXPECT_EQ(vxtest::FileDigest(image_), before);
}

// The Windows the fixture script installed is found on its partition
// (Windows 8.1 for version 6.3); the other volumes hold none.
TEST_F(VolumeIds, TheWindowsOfAPartitionIsFound) {
  ASSERT_EQ(vxscan::MakeWindowsDemo("--windows-version 6.3.9600.16384", image_), "");
  ASSERT_EQ(Start(image_), 0u);
  const struct {
    uint64_t start;
    uint32_t kind;
  } cases[] = {{kDemoWin, WINTYPE_8_1}, {kDemoEfi, WINTYPE_NONE}, {kDemoMac, WINTYPE_NONE}};
  for (const auto& c : cases) {
    std::vector<uint8_t> b = Info(0, c.start);
    As(b).windowsWord = 0xFFFFFFFF;
    ASSERT_EQ(Act(0, kWindowsFlags, b), 0u) << c.start;
    EXPECT_EQ(uint32_t{As(b).windowsWord} & kWinTypeMask, c.kind) << c.start;
  }
}

// A lent block reads the volume's own bytes and holds the volume until it
// is given back; only a lent block can be given back, once.
TEST_F(VolumeIds, AVolumeBlockIsLentAndGivenBack) {
  ASSERT_EQ(vxstub::CopyDemoDisk(image_), "");
  std::vector<char> first(512);
  {
    std::ifstream in(image_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(kDemoWin * 512));
    in.read(first.data(), 512);
  }
  ASSERT_EQ(Start(image_), 0u);
  const uint64_t handle = PartAt(Disk(0), kDemoWin);
  auto* part = dynamic_cast<CPartition*>(ObjectFromHandle(handle));
  ASSERT_NE(part, nullptr);
  const uint32_t refs = part->GetVolumeRWBlockRefsNumber();

  _PARTITION_HANDLE_BLOCK back{};
  back.partHandle = handle;
  EXPECT_EQ(stubAct(0, kGiveBack, &back, sizeof back), JRV_E_BAD_PARAMETER) << "nothing lent";

  _VOLUME_RWBLOCK_LOAN loan{};
  loan.partHandle = handle;
  loan.flags = RWLOAN_READ_ONLY;
  EXPECT_EQ(stubAct(0, kLend, &loan, sizeof loan - 1), JRV_E_PARAM_TOO_SMALL);
  ASSERT_EQ(stubAct(0, kLend, &loan, sizeof loan), 0u);
  OMVL::CRWBlock* rw = nullptr;
  std::memcpy(&rw, &loan.rwBlock, sizeof rw);
  ASSERT_NE(rw, nullptr);
  EXPECT_EQ(part->GetVolumeRWBlockRefsNumber(), refs + 1);
  std::vector<char> read(rw->GetBlockSize());
  ASSERT_GE(read.size(), 512u);
  ASSERT_EQ(rw->ReadBlocks(0, read.data(), 1), 0u);
  EXPECT_EQ(std::memcmp(read.data(), first.data(), 512), 0);

  _OPENED_FILES_QUERY opened{};
  opened.partHandle = handle;
  opened.openedFiles = 77;
  EXPECT_EQ(stubAct(0, kOpenedFiles, &opened, sizeof opened), 0u);
  EXPECT_EQ(uint32_t{opened.openedFiles}, 0u);

  EXPECT_EQ(stubAct(0, kGiveBack, &back, sizeof back), 0u);
  EXPECT_EQ(part->GetVolumeRWBlockRefsNumber(), refs);
  EXPECT_EQ(stubAct(0, kGiveBack, &back, sizeof back), JRV_E_BAD_PARAMETER) << "given back twice";
  back.partHandle = 0;
  EXPECT_EQ(stubAct(0, kGiveBack, &back, sizeof back), JRV_E_BAD_PARAMETER);
}

}  // namespace

}  // namespace volumeid_test
