// SPDX-License-Identifier: GPL-2.0-or-later
// Preparing GPT and MBR tables for the dynamic-disk database, judged by
// sgdisk and sfdisk: the layouts it makes, what it refuses without
// writing, and a failed write that leaves the old table.
#include <gtest/gtest.h>

#include "engine/api/fdisk/fdiskstatus.h"
#include "engine/fdisk/src/layout/dynamicprep.h"
#include "gpt_test_support.h"
#include "items_test_support.h"

namespace {

using namespace itemstest;

constexpr uint64_t kBytes = 128ull << 20;
constexpr const char* kMsr = "E3C9E316-0B5C-4DB8-817D-F92DF00215AE";
constexpr const char* kMeta = "5808C8AA-7E8F-42E0-85D2-E1E90434CFB3";
constexpr const char* kData = "AF9B60A0-1431-4F62-BC68-3311714A69AD";
constexpr const char* kEsp = "C12A7328-F81F-11D2-BA4B-00A0C93EC93B";
constexpr const char* kBasic = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";

std::string Gpt(const std::string& entries) {
  return "label: gpt\\nfirst-lba: 34\\ngrain: 512\\n" + entries;
}
std::string Entry(uint64_t start, uint64_t sectors, const char* type) {
  return "start=" + std::to_string(start) + ", size=" + std::to_string(sectors) + ", type=" + type +
         "\\n";
}

class DynamicPrep : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool("sfdisk") || !HaveTool("sgdisk")) VX_MISSING() << "sfdisk/sgdisk missing";
    image = dir.File("disk.img");
  }
  void Make(const std::string& script) {
    ASSERT_TRUE(MakeImage(image, kBytes));
    ASSERT_TRUE(SfdiskScript(image, script));
  }
  TempDir dir;
  std::string image;
};

TEST_F(DynamicPrep, ABasicGptDiskGetsMetadataMsrAndData) {
  Make(Gpt(Entry(34, 65536, kMsr)));
  const uint64_t lastUsable = kBytes / 512 - 34;
  ImageDisk disk(image);
  TestMemory mm;
  ASSERT_EQ(FDISK::FormatLdmDiskInt(&disk, &mm, nullptr), 0u);
  const auto parts = SgdiskPartitions(image);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].type, kMeta);
  EXPECT_EQ(parts[0].name, "LDM metadata partition");
  EXPECT_EQ(parts[0].first, 34u);
  EXPECT_EQ(parts[0].last, 34u + 2048 - 1);
  EXPECT_EQ(parts[1].type, kMsr);
  EXPECT_EQ(parts[1].first, 34u + 2048);
  EXPECT_EQ(parts[1].last, 34u + 65536 - 1);
  EXPECT_EQ(parts[2].type, kData);
  EXPECT_EQ(parts[2].name, "LDM data partition");
  EXPECT_EQ(parts[2].first, 34u + 65536);
  EXPECT_EQ(parts[2].last, lastUsable);
  // The data partition runs to the last usable sector, as the table of a
  // dynamic disk does: sgdisk only cautions about its odd end.
  std::string text;
  EXPECT_TRUE(SgdiskVerified(image, &text)) << text;
  EXPECT_EQ(mm.Outstanding(), 0u);
}

TEST_F(DynamicPrep, AFailedWriteLeavesTheOldTable) {
  Make(Gpt(Entry(34, 65536, kMsr) + Entry(65570, 20480, kBasic)));
  const auto before = SgdiskPartitions(image);
  ImageDisk disk(image);
  TestMemory mm;
  // The primary copy goes first; the backup header's write fails once.
  disk.m_failWritesAt = kBytes - 512;
  disk.m_failOnce = true;
  EXPECT_NE(FDISK::FormatLdmDiskInt(&disk, &mm, nullptr), 0u);
  std::string text;
  EXPECT_TRUE(SgdiskClean(image, &text)) << text;
  const auto after = SgdiskPartitions(image);
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].type, before[i].type);
    EXPECT_EQ(after[i].first, before[i].first);
    EXPECT_EQ(after[i].last, before[i].last);
  }
}

