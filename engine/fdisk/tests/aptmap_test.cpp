// SPDX-License-Identifier: GPL-2.0-or-later
// The Apple partition map on disk against parted: reading what it wrote,
// refusing maps that fail a check, writing maps it reads back, refusing
// layouts the map cannot hold, formatting, and the crash order of a write.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <utility>
#include <vector>

#include "apt_test_support.h"
#include "engine/api/fdisk/fdiskstatus.h"
#include "engine/fdisk/src/apt/aptmap.h"
#include "engine/fdisk/src/gpt/gptdisk.h"
#include "testsupport/needs.h"

namespace aptmap_test {

namespace {

using namespace fdisktest;
using FDISK::DRIVE_LAYOUT_INFORMATION_EX;
using FDISK::PARTITION_INFORMATION_EX;
using FDISK::t_Apt;

struct Layout {
  TestMemory mm;
  Owned<DRIVE_LAYOUT_INFORMATION_EX> l{&mm};
  uint32_t status = 0;
};

void ReadEx(ImageDisk& disk, Layout& out) {
  out.status = FDISK::ReadPartitionTableEx(&disk, &out.mm, nullptr, false, &out.l.p, &out.l.size);
}

std::string Text(const char* field, size_t max) { return std::string(field, strnlen(field, max)); }

// The entries as partx reads the map (start and length in sectors, in map
// order); an empty list when partx refuses the map.
std::vector<std::pair<uint64_t, uint64_t>> PartxEntries(const std::string& image) {
  const RunResult r =
      Shell("partx --show --noheadings -o START,SECTORS '" + image + "' 2>/dev/null");
  std::vector<std::pair<uint64_t, uint64_t>> out;
  if (r.status != 0) return out;
  std::istringstream in(r.out);
  uint64_t start = 0, sectors = 0;
  while (in >> start >> sectors) out.emplace_back(start, sectors);
  return out;
}

// Every entry block of the map as written states how many entries the map
// holds, and partx, which refuses a map whose count runs past its last
// entry, lists exactly those entries.
void ExpectPartxReadsEveryEntry(const std::string& image, uint32_t entries) {
  for (uint32_t block = 1; block <= entries; ++block) {
    const std::vector<uint8_t> b = ReadBytes(image, block * 512ull, 512);
    ASSERT_EQ(b.size(), 512u);
    EXPECT_EQ(static_cast<uint32_t>(reinterpret_cast<const t_Apt*>(b.data())->pmMapBlkCnt), entries)
        << "block " << block;
  }
  EXPECT_EQ(PartxEntries(image).size(), entries) << "partx refused the map or read another count";
}

// partx and parted both read the map, and each entry partx reads is one
// that parted shows, used or free.
void ExpectStrictReadersAgree(const std::string& image, uint32_t entries) {
  ExpectPartxReadsEveryEntry(image, entries);
  std::string label;
  const auto parted = PartedPrint(image, &label);
  EXPECT_EQ(label, "mac");
  for (const auto& [start, sectors] : PartxEntries(image)) {
    bool shown = false;
    for (const auto& p : parted) shown |= p.first == start && p.last + 1 == start + sectors;
    EXPECT_TRUE(shown) << start << "+" << sectors;
  }
}

class AptImage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool("parted")) VX_MISSING() << "parted missing";
    image = dir.File("mac.img");
    Relabel();
  }
  // Three partitions and free areas between them, as parted lays them
  // out: its map lists the free entries after the used ones. parted runs
  // once; later images get a copy of its map area.
  void Relabel() {
    static std::vector<uint8_t> area;
    if (area.empty()) {
      ASSERT_TRUE(MakeMacImage(image,
                               "mkpart hfs1 hfs+ 1MiB 20MiB mkpart data2 ext2 30MiB 40MiB "
                               "mkpart last hfs+ 40MiB 63MiB"));
      area = ReadBytes(image, 0, FDISK::kAptMapBytes);
      ASSERT_FALSE(area.empty());
      return;
    }
    ASSERT_TRUE(MakeImage(image, 64ull << 20));
    ASSERT_TRUE(WriteBytes(image, 0, area.data(), area.size()));
  }
  std::vector<uint8_t> Map() const { return ReadBytes(image, 0, FDISK::kAptMapBytes); }
  // Changes one map block in place through the record.
  void EditBlock(uint32_t block, const std::function<void(uint8_t*)>& edit) {
    std::vector<uint8_t> b = ReadBytes(image, block * 512ull, 512);
    edit(b.data());
    ASSERT_TRUE(WriteBytes(image, block * 512ull, b.data(), 512));
  }
  TempDir dir;
  std::string image;
};

