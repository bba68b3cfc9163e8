// SPDX-License-Identifier: GPL-2.0-or-later
// Archives kept in virtual disk containers. A raw disk with an MBR and an
// NTFS partition (made by sfdisk, mkntfs and ntfscp) is turned into fixed
// and dynamic VHD containers by qemu-img; the archive over each must hand
// out exactly the partition's used clusters (judged against the volume's
// own $Bitmap read by ntfscat) with the raw disk's bytes, and a partition
// rebuilt from nothing but those blocks must pass ntfsfix and give back
// every file (ntfsls, ntfscat).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/actblocks_backup.h"
#include "engine/api/actcodes.h"
#include "engine/api/fdisk/volumerwblock.h"
#include "engine/backupindex/backupinfoblock.h"
#include "engine/base/handles.h"
#include "engine/base/progressrwstat.h"
#include "engine/stub1/arc/arcinfo.h"
#include "engine/stub1/arc/vhdarchive.h"
#include "engine/stub1/arc/vhdarchiveheader.h"
#include "engine/stub1/arc/vhdxarchive.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/part/blockfield.h"
#include "engine/stub1/tests/arc/arclookup_blocks.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "mirel/errorcodes.h"
#include "polder/imgblk.h"
#include "polder/imghdr.h"
#include "prim/byteorder.h"
#include "testsupport/command.h"
#include "testsupport/files.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace vhdarctest {

constexpr uint64_t kPartStart = 2048;      // sectors
constexpr uint64_t kPartSectors = 61440;   // 30 MiB
constexpr uint64_t kDiskBytes = 32 << 20;  // 32 MiB
constexpr uint32_t kBigFileBytes = 5000000;

std::string VhdSh(const std::string& command, int* status = nullptr) {
  return vxtest::RunShell(command, status);
}
std::string VhdQ(const std::string& s) { return vxtest::ShellQuote(s); }

// ---- The built header and the block arithmetic, without a container -------

struct HeaderRow {
  const char* field;
  size_t offset;
  size_t width;
  uint64_t expected;
};

uint64_t FieldAt(const std::vector<uint8_t>& bytes, size_t offset, size_t width) {
  switch (width) {
    case 1:
      return bytes[offset];
    case 4:
      return le::get<uint32_t>(bytes.data() + offset);
    default:
      return le::get<uint64_t>(bytes.data() + offset);
  }
}

TEST(VhdArchiveHeader, FieldsOfASingleContainerAndOfASet) {
  // 2020-01-01 00:00:00 UTC as a time mark (100 ns since 1601).
  constexpr uint64_t kSeconds = 1577836800;
  constexpr uint64_t kMark = (kSeconds + 11644473600ull) * 10000000ull + 1234567;
  vhdarc::HeaderFields one;
  one.arcKind = 12;
  one.timeMark = kMark;
  one.guid = 0x1122334455667788ull;
  one.baseGuid = 0x99AABBCCDDEEFF00ull;
  vhdarc::HeaderFields set = one;
  set.arcKind = 13;
  set.handleAreas = 3;
  set.spareAreas = 1;
  const HeaderRow common[] = {
      {"magic", 0, 4, 0},         {"version", 4, 4, 0x30001},
      {"engine tag", 8, 4, 0},    {"created", 16, 8, kSeconds},
      {"buffer", 24, 4, 4096},    {"references", 37, 1, 0},
      {"flags", 38, 1, 0x80},     {"part flags", 39, 1, 0},
      {"guid", 216, 8, one.guid}, {"base guid", 224, 8, one.baseGuid},
      {"options", 232, 4, 0},     {"shift", 240, 1, 9},
  };
  struct Shape {
    const vhdarc::HeaderFields* fields;
    uint64_t type, length, handleArea;
  };
  for (const Shape& s :
       {Shape{&one, 12, 24966, 23726}, Shape{&set, 13, 24966 + 3 * 23726ull, 3 * 23726ull}}) {
    SCOPED_TRACE(s.type);
    const std::vector<uint8_t> h = vhdarc::BuildHeader(*s.fields);
    ASSERT_EQ(h.size(), s.length);
    for (const HeaderRow& r : common)
      EXPECT_EQ(FieldAt(h, r.offset, r.width), r.expected) << r.field;
    EXPECT_EQ(FieldAt(h, 28, 1), s.type);
    EXPECT_EQ(FieldAt(h, 12, 4), s.length);
    EXPECT_EQ(FieldAt(h, 48, 4), s.handleArea);
    // Nothing but zeros behind the fixed part: the areas are empty.
    for (size_t i = polder::kHeaderFixedBytes; i < h.size(); ++i) ASSERT_EQ(h[i], 0) << i;
  }
  // A mark before 1970 gives no negative time.
  EXPECT_EQ(vhdarc::CreationSeconds(5), 0u);
}

