// SPDX-License-Identifier: GPL-2.0-or-later
// The MBR and the extended boot records against sfdisk and fdisk: what
// sfdisk writes reads back the same, our rewrite is byte-identical, our CHS
// bytes are fdisk's, and a changed table passes sfdisk -V.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "engine/api/fdisk/mbrsector.h"
#include "engine/fdisk/drivelayout.h"
#include "engine/fdisk/src/layout/dlstatus.h"
#include "engine/fdisk/src/mbr/mbrdisk.h"
#include "fdisk_test_support.h"
#include "prim/byteorder.h"
#include "testsupport/needs.h"
#include "testsupport/treepaths.h"

namespace {

using namespace fdisktest;
using FDISK::DRIVE_LAYOUT_INFORMATION;
using FDISK::PARTITION_INFORMATION;

constexpr uint64_t kImageBytes = 64ull << 20;

struct SfPartition {
  int number;  // the device suffix sfdisk prints: 1-4 primaries, 5 and up logicals
  uint64_t start;
  uint64_t size;
  int type;
  bool bootable;
};

// The partitions of `sfdisk -d`.
std::vector<SfPartition> SfdiskDump(const std::string& image) {
  std::vector<SfPartition> out;
  std::istringstream in(Shell("sfdisk -d '" + image + "'").out);
  std::string line;
  while (std::getline(in, line)) {
    const size_t colon = line.find(" : start=");
    if (colon == std::string::npos) continue;
    size_t digits = colon;
    while (digits > 0 && isdigit(static_cast<unsigned char>(line[digits - 1]))) --digits;
    SfPartition p{};
    p.number = std::stoi(line.substr(digits, colon - digits));
    unsigned long long start = 0, size = 0;
    unsigned type = 0;
    sscanf(line.c_str() + colon, " : start= %llu, size= %llu, type=%x", &start, &size, &type);
    p.start = start;
    p.size = size;
    p.type = static_cast<int>(type);
    p.bootable = line.find("bootable") != std::string::npos;
    out.push_back(p);
  }
  return out;
}

bool Sfdisk(const std::string& image, const std::string& script) {
  return Shell("printf '" + script + "' | sfdisk --no-reread --no-tell-kernel '" + image + "'")
             .status == 0;
}

struct ReadView {
  TestMemory mm;
  Owned<DRIVE_LAYOUT_INFORMATION> view{&mm};
  uint32_t status = 0;
};

void ReadTable(ImageDisk& disk, ReadView& r) {
  r.status = FDISK::ReadPartitionTable(&disk, &r.mm, nullptr, &r.view.p, &r.view.size);
}

// sfdisk scripts: primaries and an extended partition whose logicals leave
// gaps between them and before the first one.
struct SfCase {
  const char* name;
  const char* script;
};

const SfCase kSfCases[] = {
    {"TwoPrimariesThreeLogicals",
     "label: dos\\nlabel-id: 0x12345678\\n"
     "start=2048, size=20480, type=83, bootable\\nstart=22528, size=10240, type=7\\n"
     "start=40960, size=81920, type=5\\nstart=43008, size=8192, type=83\\n"
     "start=55296, size=4096, type=82\\nstart=65536, size=20480, type=c\\n"},
    {"ThreePrimariesAndLbaExtended",
     "label: dos\\nlabel-id: 0xCAFE0001\\n"
     "start=2048, size=4096, type=c\\nstart=8192, size=4096, type=af, bootable\\n"
     "start=16384, size=8192, type=7\\nstart=32768, size=90112, type=f\\n"
     "start=36864, size=16384, type=83\\nstart=71680, size=30720, type=8e\\n"},
    {"FourPrimaries",
     "label: dos\\nlabel-id: 0x00000042\\n"
     "start=2048, size=2048, type=1\\nstart=6144, size=2048, type=6\\n"
     "start=12288, size=8192, type=ef\\nstart=40960, size=40960, type=da, bootable\\n"},
};

class SfdiskImages : public ::testing::TestWithParam<SfCase> {
 protected:
  void SetUp() override {
    if (!HaveTool("sfdisk") || !HaveTool("fdisk")) VX_MISSING() << "sfdisk or fdisk missing";
    image_ = dir_.File("disk.img");
    ASSERT_TRUE(MakeImage(image_, kImageBytes));
    ASSERT_TRUE(Sfdisk(image_, GetParam().script));
  }
  TempDir dir_;
  std::string image_;
};

TEST_P(SfdiskImages, ReadsStartsSizesTypesAndNumbersAsSfdiskWroteThem) {
  ImageDisk disk(image_);
  ReadView r;
  ReadTable(disk, r);
  ASSERT_EQ(r.status, 0u);
  const auto expected = SfdiskDump(image_);
  ASSERT_FALSE(expected.empty());
  const DRIVE_LAYOUT_INFORMATION* v = r.view.p;
  ASSERT_EQ(v->PartitionCount % 4, 0u);

  const std::string sig = Shell("sfdisk --disk-id '" + image_ + "'").out;
  EXPECT_EQ(static_cast<uint32_t>(v->Signature), std::stoul(sig, nullptr, 16));

  // Our numbering counts the non-extended entries in table order; sfdisk's
  // device numbers put the logicals from 5.
  std::vector<const PARTITION_INFORMATION*> numbered;
  for (uint32_t i = 0; i < v->PartitionCount; ++i) {
    const PARTITION_INFORMATION& e = v->Entry(i);
    if (e.PartitionType == 0 || FDISK::IsContainerPartition(e.PartitionType)) {
      EXPECT_EQ(e.PartitionNumber, 0u) << i;
      EXPECT_EQ(e.RecognizedPartition, 0) << i;
      continue;
    }
    numbered.push_back(&e);
    EXPECT_EQ(e.PartitionNumber, numbered.size()) << i;
    EXPECT_EQ(e.RecognizedPartition, 1) << i;
  }
  std::vector<SfPartition> data;
  for (const auto& p : expected)
    if (!(p.number <= 4 && (p.type == 5 || p.type == 0xF))) data.push_back(p);
  ASSERT_EQ(numbered.size(), data.size());
  for (size_t k = 0; k < data.size(); ++k) {
    EXPECT_EQ(numbered[k]->StartingOffset, data[k].start * 512) << k;
    EXPECT_EQ(numbered[k]->PartitionLength, data[k].size * 512) << k;
    EXPECT_EQ(numbered[k]->PartitionType, data[k].type) << k;
    EXPECT_EQ(numbered[k]->BootIndicator, data[k].bootable ? 1 : 0) << k;
  }
  // The extended partition sits among the four MBR slots.
  for (const auto& p : expected) {
    if (p.number > 4 || (p.type != 5 && p.type != 0xF)) continue;
    const PARTITION_INFORMATION& e = v->Entry(static_cast<uint32_t>(p.number - 1));
    EXPECT_EQ(e.PartitionType, p.type);
    EXPECT_EQ(e.StartingOffset, p.start * 512);
    EXPECT_EQ(e.PartitionLength, p.size * 512);
  }
}

TEST_P(SfdiskImages, RewritingEverySlotUnchangedIsByteIdentical) {
  const std::string copy = dir_.File("before.img");
  ASSERT_EQ(Shell("cp --sparse=always '" + image_ + "' '" + copy + "'").status, 0);
  ImageDisk disk(image_);
  ReadView r;
  ReadTable(disk, r);
  ASSERT_EQ(r.status, 0u);
  for (uint32_t i = 0; i < r.view->PartitionCount; ++i) r.view->Entry(i).RewritePartition = 1;
  TraceCatcher trace;
  ASSERT_EQ(FDISK::WritePartitionTable(&disk, &r.mm, nullptr, r.view.p), 0u);
  EXPECT_FALSE(disk.Writes().empty());
  EXPECT_TRUE(trace.Has("Mbr: partition table is updated successfully\n"));
  EXPECT_EQ(Shell("cmp '" + image_ + "' '" + copy + "'").status, 0);
}

// The CHS columns of `fdisk -x`, one pair per partition line.
std::vector<std::string> FdiskChs(const std::string& image) {
  std::vector<std::string> out;
  std::istringstream in(Shell("fdisk -x '" + image + "'").out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(image, 0) != 0) continue;
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string s; words >> s;) w.push_back(s);
    for (size_t i = 0; i + 1 < w.size(); ++i) {
      if (std::count(w[i].begin(), w[i].end(), '/') == 2 &&
          std::count(w[i + 1].begin(), w[i + 1].end(), '/') == 2) {
        out.push_back(w[i] + " " + w[i + 1]);
        break;
      }
    }
  }
  return out;
}

