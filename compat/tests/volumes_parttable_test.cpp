// SPDX-License-Identifier: GPL-2.0-or-later
// Reading partition tables as the kernel numbers them, with partx (which
// reads them through libblkid) as the judge; and the plan that brings the
// kernel's partitions in line with a table.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "compat/tests/volumes_loopdisk.h"
#include "compat/volumes/parttable.h"
#include "compat/volumes/reread.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

using compat::volumes::KernelPartition;
using compat::volumes::PartitionChange;
using compat::volumes::TableKind;
using compat::volumes::TablePartition;

namespace {

// Builds 64 MiB image files with sgdisk or sfdisk, damages some of them with dd, and compares the
// partitions read from them with what partx reports. This struct holds partx's side in 512-byte
// sectors, while the code under test answers in bytes, so the comparison multiplies by 512. The
// images are read as plain files and never attached to a loop device. The last test touches no
// image: it hands two literal lists to the planner and checks which changes come out and in what
// order.
struct Seen {
  uint64_t start = 0, sectors = 0;
  std::string type;
};

// partx's reading of an image: number -> (start, sectors, type).
std::map<uint32_t, Seen> PartxShow(const std::string& image) {
  std::map<uint32_t, Seen> out;
  // The -g option drops the heading. An error message in place of a table fails to parse as a
  // number, which ends the loop with an empty map.
  std::istringstream in(vxloop::Sh("partx --show -g -o NR,START,SECTORS,TYPE '" + image + "'"));
  uint32_t nr;
  Seen s;
  while (in >> nr >> s.start >> s.sectors >> s.type) out[nr] = s;
  return out;
}

std::string Upper(std::string s) {
  // toupper is undefined for negative values, which a plain char can hold, hence the cast through
  // unsigned char.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

class PartTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!vxloop::HaveTool("sgdisk") || !vxloop::HaveTool("sfdisk") || !vxloop::HaveTool("partx"))
      VX_MISSING() << "needs sgdisk, sfdisk and partx";
  }

  // The image path is appended to the command, so makeCommand must take it as its last argument;
  // "true" ignores it and leaves a blank image.
  std::string Image(const std::string& name, const std::string& makeCommand) {
    const std::string path = dir_ + "/" + name;
    int st = 0;
    const std::string out =
        vxloop::Sh("truncate -s 64M '" + path + "' && " + makeCommand + " '" + path + "'", &st);
    // Not an ASSERT, which needs a function returning void. A failed command is reported and the
    // test goes on with whatever image there is.
    EXPECT_EQ(st, 0) << out;
    return path;
  }

  // Our reading equals partx's, but for the extended partition, which the
  // kernel shows as its first 1 KiB only.
  void ExpectSameAsPartx(const std::string& image, TableKind kind) {
    std::vector<TablePartition> parts;
    // A failed ASSERT leaves only this helper and not the test that called it, so callers check
    // sizes again before they index a list.
    ASSERT_EQ(compat::volumes::ReadPartitionTableOf(image, &parts), kind);
    const auto want = PartxShow(image);
    ASSERT_EQ(parts.size(), want.size());
    for (const TablePartition& p : parts) {
      // Together with the equal sizes above, finding each number on partx's side rules out a
      // partition that only one of them sees.
      ASSERT_EQ(want.count(p.number), 1u) << p.number;
      const Seen& s = want.at(p.number);
      EXPECT_EQ(p.start, s.start * 512) << p.number;
      if (kind == TableKind::Gpt) {
        EXPECT_EQ(p.length, s.sectors * 512) << p.number;
        // GUID text can differ in letter case alone, so partx's is raised to upper case first.
        EXPECT_EQ(p.typeGuid, Upper(s.type)) << p.number;
      } else {
        const bool extended = p.mbrType == 0x05 || p.mbrType == 0x0F || p.mbrType == 0x85;
        EXPECT_EQ(p.length, extended ? 1024 : s.sectors * 512) << p.number;
        // The type is hexadecimal text on partx's side; base 16 accepts it with or without a
        // leading 0x.
        EXPECT_EQ(std::stoul(s.type, nullptr, 16), p.mbrType) << p.number;
      }
    }
  }

  // Must stay above dir_, which refers to this object's path and is initialised after it.
  vxtest::TempDir tmp_;
  const std::string& dir_ = tmp_.path();
};