// Splits a run of used sectors as the sequence reads do.
std::vector<vhdarc::BlockSpan> Split(uint64_t length, uint32_t shift) {
  std::vector<vhdarc::BlockSpan> out;
  while (length) {
    out.push_back(vhdarc::NextBlock(length, shift));
    length -= out.back().Sectors();
  }
  return out;
}

TEST(VhdArchiveBlocks, RunsAreCutAtTheBufferAndInWholeClusters) {
  struct Case {
    uint64_t length;
    uint32_t shift;
    std::vector<uint32_t> clusters;
    std::vector<uint32_t> clusterSectors;
  };
  const Case cases[] = {
      // 10,000 sectors at 8 sectors per cluster: two full buffers, then 1,808.
      {10000, 3, {512, 512, 226}, {8, 8, 8}},
      {4096, 3, {512}, {8}},
      {4096, 0, {4096}, {1}},
      // A run that ends inside a cluster (NTFS's last sector, behind its
      // clusters) keeps its tail, in one-sector clusters.
      {1, 3, {1}, {1}},
      {8 * 3 + 5, 3, {3, 5}, {8, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    const std::vector<vhdarc::BlockSpan> spans = Split(c.length, c.shift);
    ASSERT_EQ(spans.size(), c.clusters.size());
    for (size_t i = 0; i < spans.size(); ++i) {
      EXPECT_EQ(spans[i].clusters, c.clusters[i]) << i;
      EXPECT_EQ(spans[i].clusterSectors, c.clusterSectors[i]) << i;
    }
  }
}

TEST(VhdArchiveNumbering, ExtendedAndFreeItemsTakeNumbers) {
  // Primary A, extended E holding logical B, free space F and logical C,
  // then primary D: A 0, E 1, B 2, F 3, C 4, D 5.
  const std::vector<vhdarc::LevelItem> level = {{3, {}}, {4, {5, 5, 5}}, {2, {}}, {3, {}}};
  struct Case {
    int32_t wanted;
    bool found;
    size_t top;
    int32_t child;
  };
  const Case cases[] = {{0, true, 0, -1}, {1, false, 0, -1}, {2, true, 1, 0},   {3, true, 1, 1},
                        {4, true, 1, 2},  {5, true, 3, -1},  {6, false, 0, -1}, {-1, false, 0, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wanted);
    const vhdarc::ItemChoice choice = vhdarc::ChooseNumberedItem(level, c.wanted);
    EXPECT_EQ(choice.found, c.found);
    if (!c.found) continue;
    EXPECT_EQ(choice.top, c.top);
    EXPECT_EQ(choice.child, c.child);
    EXPECT_EQ(choice.met.back().number, c.wanted);
  }
}

// The number an increment records for a container's partition is the one
// the numbering chooses it by: for each item of the level, a number that
// chooses it again, or none for items that cannot be chosen. A leading
// gap (a free primary item before an aligned first partition) counts.
TEST(VhdArchiveNumbering, AnItemsNumberChoosesItAgain) {
  const std::vector<vhdarc::LevelItem> level = {{3, {}}, {3, {}}, {4, {5, 2, 5}}, {2, {}}, {3, {}}};
  struct Case {
    size_t top;
    int32_t child;
    int32_t number;
  };
  const Case cases[] = {{0, -1, 0}, {1, -1, 1},  {2, -1, -1}, {2, 0, 3},  {2, 1, -1},
                        {2, 2, 5},  {3, -1, -1}, {4, -1, 6},  {0, 0, -1}, {9, -1, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.top) + "/" + std::to_string(c.child));
    const int32_t number = vhdarc::NumberOfItem(level, c.top, c.child);
    EXPECT_EQ(number, c.number);
    if (number < 0) continue;
    const vhdarc::ItemChoice choice = vhdarc::ChooseNumberedItem(level, number);
    ASSERT_TRUE(choice.found);
    EXPECT_EQ(choice.top, c.top);
    EXPECT_EQ(choice.child, c.child);
  }
}

// ---- Real containers ----------------------------------------------------------

// The disk, its partition alone and the containers, made once.
struct ContainerDisk {
  std::unique_ptr<vxtest::TempDir> dir;
  std::string raw, part, fixed, dynamic, gpt, big;
  std::string made;  // "" when every step worked
};

ContainerDisk& TheDisk() {
  static ContainerDisk disk;
  if (disk.dir) return disk;
  disk.dir = std::make_unique<vxtest::TempDir>();
  auto f = [&](const char* n) { return disk.dir->file(n); };
  disk.raw = f("disk.img");
  disk.part = f("part.img");
  disk.fixed = f("fixed.vhd");
  disk.dynamic = f("dynamic.vhd");
  disk.gpt = f("gpt.vhd");
  disk.big = f("big.bin");
  const std::string steps[] = {
      "truncate -s " + std::to_string(kPartSectors * 512) + " " + VhdQ(disk.part),
      "mkntfs -F -Q -q -L VX -p " + std::to_string(kPartStart) + " -H 255 -S 63 " + VhdQ(disk.part),
      "head -c " + std::to_string(kBigFileBytes) + " /dev/urandom > " + VhdQ(disk.big),
      "ntfscp " + VhdQ(disk.part) + " " + VhdQ(disk.big) + " big.bin",
      "printf 'small file\\n' > " + VhdQ(f("small.txt")) + " && ntfscp " + VhdQ(disk.part) + " " +
          VhdQ(f("small.txt")) + " small.txt",
      "truncate -s " + std::to_string(kDiskBytes) + " " + VhdQ(disk.raw),
      "printf 'label: dos\\nlabel-id: 0x5eed1234\\nstart=" + std::to_string(kPartStart) +
          ", size=" + std::to_string(kPartSectors) + ", type=7, bootable\\n' | sfdisk -q " +
          VhdQ(disk.raw),
      "dd if=" + VhdQ(disk.part) + " of=" + VhdQ(disk.raw) + " bs=1M oflag=seek_bytes seek=" +
          std::to_string(kPartStart * 512) + " conv=notrunc status=none",
      "qemu-img convert -f raw -O vpc -o subformat=fixed,force_size=on " + VhdQ(disk.raw) + " " +
          VhdQ(disk.fixed),
      "qemu-img convert -f raw -O vpc -o subformat=dynamic,force_size=on " + VhdQ(disk.raw) + " " +
          VhdQ(disk.dynamic),
      "truncate -s 8M " + VhdQ(f("gpt.img")) + " && sgdisk -o -n 1:2048:+4M -t 1:0700 " +
          VhdQ(f("gpt.img")) +
          " && qemu-img convert -f raw -O vpc -o subformat=dynamic,force_size=on " +
          VhdQ(f("gpt.img")) + " " + VhdQ(disk.gpt),
  };
  for (const std::string& step : steps) {
    int status = 0;
    const std::string out = VhdSh(step + " 2>&1", &status);
    if (status != 0) {
      disk.made = step;
      disk.made += ": ";
      disk.made += out;
      break;
    }
  }
  return disk;
}

template <typename Archive>
std::unique_ptr<Archive> ArchiveAt(const std::string& path) {
  auto arc = std::make_unique<Archive>(CStubMan::m_pMan);
  polder::imgref_* ref = CArchive::CreateEmptyRef3("", path.c_str(), 0, false, nullptr);
  EXPECT_NE(ref, nullptr);
  EXPECT_EQ(arc->Create(nullptr, ref, nullptr), JRV_OK);
  std::free(ref);
  return arc;
}

// Which clusters the NTFS volume holds as used, from its own $Bitmap.
std::vector<bool> UsedClusters(const std::string& part, uint64_t clusters) {
  const std::string bits = VhdSh("ntfscat " + VhdQ(part) + " '$Bitmap'");
  std::vector<bool> used(clusters);
  for (uint64_t c = 0; c < clusters && c / 8 < bits.size(); ++c)
    used[c] = (static_cast<uint8_t>(bits[c / 8]) >> (c % 8)) & 1;
  return used;
}

// The engine runs over a blank disk of its own (it reaches the containers
// through its file service, and logs into the test's folder).
class VhdEngineTest : public vxstub::EngineTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(vxstub::EngineTest::SetUp());
    if (IsSkipped()) return;
    VX_NEED_TOOLS("qemu-img", "ntfscp", "ntfscat", "ntfsls", "ntfsfix");
    ASSERT_EQ(TheDisk().made, "");
    const std::string blank = work_.file("blank.img");
    ASSERT_TRUE(vxtest::WriteFileBytes(blank, std::vector<uint8_t>(1 << 20, 0)));
    ASSERT_EQ(Start(blank), 0u);
  }
};