TEST_P(SfdiskImages, ChsBytesWeComputeAreTheOnesFdiskShows) {
  const auto before = FdiskChs(image_);
  ASSERT_FALSE(before.empty());
  ImageDisk disk(image_);
  ReadView r;
  ReadTable(disk, r);
  ASSERT_EQ(r.status, 0u);
  // Blank every CHS field on disk, then let our writer fill them in again.
  std::vector<uint64_t> tableSectors{0};
  for (uint32_t t = 0; t + 1 < r.view->PartitionCount / 4; ++t)
    for (uint32_t s = 0; s < 4; ++s) {
      const PARTITION_INFORMATION& e = r.view->Entry(4 * t + s);
      if (FDISK::IsContainerPartition(e.PartitionType))
        tableSectors.push_back(e.StartingOffset / 512);
    }
  for (uint64_t sector : tableSectors) {
    auto bytes = ReadBytes(image_, sector * 512, 512);
    for (int slot = 0; slot < 4; ++slot) {
      uint8_t* e = bytes.data() + 446 + 16 * slot;
      std::memset(e + 1, 0, 3);
      std::memset(e + 5, 0, 3);
    }
    ASSERT_TRUE(WriteBytes(image_, sector * 512, bytes.data(), 512));
  }
  ASSERT_NE(FdiskChs(image_), before);
  for (uint32_t i = 0; i < r.view->PartitionCount; ++i) r.view->Entry(i).RewritePartition = 1;
  ASSERT_EQ(FDISK::WritePartitionTable(&disk, &r.mm, nullptr, r.view.p), 0u);
  EXPECT_EQ(FdiskChs(image_), before);
}

