// SPDX-License-Identifier: GPL-2.0-or-later
// The engine started as its host starts it: stubInit over a disk table of
// image files the test made (VANTRYX_DISKS), with the logs in the test's
// own folder, and stopped again after the test.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/actcodes.h"
#include "engine/api/objid.h"
#include "engine/stub1/manager/callbacks.h"
#include "engine/stub1/manager/stubentry.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/part/blockfield.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace vxstub {

// An MBR disk of 64 MiB: a Linux partition (2048, 20480), an extended
// partition (22528, 100352) holding an NTFS-typed logical (24576, 30720)
// and a Linux one (57344, 40960), free room from 122880.
inline std::string MakeLogicalsDisk(const std::string& image) {
  int st = 0;
  const std::string out =
      vxscan::Sh("truncate -s 64M '" + image +
                     "' && printf 'label: dos\\nstart=2048, size=20480, type=83\\n"
                     "start=22528, size=100352, type=5\\nstart=24576, size=30720, "
                     "type=7\\nstart=57344, size=40960, type=83\\n' | sfdisk -q "
                     "--no-reread --no-tell-kernel '" +
                     image + "'",
                 &st);
  return st == 0 ? "" : out;
}

// A copy of the small demo disk (vxscan::MakeDemoDisk), made once per
// program; "" or what went wrong.
inline std::string CopyDemoDisk(const std::string& to) {
  static std::unique_ptr<vxtest::TempDir> cache;
  static std::string made;
  if (!cache) {
    cache = std::make_unique<vxtest::TempDir>();
    made = vxscan::MakeDemoDisk(cache->file("demo.img"));
  }
  if (!made.empty()) return made;
  int st = 0;
  const std::string out =
      vxscan::Sh("cp --sparse=always '" + cache->file("demo.img") + "' '" + to + "'", &st);
  return st == 0 ? "" : out;
}

// The block of the partition handle query: the partition of a disk found
// by its start sector (or its number), its handle written back in `part`.
struct PartHandleBlock {
  uint32_t byPrimary = 0;
  uint32_t number = 0;
  uint64_t start = 0;
  uint64_t sector = 0;
  uint64_t disk = 0;
  uint64_t part = 0;
  uint32_t flags = 0;
} __attribute__((packed));
static_assert(sizeof(PartHandleBlock) == 44);

class EngineTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kPcHandleCode = Code(ActCode::buildPcHandle),
                            kPartHandleCode = Code(ActCode::getPartitionHandle),
                            kIdOfCode = Code(ActCode::getObjectID),
                            kOpenStepCode = Code(ActCode::openStep);

  void SetUp() override {
    VX_NEED_TOOLS("sfdisk", "sgdisk", "mkfs.fat", "mkntfs", "b2sum");
    inWork_ = std::make_unique<vxtest::InFolder>(work_.path());
    ASSERT_TRUE(inWork_->ok());
    std::memset(&init_, 0, sizeof init_);
    init_.logNameSuffix = "vq";
    std::strncpy(init_.logsDirectory, (work_.path() + "/").c_str(), sizeof init_.logsDirectory - 1);
  }
  void TearDown() override {
    if (CStubMan::m_pMan) stubDone();
    ::unsetenv("VANTRYX_DISKS");
    ExternCritAns = nullptr;
    inWork_.reset();
  }
  uint32_t Start(const std::string& disks, uint32_t flags = 0) {
    ::setenv("VANTRYX_DISKS", disks.c_str(), 1);
    return stubInit(flags, &init_);
  }

  // The engine's queries the handler tests ask over and over, each
  // expected to answer 0; man is the operation (0: the engine itself).
  // The handle of the computer's disk at index.
  uint64_t Disk(uint32_t index, uint64_t man = 0) {
    std::vector<uint8_t> pc(1049, 0);
    EXPECT_EQ(stubAct(man, kPcHandleCode, pc.data(), 1049), 0u);
    return blockfield::Get<uint64_t>(pc.data(), 25 + 8 * index);
  }
  // The partition of a disk that starts at a sector.
  uint64_t PartAt(uint64_t disk, uint64_t start, uint64_t man = 0) {
    std::vector<uint8_t> b(44, 0);
    blockfield::Put<uint64_t>(b.data(), 8, start);
    blockfield::Put<uint64_t>(b.data(), 24, disk);
    EXPECT_EQ(stubAct(man, kPartHandleCode, b.data(), 44), 0u) << start;
    return blockfield::Get<uint64_t>(b.data(), 32);
  }
  // The partition or free block that holds a sector.
  uint64_t BlockAt(uint64_t disk, uint64_t sector, uint64_t man = 0) {
    std::vector<uint8_t> b(44, 0);
    blockfield::Put<uint64_t>(b.data(), 16, sector);
    blockfield::Put<uint64_t>(b.data(), 24, disk);
    EXPECT_EQ(stubAct(man, kPartHandleCode, b.data(), 44), 0u) << sector;
    return blockfield::Get<uint64_t>(b.data(), 32);
  }
  // The lasting identifier of the object behind a handle.
  ObjID_tag IdOf(uint64_t handle, uint64_t man = 0) {
    std::vector<uint8_t> b(164, 0);
    blockfield::Put<uint64_t>(b.data(), 0, handle);
    EXPECT_EQ(stubAct(man, kIdOfCode, b.data(), 164), 0u);
    return blockfield::Get<ObjID_tag>(b.data(), 8);
  }
  // A new operation, inside parent when one is given.
  uint64_t OpenStep(uint64_t parent = 0) {
    uint64_t step = 0;
    EXPECT_EQ(stubAct(parent, kOpenStepCode, &step, 8), 0u);
    return step;
  }

  vxtest::TempDir work_;
  std::unique_ptr<vxtest::InFolder> inWork_;
  STUB_INIT_PARAMS init_{};
};

}  // namespace vxstub