class VhdArchiveContainer : public VhdEngineTest, public testing::WithParamInterface<const char*> {
 protected:
  std::string Container() const {
    return std::string(GetParam()) == "fixed" ? TheDisk().fixed : TheDisk().dynamic;
  }
};

TEST_P(VhdArchiveContainer, DescribesThePartitionItHolds) {
  auto arc = ArchiveAt<CVhdArchive>(Container());
  ASSERT_EQ(arc->Open(0, 0), JRV_OK);
  const polder::IMGHDR* h = arc->GetRawHeader();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->arc_kind, IMGHDR_KIND_VIRTUAL_CONTAINER);
  // Without an index the archive is named by the container's time mark.
  EXPECT_EQ(h->Guid() / 10000000ull - 11644473600ull, le::get<uint64_t>(h->caller_time));
  EXPECT_EQ(h->BaseGuid(), 0u);

  _GET_ARCHIVE_INFO info{};
  ASSERT_EQ(arc->GetInfo(&info, 1), JRV_OK);
  const _PARTITION_INFO& p = info.source.part;
  EXPECT_EQ(uint64_t{p.Size}, kPartSectors);
  EXPECT_EQ(uint64_t{p.NewStart}, kPartStart);
  EXPECT_EQ(uint64_t{p.lastSector}, kPartStart + kPartSectors - 1);
  EXPECT_EQ(p.PartMbrType, 7);
  EXPECT_EQ(uint32_t{p.ClusterSize}, 8u);
  const uint64_t flags = p.stateFlags;
  EXPECT_EQ(flags & (PINFO_PRIMARY | PINFO_BOOTABLE | PINFO_FORMATTED | PINFO_FREE),
            PINFO_PRIMARY | PINFO_BOOTABLE | PINFO_FORMATTED);
  // The disk signature is sector 0's, as sfdisk wrote it.
  const std::vector<uint8_t> mbr = vxtest::ReadFileBytes(TheDisk().raw);
  EXPECT_EQ(uint32_t{p.partId.mbrId}, le::get<uint32_t>(mbr.data() + 440));
  EXPECT_EQ(uint32_t{p.partId.mbrId}, 0x5eed1234u);

  EXPECT_EQ(arc->GetOverallFiles(), 1u);
  EXPECT_EQ(arc->GetOverallSize(0), vxtest::ReadFileBytes(Container()).size());
  // Opens nest: a second open only counts, and closing everything at once
  // leaves nothing to report.
  EXPECT_EQ(arc->Open(0, 0), JRV_OK);
  EXPECT_EQ(arc->Close(0), 1u);
  EXPECT_EQ(arc->Close(1), 0u);
  EXPECT_EQ(arc->GetOverallFiles(), 0u);
  EXPECT_EQ(arc->Close(0), 0u);
}