TEST_F(AptImage, ReadsEveryEntryPartedWroteInMapOrder) {
  ImageDisk disk(image);
  Layout out;
  ReadEx(disk, out);
  ASSERT_EQ(out.status, 0u);
  ASSERT_EQ(out.l->PartitionStyle, FDISK::PARTITION_STYLE_APT);
  EXPECT_EQ(out.l->Apt.DiskSize, 64ull << 20);
  // parted numbers the used entries by their place in the map.
  const auto used = PartedUsed(image);
  ASSERT_EQ(used.size(), 4u);
  for (const auto& p : used) {
    const PARTITION_INFORMATION_EX& e = out.l->Entry(p.number - 1);
    EXPECT_EQ(e.PartitionNumber, p.number);
    EXPECT_EQ(e.StartingOffset, p.first * 512) << p;
    EXPECT_EQ(e.PartitionLength, (p.last - p.first + 1) * 512) << p;
    EXPECT_EQ(Text(e.Apt.Name, 32), p.name) << p;
  }
  EXPECT_EQ(Text(out.l->Entry(0).Apt.Type, 32), "Apple_partition_map");
  EXPECT_EQ(Text(out.l->Entry(1).Apt.Type, 32), "Apple_HFS");
  // The free areas parted shows are the map's free entries, which the
  // layout keeps and the library counts as empty.
  uint32_t freeEntries = 0;
  for (uint32_t i = 0; i < out.l->PartitionCount; ++i) {
    const PARTITION_INFORMATION_EX& e = out.l->Entry(i);
    if (Text(e.Apt.Type, 32) != "Apple_Free") continue;
    ++freeEntries;
    bool shown = false;
    for (const auto& p : PartedPrint(image))
      shown |= p.free && p.first * 512 == e.StartingOffset &&
               (p.last - p.first + 1) * 512 == e.PartitionLength;
    EXPECT_TRUE(shown) << "free entry " << i;
  }
  EXPECT_EQ(freeEntries, 3u);
  EXPECT_EQ(out.l->PartitionCount, 7u);
}

// A map that fails a check is no map: the disk reads as its (empty) MBR
// view, with result 0.
struct MapCase {
  const char* name;
  uint32_t block;
  std::function<void(uint8_t*)> edit;
  bool accepted;
  uint32_t entries;  // when accepted
};

const MapCase kMapCases[] = {
    {"BlockSize2048", 0, [](uint8_t* b) { reinterpret_cast<FDISK::t_Ddm*>(b)->sbBlkSize = 2048; },
     false, 0},
    {"OldSignatureOne", 0, [](uint8_t* b) { reinterpret_cast<FDISK::t_Ddm*>(b)->sbSig = 1; }, true,
     7},
    {"NoDescriptorSignature", 0, [](uint8_t* b) { b[0] = 'X'; }, false, 0},
    {"MapEntrySignature", 1, [](uint8_t* b) { reinterpret_cast<t_Apt*>(b)->pmSig = 0x4D50; }, false,
     0},
    {"MapEntryOfAnotherType", 1,
     [](uint8_t* b) { std::memcpy(reinterpret_cast<t_Apt*>(b)->pmParType, "Apple_HFS\0", 10); },
     false, 0},
    {"MapTypeWithBlanks", 1,
     [](uint8_t* b) { std::memset(reinterpret_cast<t_Apt*>(b)->pmParType + 19, ' ', 13); }, true,
     7},
    {"MapNotAtBlock1", 1, [](uint8_t* b) { reinterpret_cast<t_Apt*>(b)->pmPyPartStart = 2; }, false,
     0},
    {"MapCount64", 1, [](uint8_t* b) { reinterpret_cast<t_Apt*>(b)->pmMapBlkCnt = 64; }, false, 0},
    {"MapCount0", 1, [](uint8_t* b) { reinterpret_cast<t_Apt*>(b)->pmMapBlkCnt = 0; }, false, 0},
    {"MapCount63", 1, [](uint8_t* b) { reinterpret_cast<t_Apt*>(b)->pmMapBlkCnt = 63; }, true, 7},
    {"MapCountHuge", 1, [](uint8_t* b) { reinterpret_cast<t_Apt*>(b)->pmMapBlkCnt = 0xFFFFFFFF; },
     false, 0},
    {"CountShorterThanMap", 1, [](uint8_t* b) { reinterpret_cast<t_Apt*>(b)->pmMapBlkCnt = 3; },
     true, 3},
    {"Entry5BadSignatureEndsTheMap", 5, [](uint8_t* b) { b[0] = 0; }, true, 4},
};

