// SPDX-License-Identifier: GPL-2.0-or-later
// The sector-0 and extended-boot-record bytes the layers above the library
// form through it: CHS addresses and their packing (the cylinder's high
// bits, the clamp below cylinder 1023), the "not used" marks, boot code and
// signature, a new record's size.
#include <gtest/gtest.h>

#include <vector>

#include "engine/fdisk/mbrrecord.h"

namespace {

// One row of the address test: a sector counted from 0 and the address it must give. The cylinder
// and head count from 0, the sector within a track from 1.
struct ChsCase {
  uint64_t sector;
  uint64_t cylinder;
  uint8_t head;
  uint8_t sectorInTrack;
};

TEST(MbrRecord, ChsOfASectorCountsHeadsAndTracksOfTheGeometry) {
  const FDISK::ChsGeometry geometry{255, 63};
  // With 255 heads of 63 sectors a cylinder is 16065 sectors, so 16064 is the last sector of
  // cylinder 0 and 16065 the first of cylinder 1. In the last row the remainder 130 is 2 * 63 + 4:
  // head 2, sector 5.
  const ChsCase cases[] = {
      {0, 0, 0, 1},        {62, 0, 0, 63},   {63, 0, 1, 1},
      {16064, 0, 254, 63}, {16065, 1, 0, 1}, {16065ull * 1500 + 130, 1500, 2, 5},
  };
  for (const ChsCase& c : cases) {
    const FDISK::ChsAddress at = FDISK::ChsOf(c.sector, geometry);
    EXPECT_EQ(at.cylinder, c.cylinder) << c.sector;
    EXPECT_EQ(at.head, c.head) << c.sector;
    EXPECT_EQ(at.sector, c.sectorInTrack) << c.sector;
  }
  // A geometry without heads gives no cylinder size to divide by; the answer is all zeros, and
  // sector 0 never occurs in a real address.
  const FDISK::ChsAddress none = FDISK::ChsOf(12345, {0, 63});
  EXPECT_EQ(none.cylinder + none.head + none.sector, 0u);
}

TEST(MbrRecord, PackedChsCarriesTheCylindersHighBitsAndStopsBelowTheLastOne) {
  struct Case {
    uint8_t head, sector;
    uint64_t cylinder, lastCylinder;
    // The packed order is head, then sector with the cylinder's bits 8-9 on top, then the
    // cylinder's low byte. 300 is 0x12C, so the low byte is 0x2C and the remaining 1 becomes 0x40,
    // joined with sector 2 to 0x42.
    uint8_t out[3];
  } cases[] = {
      {1, 2, 300, 1000, {0x01, 0x42, 0x2C}},      // bits 8-9 of 300 in bits 6-7
      {254, 63, 1022, 5000, {0xFE, 0xFF, 0xFE}},  // the highest a field holds
      {254, 63, 4000, 5000, {0xFE, 0xFF, 0xFE}},  // past 1023: the one below
      {3, 7, 500, 200, {0x03, 0x07, 0xC7}},       // past a small disk's last: 199
      {3, 7, 5, 0, {0x03, 0x07, 0x00}},           // no cylinder count: 0
  };
  for (const Case& c : cases) {
    uint8_t out[3] = {};
    FDISK::PackChs(out, c.head, c.sector, c.cylinder, c.lastCylinder);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 3), std::vector<uint8_t>(c.out, c.out + 3))
        << c.cylinder << " of " << c.lastCylinder;
  }
  uint8_t beyond[3] = {};
  // Without a cylinder to pack, the result is the geometry's last head and sector (254, 63) on
  // cylinder 1022, the same bytes as the clamped rows above.
  FDISK::PackChsBeyond(beyond, {255, 63});
  EXPECT_EQ(std::vector<uint8_t>(beyond, beyond + 3), (std::vector<uint8_t>{0xFE, 0xFF, 0xFE}));
}

TEST(MbrRecord, UnusedMarksGoOnlyIntoUsedEntriesAndOnlyOnce) {
  std::vector<uint8_t> sector(512, 0);
  // A type alone is enough to make the entry count as used; the other three slots stay all zero.
  FDISK::MbrSlot(sector.data(), 1)->Type = 0x07;
  EXPECT_TRUE(FDISK::MarkChsUnused(sector.data()));
  const FDISK::MbrPartitionEntry* used = FDISK::MbrSlot(sector.data(), 1);
  EXPECT_EQ(used->StartChs[0], 0xFE);
  EXPECT_EQ(used->EndChs[2], 0xFF);
  EXPECT_TRUE(FDISK::IsBlankEntry(FDISK::MbrSlot(sector.data(), 0)));
  // The return value tells whether anything changed, so a second pass over marked entries reports
  // false.
  EXPECT_FALSE(FDISK::MarkChsUnused(sector.data()));
}

TEST(MbrRecord, BootCodeKeepsTheTableAndTheDiskSignature) {
  std::vector<uint8_t> sector(512, 0);
  EXPECT_TRUE(FDISK::NeedsBootCode(sector.data()));
  sector[440] = 0x12;  // the disk signature
  // One nonzero field makes the table differ from an empty one; otherwise the comparison after
  // ClearMbrTable could not tell the two apart.
  FDISK::MbrSlot(sector.data(), 0)->SectorCount = 2048;
  const FDISK::MbrTable table = FDISK::TakeMbrTable(sector.data());
  FDISK::PutBootCode(sector.data(), FDISK::s_MbrBootCode);
  EXPECT_FALSE(FDISK::NeedsBootCode(sector.data()));
  EXPECT_TRUE(FDISK::HasBootSignature(sector.data()));
  EXPECT_EQ(sector[440], 0x12);
  EXPECT_TRUE(FDISK::SameMbrTable(sector.data(), table));
  FDISK::ClearMbrTable(sector.data());
  EXPECT_FALSE(FDISK::SameMbrTable(sector.data(), table));
}

TEST(MbrRecord, ANewExtendedRecordFillsItsSectorAndIsSigned) {
  // Sizes below 512 are raised to 512, since the table and the boot signature need that much room
  // even when the size is given as 0.
  for (uint32_t size : {0u, 512u, 4096u}) {
    const std::vector<uint8_t> sector = FDISK::NewEbrSector(size);
    EXPECT_EQ(sector.size(), size < 512 ? 512u : size);
    EXPECT_TRUE(FDISK::HasBootSignature(sector.data()));
    EXPECT_TRUE(FDISK::IsBlankEntry(FDISK::MbrSlot(sector.data(), 0)));
  }
}

}  // namespace
