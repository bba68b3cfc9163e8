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
#include "testsupport/command.h"
#include "testsupport/files.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace tableareas_test {

namespace {

using vxtest::ReadFileBytes;
using vxtest::RunCommand;
using vxtest::RunShell;
using vxtest::ShellQuote;
using vxtest::TempDir;
using vxtest::WriteFileBytes;

// An image file read and written whole through memory.
class AreaSectors final : public FDISK::CSectorDevice {
 public:
  explicit AreaSectors(std::vector<uint8_t> bytes) : bytes(std::move(bytes)) {}
  uint32_t SectorSize() const override { return 512; }
  uint32_t ReadSectors(uint64_t first, uint32_t count, void* buffer) override {
    if (readFails) return readFails;
    std::memcpy(buffer, bytes.data() + first * 512, size_t{count} * 512);
    return 0;
  }
  uint32_t WriteSectors(uint64_t first, uint32_t count, const void* buffer) override {
    writes.emplace_back(first, count);
    if (writes.size() == failAt) return kFailure;
    std::memcpy(bytes.data() + first * 512, buffer, size_t{count} * 512);
    return 0;
  }

  static constexpr uint32_t kFailure = 0x1001F;
  std::vector<uint8_t> bytes;
  uint32_t readFails = 0;
  size_t failAt = 0;
  std::vector<std::pair<uint64_t, uint32_t>> writes;
};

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
  AreaSectors disk(ReadFileBytes(image));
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
  AreaSectors disk(std::vector<uint8_t>(kSectors * 512, 0));
  FDISK::CTableAreas areas;
  disk.readFails = AreaSectors::kFailure;
  EXPECT_EQ(
      areas.Read(disk, {.diskSectors = kSectors, .firstUsable = 34, .lastUsable = kSectors - 34}),
      AreaSectors::kFailure);
  EXPECT_EQ(areas.Restore(disk), 0u);
  EXPECT_TRUE(disk.writes.empty());
}

TEST(TableAreas, LeftOverSectorsAreZeroedRunByRunUntilAWriteFails) {
  const std::vector<FDISK::SectorRun> runs = {{1, 1}, {3, 1}, {kSectors - 40, 40}};
  for (size_t failAt = 0; failAt <= runs.size(); ++failAt) {
    AreaSectors disk(std::vector<uint8_t>(kSectors * 512, 0xEE));
    disk.failAt = failAt;
    EXPECT_EQ(FDISK::EraseTableSectors(disk, runs), failAt ? AreaSectors::kFailure : 0u);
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