TEST_P(SfdiskImages, AChangedTableIsCleanForSfdisk) {
  ImageDisk disk(image_);
  ReadView r;
  ReadTable(disk, r);
  ASSERT_EQ(r.status, 0u);
  // Shrink the last numbered partition by 1 MiB, retype it and make the
  // first partition the only active one.
  DRIVE_LAYOUT_INFORMATION* v = r.view.p;
  uint32_t last = 0;
  for (uint32_t i = 0; i < v->PartitionCount; ++i)
    if (v->Entry(i).PartitionNumber) last = i;
  v->Entry(last).PartitionLength = v->Entry(last).PartitionLength - (1u << 20);
  v->Entry(last).PartitionType = 0x83;
  v->Entry(last).RewritePartition = 1;
  for (uint32_t i = 0; i < 4; ++i) {
    v->Entry(i).BootIndicator = i == 0 ? 1 : 0;
    v->Entry(i).RewritePartition = 1;
  }
  const uint64_t lastStart = v->Entry(last).StartingOffset / 512;
  const uint64_t lastSize = v->Entry(last).PartitionLength / 512;
  ASSERT_EQ(FDISK::WritePartitionTable(&disk, &r.mm, nullptr, v), 0u);

  const RunResult check = Shell("sfdisk -V '" + image_ + "'");
  EXPECT_EQ(check.status, 0) << check.out;
  bool found = false;
  for (const auto& p : SfdiskDump(image_)) {
    if (p.start != lastStart) continue;
    found = true;
    EXPECT_EQ(p.size, lastSize);
    EXPECT_EQ(p.type, 0x83);
  }
  EXPECT_TRUE(found);
  const auto dump = SfdiskDump(image_);
  ASSERT_FALSE(dump.empty());
  EXPECT_TRUE(dump[0].bootable);
  for (size_t k = 1; k < dump.size(); ++k) EXPECT_FALSE(dump[k].bootable) << k;
}

INSTANTIATE_TEST_SUITE_P(Mbr, SfdiskImages, ::testing::ValuesIn(kSfCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A disk image with hand-made table sectors.
class CraftedMbr : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = dir_.File("crafted.img");
    ASSERT_TRUE(MakeImage(image_, kImageBytes));
  }
  void PutEntry(uint64_t sector, int slot, uint8_t status, uint8_t type, uint32_t start,
                uint32_t count) {
    auto bytes = ReadBytes(image_, sector * 512, 512);
    uint8_t* e = bytes.data() + 446 + 16 * slot;
    e[0] = status;
    e[4] = type;
    le::put<uint32_t>(e + 8, start);
    le::put<uint32_t>(e + 12, count);
    bytes[510] = 0x55;
    bytes[511] = 0xAA;
    ASSERT_TRUE(WriteBytes(image_, sector * 512, bytes.data(), 512));
  }
  TempDir dir_;
  std::string image_;
};

// Chains whose last link names a table already read: each table is read
// once, the chain ends at the link, and the view tells that it loops.
struct LoopCase {
  const char* name;
  uint32_t mbrLink;     // start of the extended entry in the MBR
  uint32_t secondLink;  // the second EBR's link, relative to the first EBR
  uint32_t tables;      // tables in the view
};

void PrintTo(const LoopCase& c, std::ostream* os) { *os << c.name; }

class LoopingChain : public CraftedMbr, public ::testing::WithParamInterface<LoopCase> {};

TEST_P(LoopingChain, EachTableIsReadOnceAndTheLoopIsTold) {
  const LoopCase& c = GetParam();
  PutEntry(0, 0, 0, 0x83, 2048, 2048);
  PutEntry(0, 1, 0, 0x05, c.mbrLink, 65536);
  if (c.mbrLink != 0) {
    PutEntry(8192, 0, 0, 0x83, 63, 1000);
    PutEntry(8192, 1, 0, 0x05, 2048, 4096);  // next EBR at 10240
    PutEntry(10240, 0, 0, 0x83, 63, 1000);
    PutEntry(10240, 1, 0, 0x05, c.secondLink, 4096);
  }
  ImageDisk disk(image_);
  ReadView r;
  TraceCatcher trace;
  ReadTable(disk, r);
  EXPECT_EQ(r.status, 0u);
  ASSERT_EQ(r.view->PartitionCount, c.tables * 4);
  EXPECT_TRUE(trace.Has("links back to")) << trace.Text();
  EXPECT_TRUE(FDISK::ChainLinksBack(r.view.p));
  // The logicals are numbered once each, after the primary.
  uint32_t highest = 0;
  for (uint32_t i = 0; i < r.view->PartitionCount; ++i)
    if (r.view->Entry(i).RecognizedPartition) highest = r.view->Entry(i).PartitionNumber;
  EXPECT_EQ(c.tables, highest);
}