class AptMapChecks : public AptImage, public ::testing::WithParamInterface<MapCase> {};

TEST_P(AptMapChecks, MapIsAcceptedOrReadAsNoMap) {
  const MapCase& c = GetParam();
  EditBlock(c.block, c.edit);
  ImageDisk disk(image);
  Layout out;
  ReadEx(disk, out);
  ASSERT_EQ(out.status, 0u);
  if (!c.accepted) {
    EXPECT_EQ(out.l->PartitionStyle, FDISK::PARTITION_STYLE_MBR);
    EXPECT_EQ(out.l->PartitionCount, 0u);
    return;
  }
  ASSERT_EQ(out.l->PartitionStyle, FDISK::PARTITION_STYLE_APT);
  EXPECT_EQ(out.l->PartitionCount, c.entries);
}

INSTANTIATE_TEST_SUITE_P(Apt, AptMapChecks, ::testing::ValuesIn(kMapCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AptImage, MbrInSectorZeroWins) {
  // A disk whose sector 0 holds an MBR partition is an MBR disk, whatever
  // the blocks after it say.
  EditBlock(0, [](uint8_t* b) {
    b[446 + 4] = 0x83;
    b[446 + 8] = 1;
    b[446 + 12] = 100;
    b[510] = 0x55;
    b[511] = 0xAA;
  });
  ImageDisk disk(image);
  Layout out;
  ReadEx(disk, out);
  ASSERT_EQ(out.status, 0u);
  EXPECT_EQ(out.l->PartitionStyle, FDISK::PARTITION_STYLE_MBR);
}

// Without its free entries, in reverse order: the map is written sorted,
// with free entries in every gap and after the last entry.
TEST_F(AptImage, WrittenLayoutIsSortedWithFreeEntriesAndPartedReadsIt) {
  const auto before = PartedPrint(image);
  ImageDisk disk(image);
  Layout out;
  ReadEx(disk, out);
  ASSERT_EQ(out.status, 0u);
  std::vector<PARTITION_INFORMATION_EX> kept;
  for (uint32_t i = out.l->PartitionCount; i-- > 0;)
    if (Text(out.l->Entry(i).Apt.Type, 32) != "Apple_Free") kept.push_back(out.l->Entry(i));
  out.l->PartitionCount = static_cast<uint32_t>(kept.size());
  for (size_t i = 0; i < kept.size(); ++i) out.l->Entry(static_cast<uint32_t>(i)) = kept[i];
  ASSERT_EQ(FDISK::WritePartitionTableEx(&disk, &out.mm, nullptr, out.l.p), 0u);

  std::string label;
  const auto after = PartedPrint(image, &label);
  EXPECT_EQ(label, "mac");
  // Same areas, used and free; the numbers follow the sorted order now.
  ASSERT_EQ(after.size(), before.size());
  uint32_t number = 0;
  for (size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].first, before[i].first) << after[i];
    EXPECT_EQ(after[i].last, before[i].last) << after[i];
    EXPECT_EQ(after[i].free, before[i].free) << after[i];
    EXPECT_EQ(after[i].name, before[i].name) << after[i];
    if (after[i].free) continue;
    EXPECT_GT(after[i].number, number) << after[i];
    number = after[i].number;
  }
  Layout again;
  ReadEx(disk, again);
  ASSERT_EQ(again.l->PartitionStyle, FDISK::PARTITION_STYLE_APT);
  // The map, free, hfs1, free, data2, last and the free end of the disk.
  ASSERT_EQ(again.l->PartitionCount, 7u);
  ExpectStrictReadersAgree(image, 7);
  for (uint32_t i = 1; i < again.l->PartitionCount; ++i)
    EXPECT_EQ(again.l->Entry(i).StartingOffset,
              again.l->Entry(i - 1).StartingOffset + again.l->Entry(i - 1).PartitionLength);
}

