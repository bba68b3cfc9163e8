// SPDX-License-Identifier: GPL-2.0-or-later
// The first sectors as callers outside the table commit write them: boot
// code that comes into sector 0 and the first track leaves the disk's table
// and disk identifier as sfdisk read them; a run over sector 0 with nothing
// to keep is refused before any write; a hybrid table reaches sector 0 in
// one write, or none when it is there; both GPT headers hidden and shown
// again leave a disk sgdisk finds whole, byte for byte as before; and an
// entry's CHS fields come out as the one-time start's packing wrote them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/api/fdisk/fdiskstatus.h"
#include "engine/fdisk/bootcode.h"
#include "engine/fdisk/gptheaderhide.h"
#include "engine/fdisk/mbrrecord.h"
#include "engine/fdisk/sectorzero.h"
#include "engine/fdisk/tests/memorysectors.h"
#include "testsupport/command.h"
#include "testsupport/files.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace bootcode_test {

namespace {

using fdisktest::MemorySectors;
using vxtest::ReadFileBytes;
using vxtest::RunCommand;
using vxtest::RunShell;
using vxtest::ShellQuote;
using vxtest::TempDir;
using vxtest::WriteFileBytes;
using Bytes = std::vector<uint8_t>;
using Write = std::pair<uint64_t, uint32_t>;

constexpr uint32_t kSector = 512;

Bytes Pattern(size_t size, uint8_t seed) {
  Bytes out(size);
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(seed + i * 5 + (i >> 8));
  return out;
}

// A 4 MiB image that sfdisk partitioned.
class BootCode : public ::testing::Test {
 protected:
  void SetUp() override {
    VX_NEED_TOOLS("sfdisk");
    image_ = dir_.file("disk.img");
    ASSERT_EQ(RunCommand("truncate -s 4M " + ShellQuote(image_)), 0);
    std::string out;
    ASSERT_EQ(RunCommand("printf 'label: dos\\nlabel-id: 0x0BADCAFE\\nstart=2048, size=2048, "
                         "type=7, bootable\\nstart=4096, size=2048, type=83\\n' | sfdisk -q " +
                             ShellQuote(image_),
                         &out),
              0)
        << out;
    table_ = Dump();
  }

  std::string Dump() { return RunShell("sfdisk -d " + ShellQuote(image_) + " 2>&1"); }