const LoopCase kLoops[] = {
    {"BackToTheFirstBootRecord", 8192, 0, 3},
    {"ToItself", 8192, 2048, 3},
    {"MbrLinksToItself", 0, 0, 1},
};

INSTANTIATE_TEST_SUITE_P(Mbr, LoopingChain, ::testing::ValuesIn(kLoops),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CraftedMbr, AChainThatEndsIsNoLoop) {
  PutEntry(0, 0, 0, 0x83, 2048, 2048);
  PutEntry(0, 1, 0, 0x05, 8192, 65536);
  PutEntry(8192, 0, 0, 0x83, 63, 1000);
  PutEntry(8192, 1, 0, 0x05, 2048, 4096);
  PutEntry(10240, 0, 0, 0x83, 63, 1000);
  ImageDisk disk(image_);
  ReadView r;
  ReadTable(disk, r);
  ASSERT_EQ(r.view->PartitionCount, 12u);
  EXPECT_FALSE(FDISK::ChainLinksBack(r.view.p));
}

TEST_F(CraftedMbr, ProtectiveEntryPassesAndAnImplausibleEntryEmptiesTheView) {
  const uint64_t total = kImageBytes / 512;
  PutEntry(0, 0, 0, 0xEE, 1, 0xFFFFFFFF);
  {
    ImageDisk disk(image_);
    ReadView r;
    ReadTable(disk, r);
    ASSERT_EQ(r.status, 0u);
    ASSERT_EQ(r.view->PartitionCount, 4u);
    EXPECT_EQ(r.view->Entry(0).PartitionType, 0xEE);
    EXPECT_EQ(r.view->Entry(0).PartitionLength, 0xFFFFFFFFull * 512);
  }
  // An 0xEE entry elsewhere than LBA 1 is checked like any other.
  PutEntry(0, 0, 0, 0xEE, 2, 0xFFFFFFFF);
  {
    ImageDisk disk(image_);
    ReadView r;
    ReadTable(disk, r);
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(r.view->PartitionCount, 0u);
  }
  // Ending exactly at twice the disk size is still accepted; one more is not.
  PutEntry(0, 0, 0, 0x83, 2048, static_cast<uint32_t>(2 * total - 2048));
  {
    ImageDisk disk(image_);
    ReadView r;
    ReadTable(disk, r);
    EXPECT_EQ(r.view->PartitionCount, 4u);
  }
  PutEntry(0, 0, 0, 0x83, 2048, static_cast<uint32_t>(2 * total - 2047));
  {
    ImageDisk disk(image_);
    ReadView r;
    ReadTable(disk, r);
    EXPECT_EQ(r.view->PartitionCount, 0u);
  }
}

TEST_F(CraftedMbr, ASecondLinkEntryEndsTheChainBeforeThatTable) {
  PutEntry(0, 0, 0, 0x83, 2048, 2048);
  PutEntry(0, 1, 0, 0x05, 8192, 65536);
  PutEntry(8192, 0, 0, 0x83, 63, 1000);
  PutEntry(8192, 1, 0, 0x05, 2048, 4096);
  PutEntry(8192, 2, 0, 0x0F, 8192, 4096);
  ImageDisk disk(image_);
  ReadView r;
  ReadTable(disk, r);
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(r.view->PartitionCount, 4u);
}

TEST_F(CraftedMbr, EzDriveDiskIsReadAndWrittenAtSectorOne) {
  PutEntry(0, 0, 0, 0x55, 1, 100);
  PutEntry(1, 0, 0, 0x83, 2048, 4096);
  auto s1 = ReadBytes(image_, 512, 512);
  le::put<uint32_t>(s1.data() + 440, 0xA1B2C3D4);
  ASSERT_TRUE(WriteBytes(image_, 512, s1.data(), 512));
  const auto sector0 = ReadBytes(image_, 0, 512);

  ImageDisk disk(image_);
  ReadView r;
  ReadTable(disk, r);
  ASSERT_EQ(r.status, 0u);
  ASSERT_EQ(r.view->PartitionCount, 4u);
  EXPECT_EQ(r.view->Signature, 0xA1B2C3D4u);
  EXPECT_EQ(r.view->Entry(0).PartitionType, 0x83);
  EXPECT_EQ(r.view->Entry(0).StartingOffset, 2048u * 512);

  r.view->Entry(0).PartitionLength = 8192ull * 512;
  r.view->Entry(0).RewritePartition = 1;
  ASSERT_EQ(FDISK::WritePartitionTable(&disk, &r.mm, nullptr, r.view.p), 0u);
  EXPECT_EQ(ReadBytes(image_, 0, 512), sector0);
  EXPECT_EQ(le::u32(ReadBytes(image_, 512 + 446 + 12, 4).data()), 8192u);
}

