// SPDX-License-Identifier: GPL-2.0-or-later
// Mirror entries put back into a hybrid MBR that sgdisk made: sgdisk reads
// the slots written, the rest of sector 0 keeps its bytes, and a sector
// that would not change, or a caller that only simulates, is not written.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "engine/fdisk/hybridwrite.h"
#include "engine/fdisk/mbrrecord.h"
#include "fdisk_test_support.h"
#include "testsupport/needs.h"

namespace hybridwrite_test {

namespace {

using namespace fdisktest;
using FDISK::HybridSlotEntry;
using FDISK::MbrPartitionEntry;

// One line of `sgdisk -O`: the slot's number (from 1), active mark,
// first and last sector and type code.
struct SgdiskSlot {
  uint32_t number = 0;
  bool boot = false;
  uint64_t first = 0, last = 0;
  int code = 0;
};

std::vector<SgdiskSlot> SgdiskMbr(const std::string& image) {
  std::vector<SgdiskSlot> out;
  std::istringstream in(Shell("sgdisk -O '" + image + "'").out);
  for (std::string line; std::getline(in, line);) {
    if (line.find("primary") == std::string::npos) continue;
    std::istringstream words(line);
    SgdiskSlot s;
    std::string w, status, code;
    words >> s.number >> w;
    if (w == "*") {
      s.boot = true;
      words >> w;
    }
    s.first = std::stoull(w);
    words >> s.last >> status >> code;
    s.code = std::stoi(code, nullptr, 16);
    out.push_back(s);
  }
  return out;
}

HybridSlotEntry Mirror(uint32_t slot, bool boot, uint8_t type, uint32_t first, uint32_t count) {
  FDISK::MbrEntryFields fields;
  fields.bootable = boot;
  fields.type = type;
  fields.relative = first;
  fields.count = count;
  HybridSlotEntry e;
  e.slot = slot;
  FDISK::PutMbrEntry(&e.entry, fields);
  return e;
}

std::vector<uint8_t> SectorZero(const std::string& image) { return ReadBytes(image, 0, 512); }

// ESP, HFS+ and NTFS; sgdisk's hybrid mirrors HFS+ in slot 1 and NTFS in
// slot 2 behind the 0xEE cover in slot 0.
class HybridWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool("sgdisk")) VX_MISSING() << "gptfdisk missing";
    image_ = dir_.File("hybrid.img");
    const RunResult r =
        Shell("truncate -s 64M '" + image_ + "' && sgdisk -n 1:2048:+8M -t 1:ef00 " +
              "-n 2:0:+20M -t 2:af00 -n 3:0:0 -t 3:0700 '" + image_ + "' && sgdisk -h 2:3 '" +
              image_ + "'");
    ASSERT_EQ(r.status, 0) << r.out;
    before_ = SectorZero(image_);
    ASSERT_EQ(before_.size(), 512u);
  }
  TempDir dir_;
  std::string image_;
  std::vector<uint8_t> before_;
};

