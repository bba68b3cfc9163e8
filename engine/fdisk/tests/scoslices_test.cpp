// SPDX-License-Identifier: GPL-2.0-or-later
// The SCO OpenServer division search over hand-built disks (no Debian tool
// writes these tables): where the division area starts, which divisions are
// recognised, and tables that are not taken.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>

#include "engine/fdisk/src/sco/scoslices.h"
#include "fdisk_test_support.h"

namespace {

using namespace fdisktest;
using FDISK::_SLICEDEV_INFO;

constexpr uint64_t kDiskSectors = 64 * 2048;  // 64 MiB
constexpr uint32_t kS = 63, kH = 255;         // the image disk's geometry
constexpr uint32_t kPartStart = 2048;
constexpr uint32_t kPartSectors = 100000;

// A sparse disk: only the sectors written hold data.
struct Sectors {
  std::map<uint64_t, std::vector<uint8_t>> map;
  uint8_t& operator[](uint64_t at) {
    auto& sector = map[at / 512];
    if (sector.empty()) sector.assign(512, 0);
    return sector[at % 512];
  }
};

void Put16(Sectors& d, uint64_t at, uint16_t v) {
  d[at] = static_cast<uint8_t>(v);
  d[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(Sectors& d, uint64_t at, uint32_t v) {
  Put16(d, at, static_cast<uint16_t>(v));
  Put16(d, at + 2, static_cast<uint16_t>(v >> 16));
}

struct Disk {
  Sectors bytes;
  // A type 0x63 primary at slot 1 with divisions 0 (HTFS), 1 (unknown) and
  // 7 (never an item), and the track block asking for 2 more tracks.
  Disk() {
    Put16(bytes, 510, 0xAA55);
    bytes[446 + 16 + 4] = 0x63;
    Put32(bytes, 446 + 16 + 8, kPartStart);
    Put32(bytes, 446 + 16 + 12, kPartSectors);
    const size_t table = (kPartStart + 42) * 512ull;
    Put16(bytes, table, 0x1234);
    Division(0, 0, 0x100);
    Division(1, 0x100, 0x200);
    Division(7, 0x300, 0x10);
    const size_t tracks = (kPartStart + 44) * 512ull;
    Put16(bytes, tracks, 0x4321);
    Put16(bytes, tracks + 2, 2);
  }
  void Division(uint32_t j, uint32_t start, uint32_t size) {
    const size_t table = (kPartStart + 42) * 512ull;
    Put32(bytes, table + 2 + 8 * j, start);
    Put32(bytes, table + 6 + 8 * j, size);
  }
  // The area with the 0x4321 block: whole tracks behind sector 44, two
  // more tracks, up to a cylinder.
  static uint32_t Offset() {
    const uint64_t a = (kPartStart + 44 + kS + 7) / kS * kS + 2 * kS;
    return static_cast<uint32_t>((a + kS * kH - 1) / (kS * kH) * (kS * kH) - kPartStart);
  }
  void Htfs(uint32_t offset, uint32_t start) {
    const size_t at = (kPartStart + offset + 2ull * start) * 512;
    Put32(bytes, at + 1016, 0xA060492A);
    for (int i = 0; i < 6; ++i) bytes[at + 950 + i] = static_cast<uint8_t>("root  "[i]);
  }
};

std::array<_SLICEDEV_INFO, 4> Search(const Disk& d, uint32_t sectorSize = 512,
                                     uint32_t* status = nullptr) {
  TempDir dir;
  const std::string image = dir.File("sco.img");
  EXPECT_TRUE(MakeImage(image, kDiskSectors * 512));
  for (const auto& [sector, data] : d.bytes.map)
    EXPECT_TRUE(WriteBytes(image, sector * 512, data.data(), data.size()));
  ImageDisk disk(image, sectorSize);
  TestMemory mm;
  std::array<_SLICEDEV_INFO, 4> records;
  const uint32_t s = FDISK::FindOpenServerSlices(&disk, &mm, kS, kH, records.data());
  if (status) *status = s;
  EXPECT_EQ(mm.Outstanding(), 0u);
  return records;
}

TEST(ScoSlices, DivisionsAreFoundAndRecognised) {
  Disk d;
  d.Htfs(Disk::Offset(), 0);
  const auto r = Search(d);
  EXPECT_EQ(r[0].DivisionOffset, 0u);
  const _SLICEDEV_INFO& sco = r[1];
  ASSERT_EQ(sco.DivisionOffset, Disk::Offset());
  EXPECT_EQ(std::string(sco.Slices[0].Kind, 4), "HTFS");
  EXPECT_EQ(std::string(sco.Slices[0].Name, 6), "root  ");
  EXPECT_EQ(sco.Slices[0].Size, 0x100u);
  // Read but not recognised: listed, no kind.
  EXPECT_EQ(sco.Slices[1].Size, 0x200u);
  EXPECT_EQ(sco.Slices[1].Division, 1u);
  EXPECT_EQ(sco.Slices[1].Kind[0], 0);
  // Division 7 is listed and never probed.
  EXPECT_EQ(sco.Slices[7].Size, 0x10u);
  EXPECT_EQ(sco.Slices[7].Division, 0u);
  // The window of a division of 0x100 blocks is 512 sectors.
  uint64_t start = 0, length = 0;
  ASSERT_TRUE(FDISK::ScoSliceExtent(kPartStart * 512ull, sco.DivisionOffset, sco.Slices[0], &start,
                                    &length));
  EXPECT_EQ(start, (kPartStart + Disk::Offset()) * 512ull);
  EXPECT_EQ(length, 512u * 512);
}

struct Case {
  const char* name;
  std::function<void(Disk&)> edit;
  bool found;
  uint32_t offset;  // when found; 0: Disk::Offset()
};

uint32_t CylinderOffset() {
  const uint64_t cyl = kS * kH;
  return static_cast<uint32_t>((kPartStart + 44 + cyl - 1) / cyl * cyl - kPartStart);
}

TEST(ScoSlices, TablesThatAreNotTaken) {
  const Case cases[] = {
      {"no 0x1234", [](Disk& d) { d.bytes[(kPartStart + 42) * 512] = 0; }, false, 0},
      {"43 sectors", [](Disk& d) { Put32(d.bytes, 446 + 16 + 12, 43); }, false, 0},
      {"another type", [](Disk& d) { d.bytes[446 + 16 + 4] = 0x83; }, false, 0},
      {"no 0x4321: the next cylinder", [](Disk& d) { d.bytes[(kPartStart + 44) * 512] = 0; }, true,
       CylinderOffset()},
      {"geometry block with zero heads is ignored",
       [](Disk& d) {
         Put16(d.bytes, 2, 100);
         d.bytes[100] = 0x10;
         d.bytes[104] = 0;
         d.bytes[116] = 32;
       },
       true, 0},
      // A division, or the division area, outside the partition.
      {"a division past the partition end", [](Disk& d) { d.Division(2, 0x400, 0x10000000); },
       false, 0},
      {"a start that wraps", [](Disk& d) { d.Division(3, 0xFFFFFFFF, 0x10); }, false, 0},
      {"an area past the partition end",
       [](Disk& d) { Put16(d.bytes, (kPartStart + 44) * 512 + 2, 0xFFFF); }, false, 0},
      {"a partition entry past the disk",
       [](Disk& d) { Put32(d.bytes, 446 + 16 + 12, 0xFFFFFF00); }, true, 0},
  };
  for (const Case& c : cases) {
    Disk d;
    c.edit(d);
    const auto r = Search(d);
    if (!c.found) {
      EXPECT_EQ(r[1].DivisionOffset, 0u) << c.name;
      continue;
    }
    EXPECT_EQ(r[1].DivisionOffset, c.offset ? c.offset : Disk::Offset()) << c.name;
  }
}

TEST(ScoSlices, FourKibibyteSectorsHoldNone) {
  Disk d;
  const auto r = Search(d, 4096);
  for (const auto& rec : r) EXPECT_EQ(rec.DivisionOffset, 0u);
}

}  // namespace