TEST_F(CraftedMbr, RemovableDiskWithoutATableIsOneSuperFloppyPartition) {
  if (!HaveTool("mkfs.fat")) VX_MISSING() << "mkfs.fat missing";
  ASSERT_EQ(Shell("mkfs.fat -I '" + image_ + "' >/dev/null").status, 0);
  // Boot messages reaching into the table area, as volume boot code has
  // them: they make no plausible partition entries.
  const char messages[] =
      "\r\nRemove disks or other media.\xff\r\nDisk error\xff\r\n"
      "Press any key to restart\r\n";
  ASSERT_TRUE(WriteBytes(image_, 0x1AC, messages, sizeof messages - 1));
  const auto sector0 = ReadBytes(image_, 0, 512);
  ASSERT_TRUE(sector0[0] == 0xEB || sector0[0] == 0xE9);
  {
    ImageDisk fixed(image_);
    ReadView r;
    ReadTable(fixed, r);
    EXPECT_EQ(r.view->PartitionCount, 0u);
  }
  ImageDisk disk(image_, 512, FDISK::DISK_MEDIA_REMOVABLE);
  ReadView r;
  ReadTable(disk, r);
  ASSERT_EQ(r.status, 0u);
  ASSERT_EQ(r.view->PartitionCount, 1u);
  EXPECT_EQ(r.view->Signature, 1u);
  const PARTITION_INFORMATION& e = r.view->Entry(0);
  EXPECT_EQ(e.PartitionType, 4);
  EXPECT_EQ(e.RecognizedPartition, 1);
  EXPECT_EQ(e.PartitionLength, kImageBytes);
  EXPECT_EQ(e.StartingOffset, 0u);
  EXPECT_EQ(e.PartitionNumber, 0u);

  // Written back, sector 0 stays the boot sector; a boot flag is refused.
  r.view->Entry(0).PartitionNumber = 1;
  r.view->Entry(0).RewritePartition = 1;
  EXPECT_EQ(FDISK::WritePartitionTable(&disk, &r.mm, nullptr, r.view.p), 0u);
  EXPECT_EQ(ReadBytes(image_, 0, 512), sector0);
  r.view->Entry(0).BootIndicator = 1;
  disk.ClearWrites();
  EXPECT_EQ(FDISK::WritePartitionTable(&disk, &r.mm, nullptr, r.view.p), 0xA0000101u);
  EXPECT_TRUE(disk.Writes().empty());
}

TEST_F(CraftedMbr, NothingFlaggedAndTheSameSignatureWritesNothing) {
  PutEntry(0, 0, 0x80, 0x07, 2048, 4096);
  ImageDisk disk(image_);
  ReadView r;
  ReadTable(disk, r);
  ASSERT_EQ(r.status, 0u);
  TraceCatcher trace;
  EXPECT_EQ(FDISK::WritePartitionTable(&disk, &r.mm, nullptr, r.view.p), 0u);
  EXPECT_TRUE(disk.Writes().empty());
  EXPECT_TRUE(trace.Has("Mbr: partition table is updated successfully\n"));
  EXPECT_EQ(disk.IoctlCount(FDISK::DISKRW_IOCTL_REREAD_PARTITIONS), 0);

  // A new signature alone writes sector 0 and asks for a re-read.
  r.view->Signature = 0x0BADF00D;
  EXPECT_EQ(FDISK::WritePartitionTable(&disk, &r.mm, nullptr, r.view.p), 0u);
  ASSERT_EQ(disk.Writes().size(), 1u);
  EXPECT_EQ(disk.IoctlCount(FDISK::DISKRW_IOCTL_REREAD_PARTITIONS), 1);
  EXPECT_EQ(le::u32(ReadBytes(image_, 440, 4).data()), 0x0BADF00Du);
}

TEST_F(CraftedMbr, ASlotBeyondThe32BitSectorFieldsIsRefusedAndNothingWritten) {
  PutEntry(0, 0, 0, 0x07, 2048, 4096);
  ImageDisk disk(image_);
  ReadView r;
  ReadTable(disk, r);
  ASSERT_EQ(r.status, 0u);
  const auto before = ReadBytes(image_, 0, 512);
  struct Case {
    uint64_t start, length;
  } cases[] = {{(1ull << 32) * 512, 4096 * 512}, {2048 * 512, (1ull << 32) * 512}};
  for (const auto& c : cases) {
    r.view->Entry(1).PartitionType = 0x83;
    r.view->Entry(1).StartingOffset = c.start;
    r.view->Entry(1).PartitionLength = c.length;
    r.view->Entry(1).RewritePartition = 1;
    r.view->Entry(0).RewritePartition = 1;
    disk.ClearWrites();
    EXPECT_EQ(FDISK::WritePartitionTable(&disk, &r.mm, nullptr, r.view.p),
              FDISK::FDISK_E_INVALID_PARAMETER);
    EXPECT_TRUE(disk.Writes().empty());
    EXPECT_EQ(ReadBytes(image_, 0, 512), before);
  }
  // The largest values that fit are written as they are.
  r.view->Entry(1).StartingOffset = 0xFFFFF000ull * 512;
  r.view->Entry(1).PartitionLength = 0xFFFull * 512;
  EXPECT_EQ(FDISK::WritePartitionTable(&disk, &r.mm, nullptr, r.view.p), 0u);
  const auto after = ReadBytes(image_, 446 + 16, 16);
  EXPECT_EQ(le::u32(after.data() + 8), 0xFFFFF000u);
  EXPECT_EQ(le::u32(after.data() + 12), 0xFFFu);
}