TEST_F(PartTableTest, GptBehindAHybridMbr) {
  const std::string img = Image(
      "hybrid.img", "sgdisk -n 1:2048:+10M -t 1:ef00 -n 2:0:+20M -t 2:af00 -n 3:0:+5M -t 3:0700");
  // This puts partitions 2 and 3 into the MBR as well. A reader that stopped at the MBR would miss
  // partition 1, so the GPT has to win.
  ASSERT_EQ(vxloop::Sh("sgdisk -h 2:3 '" + img + "' >/dev/null; echo $?"), "0\n");
  ExpectSameAsPartx(img, TableKind::Gpt);
  std::vector<TablePartition> parts;
  compat::volumes::ReadPartitionTableOf(img, &parts);
  ASSERT_EQ(parts.size(), 3u);
  // sgdisk's code ef00 stands for the EFI system partition; its well-known GUID is checked here
  // without relying on partx.
  EXPECT_EQ(parts[0].typeGuid, "C12A7328-F81F-11D2-BA4B-00A0C93EC93B");
}

// Only entries 2 and 5 are filled. A partition's number is its slot in the array, so they must
// come out as 2 and 5, not 1 and 2.
TEST_F(PartTableTest, GptWithAHoleInItsEntries) {
  ExpectSameAsPartx(Image("holes.img", "sgdisk -n 2:2048:+10M -n 5:0:+3M -t 5:8300"),
                    TableKind::Gpt);
}

TEST_F(PartTableTest, DamagedPrimaryGptFallsBackToTheBackup) {
  const std::string img = Image("backup.img", "sgdisk -n 1:2048:+10M -n 2:0:+20M");
  // Sector 1 holds the primary header. Without notrunc dd would cut the file off after it and lose
  // the backup at the end of the image.
  vxloop::Sh("dd if=/dev/zero of='" + img + "' bs=512 seek=1 count=1 conv=notrunc status=none");
  ExpectSameAsPartx(img, TableKind::Gpt);
  std::vector<TablePartition> parts;
  compat::volumes::ReadPartitionTableOf(img, &parts);
  EXPECT_EQ(parts.size(), 2u);
}

TEST_F(PartTableTest, BothGptHeadersDamagedGiveNoPartitions) {
  const std::string img = Image("broken.img", "sgdisk -n 1:2048:+10M");
  vxloop::Sh("dd if=/dev/zero of='" + img + "' bs=512 seek=1 count=1 conv=notrunc status=none");
  // 64 MiB is 131072 sectors, so 131071 is the last one, where the backup header lies.
  vxloop::Sh("dd if=/dev/zero of='" + img +
             "' bs=512 seek=131071 count=1 conv=notrunc status=none");
  std::vector<TablePartition> parts;
  // The protective MBR in sector 0 is still there, but its one entry must not be reported as a
  // partition.
  EXPECT_EQ(compat::volumes::ReadPartitionTableOf(img, &parts), TableKind::None);
  EXPECT_TRUE(parts.empty());
}

TEST_F(PartTableTest, CorruptGptEntriesAreRefused) {
  // A flipped byte in the entry array breaks its CRC in both copies.
  const std::string img = Image("entries.img", "sgdisk -n 1:2048:+10M");
  // The entries start at sector 2, byte 1024, so 1100 is byte 76 of the first one. That lies in
  // its name: start, end and type stay plausible, and only the checksum gives the damage away.
  vxloop::Sh("printf 'X' | dd of='" + img + "' bs=1 seek=1100 conv=notrunc status=none");
  // The backup's 32 sectors of entries and its header fill the last 33 sectors, so this hits the
  // same byte 76 of the first entry there.
  vxloop::Sh("printf 'X' | dd of='" + img +
             "' bs=1 seek=$((64*1024*1024 - 33*512 + 76)) conv=notrunc status=none");
  std::vector<TablePartition> parts;
  EXPECT_EQ(compat::volumes::ReadPartitionTableOf(img, &parts), TableKind::None);
  EXPECT_TRUE(PartxShow(img).empty());
}

