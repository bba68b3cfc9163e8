// SPDX-License-Identifier: GPL-2.0-or-later
// Image files standing in for whole disks, and a disk table built over
// them: VANTRYX_DISKS always names our own images, never a disk of the
// machine.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "compat/disks/disktesthooks.h"
#include "engine/base/enginestate.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/platform/disks/disktable.h"
#include "engine/platform/disks/rwstat.h"
#include "testsupport/command.h"
#include "testsupport/tempdir.h"

namespace vxtest {

inline std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(gen());
  return v;
}

// What dd reads at a byte offset.
inline std::string DdRead(const std::string& img, uint64_t offset, uint64_t len) {
  return vxtest::RunShell("dd if='" + img +
                          "' iflag=skip_bytes,count_bytes skip=" + std::to_string(offset) +
                          " count=" + std::to_string(len) + " bs=65536 status=none");
}

inline std::string AsString(const void* p, size_t n) {
  return std::string(static_cast<const char*>(p), n);
}

class DiskTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    compat::disks::testhooks::ClearAll();
    I86Close();
    BrkClear();
    SetBrkEnableValue(0);
    BrkType = 0;
    RWStat = rwstat_{};
    savedCritAns_ = CritAns;
    savedTstType_ = TstType;
  }
  void TearDown() override {
    I86Close();
    compat::disks::testhooks::ClearAll();
    unsetenv("VANTRYX_DISKS");
    BrkClear();
    SetBrkEnableValue(0);
    CritAns = savedCritAns_;
    TstType = savedTstType_;
  }

  // A sparse image of that many bytes.
  std::string SparseImage(const std::string& name, uint64_t bytes) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary).close();
    std::filesystem::resize_file(path, bytes);
    return path;
  }

  // An image filled with random bytes; its content is kept in content_.
  std::string RandomImage(const std::string& name, size_t bytes, uint32_t seed = 1) {
    std::string path = dir_ + "/" + name;
    content_ = RandomBytes(bytes, seed);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(content_.data()), bytes);
    return path;
  }

  // Builds the table over these images, in this order.
  void Init(const std::vector<std::string>& paths, uint32_t bufSct = 127) {
    std::string list;
    for (const auto& p : paths) list += (list.empty() ? "" : ":") + p;
    setenv("VANTRYX_DISKS", list.c_str(), 1);
    ASSERT_EQ(I86Init(bufSct, 8192), 0);
  }

  dprms_ Params(uint32_t index) {
    dprms_ p{};
    EXPECT_EQ(GetDPrm_(0x80 + index, &p, 0), 0u);
    return p;
  }

  TempDir tmp_;
  const std::string& dir_ = tmp_.path();
  std::vector<uint8_t> content_;
  CRITANS_PROC savedCritAns_ = nullptr;
  uint8_t savedTstType_ = 0;
};

}  // namespace vxtest