// Bytes no other tool's table would have there, different in every sector.
std::vector<uint8_t> Junk(uint64_t sector, size_t bytes) {
  std::vector<uint8_t> out(bytes);
  for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(i * 37 + sector * 11 + 1);
  return out;
}

// A chain rewritten with its second boot record moved onto a sector of
// junk, on a disk of 4 heads and 16 sectors a track (2048 cylinders): the
// flagged slots hold exactly their fields and CHS bytes (a cylinder past
// 1023 recorded as 1023), every other byte of each sector written stays as
// the disk held it, and the writes go from the chain's end to sector 0.
TEST_F(CraftedMbr, ARewrittenChainChangesOnlyItsFlaggedSlotsAndSignatures) {
  PutEntry(0, 0, 0x80, 0x83, 2048, 8192);
  PutEntry(0, 1, 0, 0x05, 16384, 100000);
  PutEntry(16384, 0, 0, 0x83, 2048, 4096);
  PutEntry(16384, 1, 0, 0x05, 30000 - 16384, 8192);
  PutEntry(30000, 0, 0, 0x07, 2048, 4096);
  for (const uint64_t sector : {0ull, 16384ull, 30000ull}) {
    const auto junk = Junk(sector, 440);
    ASSERT_TRUE(WriteBytes(image_, sector * 512, junk.data(), junk.size()));
  }
  const auto junk = Junk(50000, 512);
  ASSERT_TRUE(WriteBytes(image_, 50000 * 512ull, junk.data(), junk.size()));
  const auto before0 = ReadBytes(image_, 0, 512);
  const auto before1 = ReadBytes(image_, 16384 * 512ull, 512);
  const auto before2 = ReadBytes(image_, 30000 * 512ull, 512);

  ImageDisk disk(image_);
  disk.Info().TracksPerCylinder = 4;
  disk.Info().SectorsPerTrack = 16;
  disk.Info().Cylinders = kImageBytes / 512 / 64;
  ReadView r;
  ReadTable(disk, r);
  ASSERT_EQ(r.status, 0u);
  ASSERT_EQ(r.view->PartitionCount, 12u);
  // Both primaries rewritten in place; the second record moves to 50000,
  // its logical 2048 sectors behind it.
  r.view->Entry(0).RewritePartition = 1;
  r.view->Entry(1).RewritePartition = 1;
  r.view->Entry(5).StartingOffset = 50000ull * 512;
  r.view->Entry(5).RewritePartition = 1;
  r.view->Entry(8).StartingOffset = 52048ull * 512;
  r.view->Entry(8).RewritePartition = 1;
  ASSERT_EQ(FDISK::WritePartitionTable(&disk, &r.mm, nullptr, r.view.p), 0u);
  EXPECT_EQ(disk.Writes(), (std::vector<std::pair<uint64_t, uint64_t>>{
                               {50000ull * 512, 512}, {16384ull * 512, 512}, {0, 512}}));

  using Bytes = std::vector<uint8_t>;
  auto slot = [](const Bytes& sector, int n) {
    return Bytes(sector.begin() + 446 + 16 * n, sector.begin() + 462 + 16 * n);
  };
  auto entry = [](uint8_t status, Bytes startChs, uint8_t type, Bytes endChs, uint32_t start,
                  uint32_t count) {
    Bytes e = {status};
    e.insert(e.end(), startChs.begin(), startChs.end());
    e.push_back(type);
    e.insert(e.end(), endChs.begin(), endChs.end());
    for (uint32_t v : {start, count})
      for (int b = 0; b < 4; ++b) e.push_back(static_cast<uint8_t>(v >> (8 * b)));
    return e;
  };
  // Everything but the given slots is what the disk held before.
  auto expectKept = [&slot](const Bytes& now, const Bytes& was, std::vector<int> changed) {
    EXPECT_EQ(Bytes(now.begin(), now.begin() + 446), Bytes(was.begin(), was.begin() + 446));
    for (int n = 0; n < 4; ++n) {
      if (std::find(changed.begin(), changed.end(), n) != changed.end()) continue;
      EXPECT_EQ(slot(now, n), slot(was, n)) << "slot " << n;
    }
    EXPECT_EQ(now[510], 0x55);
    EXPECT_EQ(now[511], 0xAA);
  };

  const auto mbr = ReadBytes(image_, 0, 512);
  expectKept(mbr, before0, {0, 1});
  EXPECT_EQ(slot(mbr, 0), entry(0x80, {0x00, 0x01, 0x20}, 0x83, {0x03, 0x10, 0x9F}, 2048, 8192));
  EXPECT_EQ(slot(mbr, 1), entry(0x00, {0x00, 0x41, 0x00}, 0x05, {0x01, 0xD0, 0xFF}, 16384, 100000));
  const auto first = ReadBytes(image_, 16384 * 512ull, 512);
  expectKept(first, before1, {1});
  EXPECT_EQ(slot(first, 1),
            entry(0x00, {0x01, 0xC1, 0x0D}, 0x05, {0x00, 0xD0, 0x8D}, 50000 - 16384, 8192));
  const auto moved = ReadBytes(image_, 50000 * 512ull, 512);
  expectKept(moved, junk, {0});
  EXPECT_EQ(slot(moved, 0), entry(0x00, {0x01, 0xC1, 0x2D}, 0x07, {0x00, 0xD0, 0x6D}, 2048, 4096));
  EXPECT_EQ(ReadBytes(image_, 30000 * 512ull, 512), before2);
}