TEST_F(AptImage, UnwritableLayoutsAreRefusedBeforeAnythingIsWritten) {
  const auto original = Map();
  struct Case {
    const char* what;
    std::function<void(DRIVE_LAYOUT_INFORMATION_EX*)> spoil;
  } cases[] = {
      {"two entries share a block",
       [](DRIVE_LAYOUT_INFORMATION_EX* l) {
         l->Entry(2).StartingOffset =
             l->Entry(1).StartingOffset + l->Entry(1).PartitionLength - 512;
       }},
      {"an entry past the disk end",
       [](DRIVE_LAYOUT_INFORMATION_EX* l) { l->Entry(3).PartitionLength = 64ull << 20; }},
      {"an entry at 2 TiB",
       [](DRIVE_LAYOUT_INFORMATION_EX* l) { l->Entry(3).StartingOffset = FDISK::kAptLimitBytes; }},
      // The writer rewrites the whole map area, and readers look for the
      // map's own entry at block 1.
      {"a partition inside the map area",
       [](DRIVE_LAYOUT_INFORMATION_EX* l) {
         l->Entry(0).PartitionLength = 8 * 512;
         l->Entry(1).StartingOffset = 40 * 512;
         l->Entry(1).PartitionLength = 10 * 512;
       }},
      {"an entry in front of the map's own",
       [](DRIVE_LAYOUT_INFORMATION_EX* l) {
         l->Entry(1).StartingOffset = 0;
         l->Entry(1).PartitionLength = 512;
       }},
  };
  for (const Case& c : cases) {
    ImageDisk disk(image);
    Layout out;
    ReadEx(disk, out);
    ASSERT_EQ(out.status, 0u);
    c.spoil(out.l.p);
    EXPECT_EQ(FDISK::WritePartitionTableEx(&disk, &out.mm, nullptr, out.l.p),
              FDISK::FDISK_E_INVALID_PARAMETER)
        << c.what;
    EXPECT_TRUE(disk.Writes().empty()) << c.what;
    EXPECT_EQ(Map(), original) << c.what;
  }
}

TEST_F(AptImage, SixtyFourUsedEntriesAreRefused) {
  TestMemory mm;
  Owned<DRIVE_LAYOUT_INFORMATION_EX> l(&mm);
  l.size = FDISK::DriveLayoutExSize(64);
  l.p = static_cast<DRIVE_LAYOUT_INFORMATION_EX*>(mm.Malloc(l.size));
  std::memset(l.p, 0, l.size);
  l->PartitionStyle = FDISK::PARTITION_STYLE_APT;
  for (uint32_t n : {63u, 64u}) {
    l->PartitionCount = n;
    for (uint32_t i = 0; i < n; ++i) {
      PARTITION_INFORMATION_EX& e = l->Entry(i);
      e.PartitionStyle = FDISK::PARTITION_STYLE_APT;
      e.StartingOffset = i == 0 ? 512 : (64ull + i * 2048) * 512;
      e.PartitionLength = i == 0 ? 63 * 512 : 2048 * 512;
      const char* type = i == 0 ? "Apple_partition_map" : "Apple_HFS";
      std::memcpy(e.Apt.Type, type, std::strlen(type) + 1);
    }
    ImageDisk disk(image);
    const uint32_t status = FDISK::WritePartitionTableEx(&disk, &mm, nullptr, l.p);
    if (n == 63) {
      EXPECT_EQ(status, 0u);
      // parted shows no more than 62 entries, so the map is read here and
      // by partx.
      Layout back;
      ReadEx(disk, back);
      ASSERT_EQ(back.l->PartitionStyle, FDISK::PARTITION_STYLE_APT);
      EXPECT_EQ(back.l->PartitionCount, 63u);
      ExpectPartxReadsEveryEntry(image, 63);
    } else {
      EXPECT_EQ(status, FDISK::FDISK_E_INVALID_PARAMETER);
    }
  }
}