TEST_P(VhdArchiveContainer, DeliversExactlyTheUsedSectorsAndTheyRebuildTheVolume) {
  const ContainerDisk& disk = TheDisk();
  auto arc = ArchiveAt<CVhdArchive>(Container());
  ASSERT_EQ(arc->Open(0, 0), JRV_OK);
  const std::vector<uint8_t> raw = vxtest::ReadFileBytes(disk.raw);
  ASSERT_EQ(raw.size(), kDiskBytes);
  std::vector<uint8_t> rebuilt(kPartSectors * 512, 0);
  std::vector<bool> delivered(kPartSectors);
  std::vector<uint8_t> buffer(vhdarc::kBufferSectors * 512);
  _PROGRESS_RW_STATISTIC stat{};
  uint64_t sectorsRead = 0;
  JRV_STATUS st = JRV_OK;
  for (int guard = 0; guard < 100000; ++guard) {
    polder::imgblk_ block{};
    uint32_t clusters = 0;
    st = arc->SequenceReadBlock(&block, nullptr, buffer.data(), &stat, &clusters);
    if (st != JRV_OK) break;
    ASSERT_EQ(std::memcmp(block.signature, "BV", 2), 0);
    ASSERT_TRUE(block.kind_flags & polder::kBlk64BitStart);
    EXPECT_EQ(clusters, uint32_t{block.clusters});
    const uint64_t first = block.GetStartSct();
    const uint64_t count = uint64_t{block.clusters} * block.GetClusterSize();
    ASSERT_GT(count, 0u);
    ASSERT_LE(count, vhdarc::kBufferSectors);
    ASSERT_LE(first + count, kPartSectors);
    // The bytes are the raw disk's, sector for sector.
    ASSERT_EQ(std::memcmp(buffer.data(), raw.data() + (kPartStart + first) * 512, count * 512), 0)
        << "block at " << first;
    for (uint64_t s = first; s < first + count; ++s) {
      ASSERT_FALSE(delivered[s]) << "sector " << s << " delivered twice";
      delivered[s] = true;
    }
    std::memcpy(rebuilt.data() + first * 512, buffer.data(), count * 512);
    sectorsRead += count;
  }
  EXPECT_EQ(st, JRV_E_END_OF_ARCHIVE);
  // The end stays the end.
  polder::imgblk_ block{};
  EXPECT_EQ(arc->SequenceReadBlock(&block, nullptr, buffer.data(), nullptr, nullptr),
            JRV_E_END_OF_ARCHIVE);
  EXPECT_EQ(uint64_t{stat.bytesRead}, sectorsRead * 512);

  // Every used cluster was delivered and nothing else, but the sectors
  // behind the last cluster (NTFS's copy of its boot sector).
  const uint64_t clusters = kPartSectors / 8;
  const std::vector<bool> used = UsedClusters(disk.part, clusters);
  for (uint64_t c = 0; c < clusters; ++c)
    for (uint64_t s = c * 8; s < c * 8 + 8; ++s)
      ASSERT_EQ(delivered[s], used[c]) << "cluster " << c << " sector " << s;
  EXPECT_TRUE(delivered[kPartSectors - 1]);

  // A partition made of nothing but the blocks is the volume again.
  const std::string out = TheDisk().dir->file(std::string("rebuilt-") + GetParam() + ".img");
  vxtest::WriteFileBytes(out, rebuilt);
  int status = 0;
  const std::string fix = VhdSh("ntfsfix -n " + VhdQ(out) + " 2>&1", &status);
  EXPECT_EQ(status, 0) << fix;
  EXPECT_EQ(VhdSh("ntfsls " + VhdQ(out)), VhdSh("ntfsls " + VhdQ(disk.part)));
  EXPECT_EQ(VhdSh("ntfscat " + VhdQ(out) + " big.bin | cmp - " + VhdQ(disk.big) + " && echo same"),
            "same\n");
  EXPECT_EQ(VhdSh("ntfscat " + VhdQ(out) + " small.txt"), "small file\n");
}