// Without a geometry both CHS fields of a rewritten slot say "not used".
TEST_F(CraftedMbr, WithoutAGeometryTheChsFieldsSayNotUsed) {
  PutEntry(0, 0, 0, 0x07, 2048, 4096);
  ImageDisk disk(image_);
  disk.Info().SectorsPerTrack = 0;
  ReadView r;
  ReadTable(disk, r);
  ASSERT_EQ(r.status, 0u);
  r.view->Entry(0).RewritePartition = 1;
  ASSERT_EQ(FDISK::WritePartitionTable(&disk, &r.mm, nullptr, r.view.p), 0u);
  const auto e = ReadBytes(image_, 446, 16);
  EXPECT_EQ(std::vector<uint8_t>(e.begin() + 1, e.begin() + 4),
            (std::vector<uint8_t>{0xFE, 0xFF, 0xFF}));
  EXPECT_EQ(std::vector<uint8_t>(e.begin() + 5, e.begin() + 8),
            (std::vector<uint8_t>{0xFE, 0xFF, 0xFF}));
  EXPECT_EQ(le::u32(e.data() + 8), 2048u);
}

TEST_F(CraftedMbr, ReadFailureOfSectorZeroGivesAnEmptyViewAndTheError) {
  ImageDisk disk(dir_.File("missing.img"));  // no file: every read fails
  disk.Info().BytesPerSector = 512;
  disk.Info().TotalSectors = 1000;
  ReadView r;
  TraceCatcher trace;
  ReadTable(disk, r);
  EXPECT_NE(r.status, 0u);
  ASSERT_NE(r.view.p, nullptr);
  EXPECT_EQ(r.view->PartitionCount, 0u);
  EXPECT_TRUE(trace.Has("Read sector 0x0 error 0x"));
}

TEST_F(CraftedMbr, TheViewGrowsPastItsFirst32Entries) {
  // Twelve chained EBRs: 4 + 48 entries.
  PutEntry(0, 0, 0, 0x05, 2048, 100000);
  for (uint32_t k = 0; k < 12; ++k) {
    const uint64_t ebr = 2048 + 4096ull * k;
    PutEntry(ebr, 0, 0, 0x83, 63, 1000);
    if (k + 1 < 12) PutEntry(ebr, 1, 0, 0x05, 4096 * (k + 1), 2000);
  }
  ImageDisk disk(image_);
  ReadView r;
  ReadTable(disk, r);
  ASSERT_EQ(r.status, 0u);
  EXPECT_EQ(r.view->PartitionCount, 52u);
  EXPECT_GE(r.view.size, FDISK::DriveLayoutSize(52));
  EXPECT_EQ(r.view->Entry(48).PartitionNumber, 12u);
  EXPECT_EQ(r.view->Entry(48).StartingOffset, (2048 + 4096ull * 11 + 63) * 512);
}

TEST(MbrBoot, BootCodeGoesOnlyOnAnUnsignedSectorUnlessForced) {
  TempDir dir;
  const std::string image = dir.File("b.img");
  ASSERT_TRUE(MakeImage(image, 1 << 20));
  ImageDisk disk(image);
  TestMemory mm;
  ASSERT_EQ(FDISK::CreateMbrBootCode(&disk, &mm, false), 0u);
  auto s = ReadBytes(image, 0, 512);
  EXPECT_EQ(0, std::memcmp(s.data(), FDISK::s_MbrBootCode, 440));
  EXPECT_EQ(s[510], 0x55);
  EXPECT_EQ(s[511], 0xAA);

  s[0] = 0x33;  // pretend another boot code
  s[446 + 4] = 0x07;
  ASSERT_TRUE(WriteBytes(image, 0, s.data(), 512));
  disk.ClearWrites();
  ASSERT_EQ(FDISK::CreateMbrBootCode(&disk, &mm, false), 0u);
  EXPECT_TRUE(disk.Writes().empty());
  ASSERT_EQ(FDISK::CreateMbrBootCode(&disk, &mm, true), 0u);
  const auto forced = ReadBytes(image, 0, 512);
  EXPECT_EQ(forced[0], FDISK::s_MbrBootCode[0]);
  EXPECT_EQ(forced[446 + 4], 0x07);  // the table stays
  EXPECT_EQ(mm.Outstanding(), 0u);
}

