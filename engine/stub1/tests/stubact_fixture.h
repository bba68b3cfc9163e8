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

#include "engine/stub1/manager/callbacks.h"
#include "engine/stub1/manager/stubentry.h"
#include "engine/stub1/manager/stubman.h"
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
  void SetUp() override {
    VX_NEED_TOOLS("sfdisk", "sgdisk", "mkfs.fat", "mkntfs", "sha256sum");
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

  vxtest::TempDir work_;
  std::unique_ptr<vxtest::InFolder> inWork_;
  STUB_INIT_PARAMS init_{};
};

}  // namespace vxstub
