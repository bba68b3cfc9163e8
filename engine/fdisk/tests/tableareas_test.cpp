// SPDX-License-Identifier: GPL-2.0-or-later
// The table areas of a disk kept and written back: a GPT destroyed by an
// outside tool after they were read comes back whole (sgdisk finds no
// problem and the same partitions), a failed read keeps nothing; and the
// sectors a conversion leaves behind are zeroed run by run, in order,
// stopping at the first failure.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/fdisk/tableareas.h"
#include "engine/fdisk/tests/memorysectors.h"
#include "testsupport/command.h"
#include "testsupport/files.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace tableareas_test {

namespace {

using fdisktest::MemorySectors;
using vxtest::ReadFileBytes;
using vxtest::RunCommand;
using vxtest::RunShell;
using vxtest::ShellQuote;
using vxtest::TempDir;
using vxtest::WriteFileBytes;

constexpr uint64_t kSectors = 8 * 2048;  // 8 MiB

TEST(TableAreas, AGptDestroyedAfterTheyWereReadComesBackWhole) {
  VX_NEED_TOOLS("sgdisk");
  TempDir dir;
  const std::string image = dir.file("disk.img");
  std::string out;
  ASSERT_EQ(RunCommand("truncate -s 8M " + ShellQuote(image) + " && sgdisk -n 1:2048:4095 " +
                           "-n 2:4096:8191 " + ShellQuote(image),
                       &out),
            0)
      << out;
  const std::string before = RunShell("sgdisk -p " + ShellQuote(image) + " 2>&1");
  MemorySectors disk(ReadFileBytes(image));
  FDISK::CTableAreas areas;
  ASSERT_EQ(
      areas.Read(disk, {.diskSectors = kSectors, .firstUsable = 34, .lastUsable = kSectors - 34}),
      0u);
  ASSERT_EQ(RunCommand("sgdisk -Z " + ShellQuote(image), &out), 0) << out;
  disk.bytes = ReadFileBytes(image);
  ASSERT_EQ(areas.Restore(disk), 0u);
  EXPECT_EQ(disk.writes,
            (std::vector<std::pair<uint64_t, uint32_t>>{{0, 34}, {kSectors - 34, 34}}));
  ASSERT_TRUE(WriteFileBytes(image, disk.bytes));
  EXPECT_NE(RunShell("sgdisk -v " + ShellQuote(image) + " 2>&1").find("No problems found"),
            std::string::npos);
  EXPECT_EQ(RunShell("sgdisk -p " + ShellQuote(image) + " 2>&1"), before);
}

TEST(TableAreas, AFailedReadKeepsNothingToWriteBack) {
  MemorySectors disk(std::vector<uint8_t>(kSectors * 512, 0));
  FDISK::CTableAreas areas;
  disk.readFails = MemorySectors::kFailure;
  EXPECT_EQ(
      areas.Read(disk, {.diskSectors = kSectors, .firstUsable = 34, .lastUsable = kSectors - 34}),
      MemorySectors::kFailure);
  EXPECT_EQ(areas.Restore(disk), 0u);
  EXPECT_TRUE(disk.writes.empty());
}

// A usable range that ends far before the disk does (no table on the disk,
// or one made for a smaller disk) keeps the tail area to the disk's last
// 16 MiB instead of reading the whole gap; a first usable sector far in
// keeps the front area to its first 16 MiB.
TEST(TableAreas, AUsableRangeFarFromTheDisksEndsKeepsBothAreasBounded) {
  constexpr uint64_t kBig = 40 * 2048;  // 40 MiB
  constexpr uint32_t kMost = 16 * 2048;
  struct Case {
    uint64_t firstUsable, lastUsable;
    std::vector<std::pair<uint64_t, uint32_t>> areas;
  };
  const Case cases[] = {
      {1, 2047, {{0, 34}, {kBig - kMost, kMost}}},
      {0, 0, {{0, 34}, {kBig - kMost, kMost}}},
      {kBig - 100, kBig - 34, {{0, kMost}, {kBig - 34, 34}}},
      {34, kBig - 34, {{0, 34}, {kBig - 34, 34}}},
  };
  for (const Case& c : cases) {
    MemorySectors disk(std::vector<uint8_t>(kBig * 512, 0));
    FDISK::CTableAreas areas;
    ASSERT_EQ(
        areas.Read(disk,
                   {.diskSectors = kBig, .firstUsable = c.firstUsable, .lastUsable = c.lastUsable}),
        0u);
    ASSERT_EQ(areas.Restore(disk), 0u);
    EXPECT_EQ(disk.writes, c.areas) << c.firstUsable << ".." << c.lastUsable;
  }
}

TEST(TableAreas, LeftOverSectorsAreZeroedRunByRunUntilAWriteFails) {
  const std::vector<FDISK::SectorRun> runs = {{1, 1}, {3, 1}, {kSectors - 40, 40}};
  for (size_t failAt = 0; failAt <= runs.size(); ++failAt) {
    MemorySectors disk(std::vector<uint8_t>(kSectors * 512, 0xEE));
    disk.failAt = failAt;
    EXPECT_EQ(FDISK::EraseTableSectors(disk, runs), failAt ? MemorySectors::kFailure : 0u);
    const size_t tried = failAt ? failAt : runs.size();
    ASSERT_EQ(disk.writes.size(), tried) << failAt;
    for (size_t i = 0; i < tried; ++i) {
      EXPECT_EQ(disk.writes[i], std::make_pair(runs[i].first, runs[i].count)) << failAt;
      if (i + 1 == failAt) continue;
      for (uint64_t b = runs[i].first * 512; b < (runs[i].first + runs[i].count) * 512; ++b)
        ASSERT_EQ(disk.bytes[b], 0) << "run " << i << " byte " << b;
    }
    EXPECT_EQ(disk.bytes[2 * 512], 0xEE);  // between two runs
  }
}

}  // namespace

}  // namespace tableareas_test