// Refused before anything is written.
TEST_F(DynamicPrep, TablesItCannotCarryAreLeftUntouched) {
  struct Case {
    const char* what;
    std::string script;
    uint32_t status;
  } cases[] = {
      {"two MSRs", Gpt(Entry(34, 32768, kMsr) + Entry(32802, 32768, kMsr)),
       FDISK::FDISK_E_LDM_BAD_ENTRY},
      {"no MSR", Gpt(Entry(2048, 20480, kBasic)), FDISK::FDISK_E_LDM_NO_MSR},
      {"an MSR of 1 MiB", Gpt(Entry(34, 2048, kMsr)), FDISK::FDISK_E_LDM_MSR_TOO_SMALL},
      // A partition in front of the MSR would be dropped from the table
      // and lie outside the data partition: lost.
      {"an ESP before the MSR", Gpt(Entry(34, 20480, kEsp) + Entry(20514, 32768, kMsr)),
       FDISK::FDISK_E_LDM_BAD_ENTRY},
  };
  for (const Case& c : cases) {
    Make(c.script);
    ImageDisk disk(image);
    TestMemory mm;
    EXPECT_EQ(FDISK::FormatLdmDiskInt(&disk, &mm, nullptr), c.status) << c.what;
    EXPECT_TRUE(disk.Writes().empty()) << c.what;
  }
}

TEST_F(DynamicPrep, ThroughTheGptDiskItem) {
  Make(Gpt(Entry(34, 65536, kMsr) + Entry(65570, 20480, kBasic)));
  Tree tree(image);
  ASSERT_EQ(0u, tree.Open());
  ASSERT_EQ(FDISK_ITEM_GPT_DISK, Tree::Info(tree.Disk()).Type);
  // The disk item leaves the tree whatever the outcome.
  EXPECT_EQ(0u, Tree::Control(tree.Disk(), FDISK_IOCTL_CONVERT_TO_DYNAMIC));
  const auto parts = SgdiskPartitions(image);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[2].type, kData);
  EXPECT_EQ(parts[2].first, 34u + 65536);
}

// The usual Windows layout on a GPT disk: an EFI system partition in front
// of the MSR. The new table would hold only the three LDM entries and the
// ESP would lie outside the data partition, lost with its entry: the
// conversion is refused and the disk keeps its table, as sgdisk reads it.
TEST_F(DynamicPrep, AnEspInFrontOfTheMsrIsNotDropped) {
  Make(Gpt(Entry(2048, 20480, kEsp) + Entry(22528, 32768, kMsr) + Entry(55296, 20480, kBasic)));
  const auto before = SgdiskPartitions(image);
  ASSERT_EQ(before.size(), 3u);
  Tree tree(image);
  ASSERT_EQ(0u, tree.Open());
  EXPECT_EQ(FDISK::FDISK_E_LDM_BAD_ENTRY,
            Tree::Control(tree.Disk(), FDISK_IOCTL_CONVERT_TO_DYNAMIC));
  const auto after = SgdiskPartitions(image);
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].type, before[i].type);
    EXPECT_EQ(after[i].first, before[i].first);
    EXPECT_EQ(after[i].last, before[i].last);
  }
  std::string text;
  EXPECT_TRUE(SgdiskVerified(image, &text)) << text;
}

TEST_F(DynamicPrep, MbrDisksGetTheirPartitionsMarkedOrOneRegion) {
  // The image disk's geometry: 255 x 63, so the CHS capacity ends at a
  // whole cylinder below the image's end.
  const uint64_t cyl = 255 * 63;
  const uint64_t capacity = kBytes / 512 / cyl * cyl;
  const uint64_t regionEnd = capacity - 2048;
  struct Case {
    const char* what;
    std::string script;
    std::vector<std::pair<uint64_t, unsigned>> expected;  // start and type
  } cases[] = {
      {"empty", "label: dos\\n", {{63, 0x42}}},
      {"vendor then two NTFS",
       "label: dos\\nstart=63, size=4033, type=de\\nstart=4096, size=20480, type=7\\n"
       "start=24576, size=20480, type=7\\n",
       {{63, 0xde}, {4096, 0x42}, {24576, 0x42}}},
  };
  for (const Case& c : cases) {
    Make(c.script);
    ImageDisk disk(image);
    TestMemory mm;
    ASSERT_EQ(FDISK::FormatLdmDiskInt(&disk, &mm, nullptr), 0u) << c.what;
    const auto dump = SfdiskDump(image);
    ASSERT_EQ(dump.size(), c.expected.size()) << c.what;
    for (size_t i = 0; i < dump.size(); ++i) {
      EXPECT_EQ(dump[i].start, c.expected[i].first) << c.what;
      EXPECT_EQ(dump[i].type, c.expected[i].second) << c.what;
    }
    if (std::string(c.what) == "empty") {
      EXPECT_EQ(dump[0].start + dump[0].size, regionEnd);
    }
    std::string text;
    EXPECT_TRUE(SfdiskClean(image, &text)) << c.what << text;
  }
}

}  // namespace