  TempDir dir_;
  std::string image_, table_;
};

TEST_F(BootCode, ArchivedCodeComesInWhileTheTableAndDiskIdentifierStay) {
  MemorySectors disk(ReadFileBytes(image_));
  const Bytes current(disk.bytes.begin(), disk.bytes.begin() + kSector);
  // An archived first track of another disk: its code, its own table and
  // identifier, and the sectors behind sector 0.
  Bytes track = Pattern(size_t{kSector} * 8, 41);
  const Bytes archived = track;
  ASSERT_EQ(FDISK::WriteBootTrack(disk, 0, 8, track.data(), current.data()), 0u);
  EXPECT_EQ(disk.writes, (std::vector<Write>{{0, 8}}));
  ASSERT_TRUE(WriteFileBytes(image_, disk.bytes));
  EXPECT_EQ(Dump(), table_) << "sfdisk reads the disk's own table and identifier";
  const Bytes& now = disk.bytes;
  EXPECT_TRUE(std::equal(now.begin(), now.begin() + FDISK::kMbrSignatureOffset, archived.begin()))
      << "the archived code";
  EXPECT_TRUE(std::equal(now.begin() + FDISK::kMbrSignatureOffset, now.begin() + kSector,
                         current.begin() + FDISK::kMbrSignatureOffset))
      << "the disk's identifier, table and signature";
  EXPECT_TRUE(
      std::equal(now.begin() + kSector, now.begin() + 8 * kSector, archived.begin() + kSector))
      << "the sectors behind sector 0 as archived";

  // Sector 0 alone, the same way.
  Bytes sector = Pattern(kSector, 77);
  FDISK::KeepDiskTable(sector.data(), current.data());
  ASSERT_EQ(FDISK::WriteBootSector(disk, sector.data()), 0u);
  ASSERT_TRUE(WriteFileBytes(image_, disk.bytes));
  EXPECT_EQ(Dump(), table_);
}

TEST_F(BootCode, ARunOverSectorZeroWithoutTheDisksOwnIsRefusedBeforeAnyWrite) {
  MemorySectors disk(ReadFileBytes(image_));
  const Bytes before = disk.bytes;
  Bytes track = Pattern(size_t{kSector} * 4, 9);
  EXPECT_EQ(FDISK::WriteBootTrack(disk, 0, 4, track.data(), nullptr),
            FDISK::FDISK_E_INVALID_PARAMETER);
  EXPECT_TRUE(disk.writes.empty());
  EXPECT_EQ(disk.bytes, before);

  // Behind sector 0 nothing is kept: the run is written as it is, and its
  // status comes back as the device gave it.
  ASSERT_EQ(FDISK::WriteBootTrack(disk, 1, 3, track.data(), nullptr), 0u);
  EXPECT_TRUE(std::equal(track.begin(), track.begin() + 3 * kSector, disk.bytes.begin() + kSector));
  disk.writeFails = 0x1234;
  EXPECT_EQ(FDISK::WriteBootTrack(disk, 1, 1, track.data(), nullptr), 0x1234u);
  ASSERT_TRUE(WriteFileBytes(image_, disk.bytes));
  EXPECT_EQ(Dump(), table_);
}

TEST_F(BootCode, TheBootAreaOfAnotherSectorZeroComesOverTheTable) {
  MemorySectors disk(ReadFileBytes(image_));
  Bytes sector(disk.bytes.begin(), disk.bytes.begin() + kSector);
  const Bytes saved = Pattern(kSector, 13);
  FDISK::TakeBootArea(sector.data(), saved.data());
  EXPECT_TRUE(std::equal(sector.begin(), sector.begin() + FDISK::kMbrTableOffset, saved.begin()));
  ASSERT_EQ(FDISK::WriteBootSector(disk, sector.data()), 0u);
  ASSERT_TRUE(WriteFileBytes(image_, disk.bytes));
  std::string dump = Dump();
  EXPECT_NE(dump, table_) << "the saved sector's disk identifier came with its code";
  EXPECT_NE(dump.find("start=        2048, size=        2048, type=7, bootable"), std::string::npos)
      << dump;
}

TEST_F(BootCode, AHybridTableReachesSectorZeroInOneWriteOrNone) {
  MemorySectors disk(ReadFileBytes(image_));
  const Bytes before = disk.bytes;
  FDISK::MbrTable table = FDISK::TakeMbrTable(disk.bytes.data());
  ASSERT_EQ(FDISK::WriteMbrTable(disk, table), 0u);
  EXPECT_TRUE(disk.writes.empty()) << "the table is there already";

  table.Slot(1)->Status = FDISK::kMbrBootable;
  table.Slot(0)->Status = 0;
  ASSERT_EQ(FDISK::WriteMbrTable(disk, table), 0u);
  EXPECT_EQ(disk.writes, (std::vector<Write>{{0, 1}}));
  for (size_t i = 0; i < disk.bytes.size(); ++i) {
    if (disk.bytes[i] == before[i]) continue;
    EXPECT_TRUE(i == FDISK::kMbrTableOffset || i == FDISK::kMbrTableOffset + 16) << i;
  }
  ASSERT_TRUE(WriteFileBytes(image_, disk.bytes));
  EXPECT_NE(Dump().find("start=        4096, size=        2048, type=83, bootable"),
            std::string::npos)
      << Dump();
}

// A GPT image that sgdisk made and found whole.
TEST(GptHeaderHide, BothHeadersHiddenAndShownLeaveTheDiskAsSgdiskKnewIt) {
  VX_NEED_TOOLS("sgdisk");
  TempDir dir;
  const std::string image = dir.file("gpt.img");
  ASSERT_EQ(RunCommand("truncate -s 4M " + ShellQuote(image)), 0);
  std::string out;
  ASSERT_EQ(RunCommand("sgdisk -n 1:2048:4095 -t 1:0700 " + ShellQuote(image), &out), 0) << out;
  const auto verify = [&] { return RunShell("sgdisk -v " + ShellQuote(image) + " 2>&1"); };
  ASSERT_NE(verify().find("No problems found"), std::string::npos) << verify();

  MemorySectors disk(ReadFileBytes(image));
  const Bytes before = disk.bytes;
  const uint64_t last = disk.bytes.size() / kSector - 1;
  FDISK::CGptHeaderSector primary, backup;
  ASSERT_EQ(primary.Read(disk, 1), 0u);
  ASSERT_EQ(backup.Read(disk, last), 0u);
  EXPECT_EQ(primary.Sign(), FDISK::GptHeaderSign::kShown);
  primary.Hide();
  backup.Hide();
  EXPECT_EQ(primary.Sign(), FDISK::GptHeaderSign::kHidden);
  ASSERT_EQ(primary.Write(disk), 0u);
  ASSERT_EQ(backup.Write(disk), 0u);
  EXPECT_EQ(disk.writes, (std::vector<Write>{{1, 1}, {last, 1}}));
  ASSERT_TRUE(WriteFileBytes(image, disk.bytes));
  EXPECT_NE(verify().find("Creating new GPT entries"), std::string::npos)
      << "sgdisk finds no GPT while both headers are hidden: " << verify();

  FDISK::CGptHeaderSector again;
  ASSERT_EQ(again.Read(disk, last), 0u);
  EXPECT_EQ(again.Sign(), FDISK::GptHeaderSign::kHidden);
  again.Show();
  ASSERT_EQ(again.Write(disk), 0u);
  primary.Show();
  ASSERT_EQ(primary.Write(disk), 0u);
  EXPECT_EQ(disk.bytes, before);
  ASSERT_TRUE(WriteFileBytes(image, disk.bytes));
  EXPECT_NE(verify().find("No problems found"), std::string::npos) << verify();

  FDISK::CGptHeaderSector none;
  ASSERT_EQ(none.Read(disk, 2), 0u);
  EXPECT_EQ(none.Sign(), FDISK::GptHeaderSign::kNone) << "the entry array is no header";
}

// The CHS fields of the one-time start's entry, as its own packing wrote
// them before it used the library's: the cylinder past the last one (or
// past 1023) recorded as the one below, bits 8-9 beside the sector.
TEST(EntryChs, PackingKeepsTheBytesTheOneTimeStartWrote) {
  struct Case {
    uint8_t head, sector;
    uint64_t cylinder, lastCylinder;
    uint8_t bytes[3];
  } cases[] = {
      {1, 1, 0, 100, {0x01, 0x01, 0x00}},        {254, 63, 99, 100, {0xFE, 0x3F, 0x63}},
      {254, 63, 100, 100, {0xFE, 0x3F, 0x63}},   {0, 1, 0, 0, {0x00, 0x01, 0x00}},
      {5, 63, 700, 5000, {0x05, 0xBF, 0xBC}},    {254, 63, 1022, 5000, {0xFE, 0xFF, 0xFE}},
      {254, 63, 1023, 5000, {0xFE, 0xFF, 0xFE}}, {254, 63, 4000, 5000, {0xFE, 0xFF, 0xFE}},
      {3, 17, 1023, 1023, {0x03, 0xD1, 0xFE}},   {3, 17, 1022, 1023, {0x03, 0xD1, 0xFE}},
  };
  for (const Case& c : cases) {
    uint8_t out[3] = {};
    FDISK::PackChs(out, c.head, c.sector, c.cylinder, c.lastCylinder);
    EXPECT_EQ(Bytes(out, out + 3), Bytes(c.bytes, c.bytes + 3))
        << "cylinder " << c.cylinder << " of " << c.lastCylinder;
  }
}

}  // namespace

}  // namespace bootcode_test