TEST_P(VhdArchiveContainer, HandsOutThePartitionAsABlockDevice) {
  auto arc = ArchiveAt<CVhdArchive>(Container());
  // Not open: the block device opens it, and it stays open.
  FDISK::CVolumeRWBlock* block = nullptr;
  ASSERT_EQ(arc->CreateRWBlock(&block), JRV_OK);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->GetNumberOfBlocks() * block->GetBlockSize(), kPartSectors * 512);
  std::vector<uint8_t> boot(512);
  EXPECT_EQ(block->ReadBlocks(0, boot.data(), 1), 0u);
  const std::vector<uint8_t> raw = vxtest::ReadFileBytes(TheDisk().raw);
  EXPECT_EQ(std::memcmp(boot.data(), raw.data() + kPartStart * 512, 512), 0);
  // Nothing can be written through it.
  EXPECT_NE(block->WriteBlocks(0, boot.data(), 1), 0u);
  block->Destroy();
  EXPECT_EQ(arc->Close(0), 0u);
  EXPECT_EQ(arc->CreateRWBlock(nullptr), JRV_E_BAD_PARAMETER);
}

INSTANTIATE_TEST_SUITE_P(Kinds, VhdArchiveContainer, testing::Values("fixed", "dynamic"));

using VhdArchiveRefusal = VhdEngineTest;