// The second line, type 5 without a size, is the extended partition that holds those after it.
// Logical partitions are numbered from 5 even when fewer than four primaries exist.
TEST_F(PartTableTest, MbrWithLogicalPartitions) {
  ExpectSameAsPartx(
      Image("mbr.img",
            "printf 'label: dos\\n,10M,83\\n,,5\\n,5M,83\\n,5M,7\\n,,83\\n' | sfdisk -q"),
      TableKind::Mbr);
}

// A blank image can be read but has no table, while a missing file cannot be read at all; callers
// get a different answer for each.
TEST_F(PartTableTest, NoTableAndUnreadable) {
  std::vector<TablePartition> parts;
  EXPECT_EQ(compat::volumes::ReadPartitionTableOf(Image("blank.img", "true"), &parts),
            TableKind::None);
  EXPECT_EQ(compat::volumes::ReadPartitionTableOf(dir_ + "/missing.img", &parts),
            TableKind::Unreadable);
}

// Space is given up before it is taken, so 2 shrinks before 1 grows although its number is higher.
// A resize keeps the start, so 3, moving from 21M to 22M, appears twice: removed with its old
// range and added with its new one.
TEST(PartitionChanges, RemovalsShrinksGrowthsAdditionsInThatOrder) {
  const uint64_t M = 1024 * 1024;
  // Kernel: 1 [1M,+10M), 2 [11M,+10M), 3 [21M,+5M), 4 [30M,+4M).
  const std::vector<KernelPartition> current = {
      {1, "/dev/x1", 1 * M / 512, 10 * M / 512},
      {2, "/dev/x2", 11 * M / 512, 10 * M / 512},
      {3, "/dev/x3", 21 * M / 512, 5 * M / 512},
      {4, "/dev/x4", 30 * M / 512, 4 * M / 512},
  };
  // Table: 1 grows, 2 shrinks, 3 moves, 4 is gone, 6 is new.
  std::vector<TablePartition> wanted(4);
  wanted[0].number = 1, wanted[0].start = 1 * M, wanted[0].length = 12 * M;
  wanted[1].number = 2, wanted[1].start = 11 * M, wanted[1].length = 8 * M;
  wanted[2].number = 3, wanted[2].start = 22 * M, wanted[2].length = 5 * M;
  wanted[3].number = 6, wanted[3].start = 40 * M, wanted[3].length = 1 * M;
  const auto plan = compat::volumes::PlanPartitionChanges(current, wanted);
  struct Want {
    PartitionChange::Op op;
    uint32_t number;
    uint64_t start, length;
  } const want[] = {
      {PartitionChange::Remove, 3, 21 * M, 5 * M}, {PartitionChange::Remove, 4, 30 * M, 4 * M},
      {PartitionChange::Resize, 2, 11 * M, 8 * M}, {PartitionChange::Resize, 1, 1 * M, 12 * M},
      {PartitionChange::Add, 3, 22 * M, 5 * M},    {PartitionChange::Add, 6, 40 * M, 1 * M},
  };
  // Must hold before the loop, which uses the plan's size to index the expected list.
  ASSERT_EQ(plan.size(), std::size(want));
  for (size_t i = 0; i < plan.size(); ++i) {
    EXPECT_EQ(plan[i].op, want[i].op) << i;
    EXPECT_EQ(plan[i].number, want[i].number) << i;
    EXPECT_EQ(plan[i].start, want[i].start) << i;
    EXPECT_EQ(plan[i].length, want[i].length) << i;
  }
  // An empty table means that all four kernel partitions have to go.
  EXPECT_TRUE(compat::volumes::PlanPartitionChanges(current, {}).size() == 4);
  std::vector<TablePartition> same(current.size());
  // Kernel values are in sectors and table values in bytes. With equal ranges the plan must be
  // empty, so a re-read of an unchanged table disturbs no partition.
  for (size_t i = 0; i < current.size(); ++i)
    same[i].number = current[i].number, same[i].start = current[i].start512 * 512,
    same[i].length = current[i].size512 * 512;
  EXPECT_TRUE(compat::volumes::PlanPartitionChanges(current, same).empty());
}

}  // namespace