TEST_F(HybridWrite, TheSlotsNamedChangeAndNothingElse) {
  ImageDisk disk(image_);
  ASSERT_TRUE(disk.ok());
  // The NTFS mirror moved up 1 MiB and active; the HFS+ mirror as it was.
  const std::vector<HybridSlotEntry> slots = {Mirror(1, false, 0xAF, 18432, 40960),
                                              Mirror(2, true, 0x07, 61440, 69599)};
  bool changed = false;
  ASSERT_EQ(FDISK::PutHybridSlots(&disk, slots.data(), slots.size(), {}, &changed), 0u);
  EXPECT_TRUE(changed);
  ASSERT_EQ(disk.Writes().size(), 1u);
  EXPECT_EQ(disk.Writes()[0], (std::pair<uint64_t, uint64_t>{0, 512})) << "sector 0 alone";
  const std::vector<SgdiskSlot> mbr = SgdiskMbr(image_);
  ASSERT_EQ(mbr.size(), 3u);
  EXPECT_EQ(mbr[0].code, 0xEE);
  EXPECT_EQ(mbr[0].first, 1u);
  EXPECT_EQ(mbr[0].last, 18431u);
  EXPECT_EQ(mbr[1].code, 0xAF);
  EXPECT_EQ(mbr[1].first, 18432u);
  EXPECT_FALSE(mbr[1].boot);
  EXPECT_EQ(mbr[2].code, 0x07);
  EXPECT_EQ(mbr[2].first, 61440u);
  EXPECT_EQ(mbr[2].last, 131038u);
  EXPECT_TRUE(mbr[2].boot);
  // Boot code, disk signature, the cover's entry and the signature word
  // keep their bytes; only the two mirror entries differ.
  const std::vector<uint8_t> after = SectorZero(image_);
  ASSERT_EQ(after.size(), 512u);
  for (size_t i = 0; i < 512; ++i) {
    const bool mirrorSlot = i >= 446 + 16 && i < 446 + 48;
    if (!mirrorSlot) {
      EXPECT_EQ(after[i], before_[i]) << "byte " << i;
    }
  }

  // Asked again for the same entries, the sector is not written.
  disk.ClearWrites();
  ASSERT_EQ(FDISK::PutHybridSlots(&disk, slots.data(), slots.size(), {}, &changed), 0u);
  EXPECT_FALSE(changed);
  EXPECT_TRUE(disk.Writes().empty());
}

TEST_F(HybridWrite, ASimulatingCallerLearnsOfTheChangeWithoutAWrite) {
  ImageDisk disk(image_);
  ASSERT_TRUE(disk.ok());
  const HybridSlotEntry slot = Mirror(2, false, 0x07, 61440, 69599);
  bool changed = false;
  ASSERT_EQ(FDISK::PutHybridSlots(&disk, &slot, 1, {.write = false}, &changed), 0u);
  EXPECT_TRUE(changed);
  EXPECT_TRUE(disk.Writes().empty());
  EXPECT_EQ(SectorZero(image_), before_);
}

TEST_F(HybridWrite, ARefusedRequestOrAFailedWriteChangesNothingAndSaysSo) {
  ImageDisk disk(image_);
  ASSERT_TRUE(disk.ok());
  bool changed = true;
  const HybridSlotEntry beyond = Mirror(4, false, 0x07, 61440, 69599);
  EXPECT_EQ(FDISK::PutHybridSlots(&disk, &beyond, 1, {}, &changed),
            FDISK::FDISK_E_INVALID_PARAMETER);
  EXPECT_FALSE(changed);
  EXPECT_TRUE(disk.Writes().empty());
  EXPECT_EQ(FDISK::PutHybridSlots(nullptr, &beyond, 1, {}, &changed),
            FDISK::FDISK_E_INVALID_PARAMETER);

  disk.m_failWritesAt = 0;
  const HybridSlotEntry slot = Mirror(2, false, 0x07, 61440, 69599);
  EXPECT_NE(FDISK::PutHybridSlots(&disk, &slot, 1, {}, &changed), 0u);
  EXPECT_FALSE(changed) << "a write that failed is no change";
  EXPECT_EQ(SectorZero(image_), before_);
}

// A caller that left the block device on larger blocks gets one sector
// written all the same, and its block size back.
TEST_F(HybridWrite, OneSectorIsWrittenWhateverTheBlockSize) {
  ImageDisk disk(image_);
  ASSERT_TRUE(disk.ok());
  disk.SetBlockSize(4096);
  const HybridSlotEntry slot = Mirror(2, false, 0x07, 61440, 69599);
  bool changed = false;
  ASSERT_EQ(FDISK::PutHybridSlots(&disk, &slot, 1, {}, &changed), 0u);
  EXPECT_TRUE(changed);
  ASSERT_EQ(disk.Writes().size(), 1u);
  EXPECT_EQ(disk.Writes()[0], (std::pair<uint64_t, uint64_t>{0, 512}));
  EXPECT_EQ(disk.GetBlockSize(), 4096u);
  const std::vector<uint8_t> after = SectorZero(image_);
  ASSERT_EQ(after.size(), 512u);
  EXPECT_TRUE(std::equal(after.begin(), after.begin() + 446, before_.begin()));
}

}  // namespace

}  // namespace hybridwrite_test