TEST_F(VhdArchiveRefusal, WhatCannotBeReadIsRefused) {
  // A GPT disk is no MBR disk: no archive, and nothing stays open.
  auto gpt = ArchiveAt<CVhdArchive>(TheDisk().gpt);
  EXPECT_EQ(gpt->Open(0, 0), JRV_E_INVALID_ARCHIVE);
  EXPECT_EQ(gpt->GetOverallFiles(), 0u);
  EXPECT_EQ(gpt->Close(1), 0u);
  // No container at all.
  auto missing = ArchiveAt<CVhdArchive>(TheDisk().dir->file("none.vhd"));
  EXPECT_NE(missing->Open(0, 0), JRV_OK);

  auto arc = ArchiveAt<CVhdArchive>(TheDisk().fixed);
  std::vector<uint8_t> buffer(vhdarc::kBufferSectors * 512);
  polder::imgblk_ block{};
  EXPECT_EQ(arc->SequenceReadBlock(&block, nullptr, buffer.data(), nullptr, nullptr),
            JRV_E_INTERNAL);
  ASSERT_EQ(arc->Open(0, 0), JRV_OK);
  EXPECT_EQ(arc->SequenceReadBlock(&block, nullptr, nullptr, nullptr, nullptr),
            JRV_E_BAD_PARAMETER);
  EXPECT_EQ(arc->SequenceWriteBlock(&block, nullptr, buffer.data(), nullptr, nullptr),
            JRV_E_NOT_SUPPORTED);
  EXPECT_EQ(arc->ResetSequenceReadWrite(), JRV_E_NOT_SUPPORTED);
  EXPECT_EQ(arc->CheckIntegrity(), JRV_OK);
}