TEST(AptFormat, GivesTheMapAndOneFreeEntry) {
  if (!HaveTool("parted")) VX_MISSING() << "parted missing";
  TempDir dir;
  const std::string image = dir.File("fresh.img");
  ASSERT_TRUE(MakeImage(image, 32ull << 20));
  ImageDisk disk(image);
  TestMemory mm;
  ASSERT_EQ(FDISK::FormatAptBasicDiskInt(&disk, &mm, nullptr), 0u);
  std::string label;
  const auto p = PartedPrint(image, &label);
  EXPECT_EQ(label, "mac");
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0], (PartedEntry{1, 1, 63, false, "Apple_Halvern"}));
  EXPECT_TRUE(p[1].free);
  EXPECT_EQ(p[1].first, 64u);
  EXPECT_EQ(p[1].last, (32ull << 20) / 512 - 1);
  Layout out;
  ReadEx(disk, out);
  ASSERT_EQ(out.l->PartitionCount, 2u);
  EXPECT_EQ(Text(out.l->Entry(1).Apt.Type, 32), "Apple_Free");
  ExpectStrictReadersAgree(image, 2);
  EXPECT_EQ(mm.Outstanding(), 0u);
}

// A write cut anywhere in the map area leaves a map that parted and partx
// read as the old one; only the whole write gives the new one. The new map
// has one entry less than the old, so a count written apart from the
// entries would show here.
TEST_F(AptImage, ACutWriteLeavesTheOldOrTheNewMap) {
  for (uint64_t cutAt : {0ull, 2ull * 512, ~0ull}) {
    Relabel();
    ImageDisk disk(image);
    Layout out;
    ReadEx(disk, out);
    ASSERT_EQ(out.status, 0u);
    // The map as this library writes it.
    ASSERT_EQ(FDISK::WritePartitionTableEx(&disk, &out.mm, nullptr, out.l.p), 0u);
    const auto before = PartedPrint(image);
    const auto beforePartx = PartxEntries(image);
    ASSERT_FALSE(beforePartx.empty());
    ReadEx(disk, out);
    ASSERT_EQ(out.status, 0u);
    // Drop data2 (entry 5 of the sorted map) and move "last" to the front
    // of the gap, so that the new map differs from the old in more than
    // one block.
    for (uint32_t i = 4; i + 1 < out.l->PartitionCount; ++i) out.l->Entry(i) = out.l->Entry(i + 1);
    out.l->PartitionCount = out.l->PartitionCount - 1;
    out.l->Entry(4).StartingOffset = 25ull << 20;
    disk.m_failWritesAt = cutAt;
    const uint32_t status = FDISK::WritePartitionTableEx(&disk, &out.mm, nullptr, out.l.p);
    const auto used = PartedUsed(image);
    bool hasData2 = false;
    for (const auto& u : used) hasData2 |= u.name == "data2";
    if (cutAt == ~0ull) {
      EXPECT_EQ(status, 0u);
      ASSERT_EQ(used.size(), 3u);
      EXPECT_FALSE(hasData2);
      EXPECT_EQ(used[2].first, (25ull << 20) / 512);
      Layout back;
      ReadEx(disk, back);
      ASSERT_EQ(back.l->PartitionStyle, FDISK::PARTITION_STYLE_APT);
      // The map, free, hfs1, free, last and the free end: one less than before.
      EXPECT_EQ(back.l->PartitionCount, 6u);
      ExpectStrictReadersAgree(image, back.l->PartitionCount);
    } else {
      EXPECT_NE(status, 0u);
      const auto after = PartedPrint(image);
      EXPECT_EQ(after, before) << "cut at " << cutAt;
      EXPECT_EQ(PartxEntries(image), beforePartx) << "cut at " << cutAt;
    }
  }
}

}  // namespace

}  // namespace aptmap_test