TEST(MbrBoot, StoredBootCodeIsTheAssembledSource) {
  if (!HaveTool("as") || !HaveTool("ld")) VX_MISSING() << "binutils missing";
  TempDir dir;
  const std::string src = vxtest::SourceDir() + "/engine/fdisk/src/mbr/mbrbootcode.S";
  const RunResult built = Shell("cd '" + dir.path() + "' && as --32 -o b.o '" + src +
                                "' && ld -m elf_i386 -Ttext=0x600 --oformat binary -o b.bin b.o");
  ASSERT_EQ(built.status, 0) << built.out;
  const RunResult size = Shell("stat -c %s '" + dir.File("b.bin") + "'");
  const size_t n = std::stoul(size.out);
  ASSERT_LE(n, 440u);
  const std::vector<uint8_t> code = ReadBytes(dir.File("b.bin"), 0, n);
  EXPECT_EQ(0, std::memcmp(code.data(), FDISK::s_MbrBootCode, n));
  for (size_t i = n; i < 440; ++i) EXPECT_EQ(FDISK::s_MbrBootCode[i], 0) << i;
  // It carries the three messages of a PC boot loader.
  const std::string text(reinterpret_cast<const char*>(FDISK::s_MbrBootCode), 440);
  for (const char* m :
       {"Invalid partition table", "Error loading operating system", "Missing operating system"})
    EXPECT_NE(text.find(m), std::string::npos) << m;
}

TEST(MbrBoot, ClearBootZeroesThreeSectorsAtAWholeSector) {
  TempDir dir;
  const std::string image = dir.File("c.img");
  ASSERT_TRUE(MakeImage(image, 1 << 20));
  std::vector<uint8_t> ones(8 * 512, 0xFF);
  ASSERT_TRUE(WriteBytes(image, 4096, ones.data(), ones.size()));
  ImageDisk disk(image);
  TestMemory mm;
  EXPECT_EQ(FDISK::ClearBoot(&disk, &mm, 4096 + 100), FDISK::FDISK_E_MISALIGNED);
  EXPECT_TRUE(disk.Writes().empty());
  ASSERT_EQ(FDISK::ClearBoot(&disk, &mm, 4096 + 512), 0u);
  const auto after = ReadBytes(image, 4096, 8 * 512);
  for (size_t i = 0; i < after.size(); ++i) {
    const bool cleared = i >= 512 && i < 4 * 512;
    ASSERT_EQ(after[i], cleared ? 0 : 0xFF) << i;
  }
}

TEST(MbrBoot, NewSignaturesAreNonZeroSumsOfTheIdentifier) {
  TempDir dir;
  const std::string image = dir.File("s.img");
  ASSERT_TRUE(MakeImage(image, 1 << 20));
  ImageDisk disk(image);
  const uint32_t a = FDISK::GetNewSignature(&disk);
  const uint32_t b = FDISK::GetNewSignature(&disk);
  EXPECT_NE(a, 0u);
  EXPECT_NE(a, b);
}

TEST(MbrFormat, EmptyTableWithBootCodeAndVendorEntriesKept) {
  if (!HaveTool("sfdisk")) VX_MISSING() << "sfdisk missing";
  TempDir dir;
  const std::string image = dir.File("f.img");
  ASSERT_TRUE(MakeImage(image, kImageBytes));
  ASSERT_TRUE(Sfdisk(image,
                     "label: dos\\nlabel-id: 0x11112222\\nstart=2048, size=8192, type=12\\n"
                     "start=10240, size=8192, type=83\\nstart=18432, size=8192, type=de\\n"));
  ImageDisk disk(image);
  TestMemory mm;
  ASSERT_EQ(FDISK::FormatBasicDiskInt(&disk, &mm, nullptr), 0u);
  auto dump = SfdiskDump(image);
  ASSERT_EQ(dump.size(), 2u);
  EXPECT_EQ(dump[0].type, 0x12);
  EXPECT_EQ(dump[1].type, 0xde);
  EXPECT_EQ(dump[1].start, 18432u);

  ASSERT_EQ(FDISK::FormatMbrBasicDiskInt(&disk, &mm, nullptr), 0u);
  EXPECT_TRUE(SfdiskDump(image).empty());
  const auto s = ReadBytes(image, 0, 512);
  EXPECT_EQ(0, std::memcmp(s.data(), FDISK::s_MbrBootCode, 440));
  EXPECT_NE(le::u32(s.data() + 440), 0x11112222u);
  EXPECT_EQ(Shell("sfdisk -V '" + image + "'").status, 0);
  EXPECT_EQ(mm.Outstanding(), 0u);
}

}  // namespace