TEST_F(VhdArchiveRefusal, ASetOfContainersDeliversNoDataAndSaysSo) {
  auto set = ArchiveAt<CVhdXArchive>(TheDisk().fixed);
  ASSERT_EQ(set->Open(0, 0), JRV_OK);
  const polder::IMGHDR* h = set->GetRawHeader();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->arc_kind, IMGHDR_KIND_VIRTUAL_LAST);
  EXPECT_EQ(uint32_t{h->header_size}, 24966u + 23726u);
  EXPECT_EQ(uint32_t{h->hdl_size}, 23726u);
  EXPECT_EQ(set->GetOverallFiles(), 1u);
  std::vector<uint8_t> buffer(4096, 0xA5);
  polder::imgblk_ block{};
  EXPECT_EQ(set->SequenceReadBlock(&block, nullptr, buffer.data(), nullptr, nullptr),
            JRV_E_END_OF_ARCHIVE);

  FDISK::CVolumeRWBlock* rw = nullptr;
  ASSERT_EQ(set->CreateRWBlock(&rw), JRV_OK);
  ASSERT_NE(rw, nullptr);
  EXPECT_TRUE(rw->IsReadOnly());
  EXPECT_EQ(rw->GetSectorSize(), 512u);
  rw->SetBlockSize(4096);
  EXPECT_EQ(rw->GetBlockSize(), 4096u);
  // A read that finds no data fails instead of handing out zeros as the
  // archive's content; the buffer is left alone.
  EXPECT_NE(rw->ReadBlocks(0, buffer.data(), 1), 0u);
  EXPECT_EQ(buffer[0], 0xA5);
  EXPECT_NE(rw->WriteBlocks(0, buffer.data(), 1), 0u);
  // The block held one open of the set; destroying it gives it back.
  rw->Destroy();
  EXPECT_EQ(set->Close(0), 0u);

  // A GPT disk is refused here too.
  auto gpt = ArchiveAt<CVhdXArchive>(TheDisk().gpt);
  EXPECT_EQ(gpt->Open(0, 0), JRV_E_INVALID_ARCHIVE);
}

}  // namespace vhdarctest

namespace vhdarctest {

using VhdArchiveDelete = VhdEngineTest;

// Deleting the archive deletes its container, whether the archive was
// open or not: an answer of success with the data left behind would be a
// lie.
TEST_F(VhdArchiveDelete, TheContainerGoesOpenOrNot) {
  for (const bool open : {true, false}) {
    SCOPED_TRACE(open);
    const std::string copy = work_.file(open ? "open.vhd" : "closed.vhd");
    ASSERT_EQ(VhdSh("cp " + VhdQ(TheDisk().dynamic) + " " + VhdQ(copy) + " && echo ok"), "ok\n");
    auto arc = ArchiveAt<CVhdArchive>(copy);
    if (open) {
      ASSERT_EQ(arc->Open(0, 0), JRV_OK);
    }
    EXPECT_EQ(arc->DeleteArchive(0), JRV_OK);
    EXPECT_EQ(arc->Close(0), 0u);
    EXPECT_NE(::access(copy.c_str(), F_OK), 0) << copy << " is still there";
  }
}

}  // namespace vhdarctest

namespace vhdarctest {

// ---- A restore from a container, as the host drives it -------------------------

constexpr uint32_t kRestoreCode = Code(ActCode::restore), kLookUpCode = 278;

// The container listed through an index that records it as a virtual
// disk archive (type 2), then restored by the restore action (272) onto
// the free space of a zeroed disk of the raw disk's size: the partition
// comes back at its archived place with its type and active flag, and
// its volume is the source's.
class VhdArchiveRestore : public vxstub::EngineTest,
                          public testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(vxstub::EngineTest::SetUp());
    if (IsSkipped()) return;
    VX_NEED_TOOLS("qemu-img", "ntfscp", "ntfscat", "ntfsls", "ntfsfix", "sfdisk");
    ASSERT_EQ(TheDisk().made, "");
    target_ = work_.file("target.img");
    ASSERT_EQ(
        VhdSh("truncate -s " + std::to_string(kDiskBytes) + " " + VhdQ(target_) + " && echo ok"),
        "ok\n");
    ::setenv("XDG_STATE_HOME", work_.file("state").c_str(), 1);
    ASSERT_EQ(Start(target_), 0u);
  }
  void TearDown() override {
    CBaseObj::m_writeEnable = 0;
    vxstub::EngineTest::TearDown();
  }
  std::string Container() const {
    return std::string(GetParam()) == "fixed" ? TheDisk().fixed : TheDisk().dynamic;
  }
  // The archive's handle, listed by its index file.
  uint64_t Listed() {
    const std::string index = work_.file("vhd.qfi");
    // The container's first item, its only partition.
    vxarclist::MakeIndex(index, Container(), StubBackupInfoIndex::ARCTYPE_VHD_INCREMENT, 0);
    std::vector<uint8_t> look = vxarclist::LookUp(index, Container());
    EXPECT_EQ(vxarclist::Act(kLookUpCode, look), 0u);
    return vxarclist::HandleIn(look);
  }
  // The partition lines of sfdisk's dump, without the disk's own lines.
  static std::string Layout(const std::string& image) {
    return VhdSh("sfdisk -d " + VhdQ(image) + " | grep '^/' | sed 's/^[^:]*://'");
  }

  std::string target_;
};

TEST_P(VhdArchiveRestore, ThePartitionComesBackOnAZeroedDisk) {
  const std::string container = VhdSh("sha256sum < " + VhdQ(Container()));
  const uint64_t archive = Listed();
  ASSERT_NE(archive, 0u);
  ASSERT_TRUE(CVhdArchive::Valid(ObjectFromHandle(archive)));
  std::vector<uint8_t> block(sizeof(_RESTORE_INFO) + 1, 0);
  blockfield::Put<uint32_t>(block.data(), 0, static_cast<uint32_t>(block.size()));
  blockfield::Put<uint64_t>(block.data(), offsetof(_RESTORE_INFO, archiveHandle), archive);
  blockfield::Put<uint64_t>(block.data(), offsetof(_RESTORE_INFO, targetHandle),
                            BlockAt(Disk(0), kPartStart));
  CBaseObj::m_writeEnable = 1;
  EXPECT_EQ(stubAct(0, kRestoreCode, block.data(), static_cast<uint32_t>(block.size())), 0u);
  CBaseObj::m_writeEnable = 0;
  EXPECT_NE(blockfield::Get<uint64_t>(block.data(), offsetof(_RESTORE_INFO, restoredHandle)), 0u);
  ASSERT_EQ(stubDone(), 0u);

  EXPECT_EQ(Layout(target_), Layout(TheDisk().raw));
  const std::string volume = work_.file("restored.vol");
  VhdSh("dd if=" + VhdQ(target_) + " of=" + VhdQ(volume) + " bs=512 skip=" +
        std::to_string(kPartStart) + " count=" + std::to_string(kPartSectors) + " status=none");
  int status = 0;
  const std::string fix = VhdSh("ntfsfix -n " + VhdQ(volume) + " 2>&1", &status);
  EXPECT_EQ(status, 0) << fix;
  EXPECT_EQ(VhdSh("ntfsls " + VhdQ(volume)), VhdSh("ntfsls " + VhdQ(TheDisk().part)));
  EXPECT_EQ(VhdSh("ntfscat " + VhdQ(volume) + " big.bin | cmp - " + VhdQ(TheDisk().big) +
                  " && echo same"),
            "same\n");
  EXPECT_EQ(VhdSh("ntfscat " + VhdQ(volume) + " small.txt"), "small file\n");
  EXPECT_EQ(VhdSh("sha256sum < " + VhdQ(Container())), container) << "the container is only read";
}

INSTANTIATE_TEST_SUITE_P(Kinds, VhdArchiveRestore, testing::Values("fixed", "dynamic"));

}  // namespace vhdarctest
