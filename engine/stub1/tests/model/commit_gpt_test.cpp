// SPDX-License-Identifier: GPL-2.0-or-later
// The layout commit of GPT disks, judged by sgdisk and fdisk: an unchanged
// table stays as sgdisk made it; a new partition gets the basic-data type,
// its name and a fresh random GUID; a crash after any write leaves one
// complete, valid copy; a hybrid MBR follows the GPT it mirrors.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <vector>

#include "engine/stub1/model/table/tablecommit.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/tests/commit_fixture.h"
#include "prim/byteorder.h"
#include "prim/crc32.h"
#include "testsupport/needs.h"

namespace {

using vxcommit::CommitTest;
using vxcommit::SgdiskClean;
using vxscan::SgdiskInfo;
using vxscan::Sh;

// One copy of the GPT as the disk holds it: valid when the signature and
// both CRCs are right; the used entries as "first-last:type".
struct GptCopy {
  bool valid = false;
  std::set<std::string> entries;
};

GptCopy ReadCopy(const std::string& image, uint64_t headerLba) {
  GptCopy copy;
  const auto h = vxscan::ReadAt(image, headerLba * 512, 512);
  if (h.size() != 512 || std::memcmp(h.data(), "EFI PART", 8) != 0) return copy;
  const uint32_t size = le::u32(h.data() + 12);
  if (size < 92 || size > 512) return copy;
  std::vector<uint8_t> header(h.begin(), h.begin() + size);
  const uint32_t crc = le::u32(header.data() + 16);
  std::memset(header.data() + 16, 0, 4);
  if (crc32::Compute(header.data(), header.size()) != crc) return copy;
  const uint64_t arrayLba = le::u64(h.data() + 72);
  const uint32_t count = le::u32(h.data() + 80), entrySize = le::u32(h.data() + 84);
  if (count != 128 || entrySize != 128) return copy;
  const auto array = vxscan::ReadAt(image, arrayLba * 512, count * entrySize);
  if (array.size() != count * entrySize ||
      crc32::Compute(array.data(), array.size()) != le::u32(h.data() + 88))
    return copy;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = array.data() + i * entrySize;
    bool used = false;
    for (int b = 0; b < 16; ++b) used = used || e[b];
    if (!used) continue;
    copy.entries.insert(std::to_string(le::u64(e + 32)) + "-" + std::to_string(le::u64(e + 40)) +
                        ":" + vxscan::GuidText(e));
  }
  copy.valid = true;
  return copy;
}

class GptCommit : public CommitTest {
 protected:
  // A 64 MiB GPT disk of three named partitions.
  std::string MakeDisk(const std::string& name) {
    std::string image = Image(name, 64ull << 20);
    int st = 0;
    const std::string out =
        Sh("sgdisk -n 1:2048:10239 -t 1:EF00 -c 1:EFI -n 2:10240:40959 -t 2:AF00 "
           "-c 2:Mac -n 3:40960:81919 -t 3:0700 -c 3:Windows '" +
               image + "'",
           &st);
    EXPECT_EQ(st, 0) << out;
    return image;
  }
  static std::string Fields(const std::string& image, int n) {
    std::string text;
    for (const char* key : {"Partition GUID code", "Partition unique GUID", "First sector",
                            "Last sector", "Attribute flags", "Partition name"})
      text += std::string(key) + "=" + SgdiskInfo(image, n, key) + "\n";
    return text;
  }
};

TEST_F(GptCommit, AnUnchangedTableStaysAsSgdiskMadeIt) {
  const std::string image = MakeDisk("same.img");
  std::string before;
  for (int n = 1; n <= 3; ++n) before += Fields(image, n);
  ScanForWriting({image});
  ASSERT_NE(Disk(0), nullptr);
  ASSERT_TRUE(Disk(0)->IsGPT());
  ASSERT_EQ(CTableCommit(*Disk(0)).Commit(), JRV_OK);
  Finish();
  std::string after;
  for (int n = 1; n <= 3; ++n) after += Fields(image, n);
  EXPECT_EQ(after, before);
  std::string text;
  EXPECT_TRUE(SgdiskClean(image, &text)) << text;
}

TEST_F(GptCommit, ANewPartitionGetsTheBasicDataTypeItsNameAndAFreshGuid) {
  const std::string image = MakeDisk("new.img");
  Sh("sgdisk -d 3 '" + image + "'");
  ScanForWriting({image});
  CDisk* disk = Disk(0);
  ASSERT_NE(disk, nullptr);
  tag_Partition t{};
  t.type = 1;
  t.firstSector = 40960;
  t.lastSector = 81919;
  t.flags = static_cast<uint8_t>(PART_FLAG_PRIMARY | (PART_NO_SLOT << PART_SLOT_SHIFT));
  CPartition* created = nullptr;
  ASSERT_EQ(disk->AddPartition(&t, &created), JRV_OK);
  ASSERT_EQ(CTableCommit(*disk).Commit(), JRV_OK);
  Finish();
  std::string text;
  EXPECT_TRUE(SgdiskClean(image, &text)) << text;
  EXPECT_EQ(SgdiskInfo(image, 3, "Partition GUID code"), "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7");
  EXPECT_EQ(SgdiskInfo(image, 3, "Partition name"), "Basic data partition");
  EXPECT_EQ(SgdiskInfo(image, 3, "First sector"), "40960");
  // A data partition keeps its drive letter.
  EXPECT_EQ(SgdiskInfo(image, 3, "Attribute flags"), "0000000000000000");
  const std::string guid = SgdiskInfo(image, 3, "Partition unique GUID");
  EXPECT_EQ(guid.size(), 36u);
  EXPECT_NE(guid, "00000000-0000-0000-0000-000000000000");
  EXPECT_NE(guid, SgdiskInfo(image, 1, "Partition unique GUID"));
  EXPECT_NE(guid, SgdiskInfo(image, 2, "Partition unique GUID"));
}

// The disk takes the first k writes of the commit and then nothing: one
// copy of the GPT is whole and valid and holds the old or the new table;
// sgdisk reads the disk.
TEST_F(GptCommit, ACrashAfterAnyWriteLeavesOneValidCopy) {
  const std::string image = MakeDisk("crash.img");
  Sh("cp --sparse=always '" + image + "' '" + image + ".orig'");
  const uint64_t lastLba = (64ull << 20) / 512 - 1;
  const std::set<std::string> before = ReadCopy(image, 1).entries;
  ASSERT_EQ(before.size(), 3u);

  ScanForWriting({image});
  CPartition* mac = Disk(0)->GetPartByStart(10240);
  ASSERT_NE(mac, nullptr);
  mac->ExcludeFromCommit(1);
  ASSERT_EQ(CTableCommit(*Disk(0)).Commit(), JRV_OK);
  const size_t total = writeLog_.size();
  Finish();
  const std::set<std::string> after = ReadCopy(image, 1).entries;
  ASSERT_EQ(after.size(), 2u);
  ASSERT_GE(total, 2u);

  for (size_t k = 0; k < total; ++k) {
    SCOPED_TRACE("writes that reached the disk: " + std::to_string(k));
    Sh(std::string("cp --sparse=always '")
           .append(image)
           .append(".orig' '")
           .append(image)
           .append("'"));
    ScanForWriting({image}, static_cast<int64_t>(k));
    mac = Disk(0)->GetPartByStart(10240);
    ASSERT_NE(mac, nullptr);
    mac->ExcludeFromCommit(1);
    EXPECT_NE(CTableCommit(*Disk(0)).Commit(), JRV_OK);
    Finish();
    const GptCopy primary = ReadCopy(image, 1), backup = ReadCopy(image, lastLba);
    EXPECT_TRUE(primary.valid || backup.valid);
    for (const GptCopy* c : {&primary, &backup})
      if (c->valid) {
        EXPECT_TRUE(c->entries == before || c->entries == after);
      }
    int st = 0;
    const std::string out = Sh("sgdisk -p '" + image + "'", &st);
    EXPECT_EQ(st, 0) << out;
  }
}

// The demo disk's hybrid MBR (EE, AF, 07): committed as it is, it stays;
// with the Mac partition left out of the table, its mirror leaves the
// hybrid MBR and the others stay.
TEST_F(GptCommit, TheHybridMbrFollowsTheGpt) {
  if (!vxscan::Have("fdisk") || !vxscan::Have("mkntfs") || !vxscan::Have("mkfs.fat"))
    VX_MISSING() << "tools missing";
  const std::string image = DemoImage();
  auto mbrTypes = [&]() {
    std::string types;
    const auto s0 = vxscan::ReadAt(image, 0, 512);
    for (int i = 0; i < 4; ++i) {
      char b[8];
      std::snprintf(b, sizeof b, "%02x ", s0[446 + 16 * i + 4]);
      types += b;
    }
    return types;
  };
  ASSERT_EQ(mbrTypes(), "ee af 07 00 ");
  ScanForWriting({image});
  ASSERT_TRUE(Disk(0)->IsRetained());
  ASSERT_EQ(CTableCommit(*Disk(0)).Commit(), JRV_OK);
  CPartition* mac = Disk(0)->GetPartByStart(vxscan::kDemoMac);
  ASSERT_NE(mac, nullptr);
  EXPECT_EQ(mbrTypes(), "ee af 07 00 ");
  mac->ExcludeFromCommit(1);
  ASSERT_EQ(CTableCommit(*Disk(0)).Commit(), JRV_OK);
  Finish();
  EXPECT_EQ(mbrTypes(), "ee 00 07 00 ");
  const std::string dos = Sh("fdisk -t dos -l '" + image + "'");
  EXPECT_NE(dos.find("GPT"), std::string::npos) << dos;
  const auto s0 = vxscan::ReadAt(image, 0, 512);
  EXPECT_EQ(le::u32(s0.data() + 446 + 32 + 8), vxscan::kDemoWin);
  EXPECT_EQ(s0[446 + 32], 0x80);  // the Windows entry stays active
  std::string text;
  EXPECT_TRUE(SgdiskClean(image, &text)) << text;
  EXPECT_EQ(SgdiskInfo(image, 3, "First sector"), std::to_string(vxscan::kDemoWin));
}

// A hybrid MBR whose partitions leave the table or move keeps an 0xEE entry
// from sector 1 over the GPT: without it sector 0 reads as a plain MBR
// disk, and sgdisk (like firmware and other systems) no longer takes the
// GPT behind it.
struct HybridEdit {
  const char* name;
  const char* hybrid;                          // sgdisk -h
  std::vector<uint64_t> leftOut;               // starts of the partitions left out of the table
  std::vector<std::array<uint64_t, 3>> moved;  // start -> new start, new end
};

void PrintTo(const HybridEdit& edit, std::ostream* os) { *os << edit.name; }

// The first usable sector, as sgdisk -p prints it (0 when it does not).
uint64_t SgdiskFirstUsable(const std::string& image) {
  const std::string out = Sh("sgdisk -p '" + image + "'");
  const std::string key = "First usable sector is ";
  const size_t at = out.find(key);
  return at == std::string::npos ? 0 : std::stoull(out.substr(at + key.size()));
}

// A partition of the GPT (one of the first three) has exactly this extent.
bool GptHasExtent(const std::string& image, uint64_t start, uint64_t size) {
  for (int n = 1; n <= 3; ++n)
    if (SgdiskInfo(image, n, "First sector") == std::to_string(start) &&
        SgdiskInfo(image, n, "Last sector") == std::to_string(start + size - 1))
      return true;
  return false;
}

class HybridKeepsItsCover : public GptCommit, public ::testing::WithParamInterface<HybridEdit> {};

TEST_P(HybridKeepsItsCover, AfterTheCommit) {
  const HybridEdit& edit = GetParam();
  const std::string image = MakeDisk("cover.img");
  int st = 0;
  std::string out = Sh(std::string("sgdisk -h ") + edit.hybrid + " '" + image + "'", &st);
  ASSERT_EQ(st, 0) << out;
  ScanForWriting({image});
  ASSERT_TRUE(Disk(0)->IsRetained());
  for (uint64_t start : edit.leftOut) {
    CPartition* p = Disk(0)->GetPartByStart(start);
    ASSERT_NE(p, nullptr) << start;
    p->ExcludeFromCommit(1);
  }
  for (const auto& m : edit.moved) {
    CPartition* p = Disk(0)->GetPartByStart(m[0]);
    ASSERT_NE(p, nullptr) << m[0];
    ASSERT_EQ(p->SetStartEnd(m[1], m[2], 0), JRV_OK);
  }
  ASSERT_EQ(CTableCommit(*Disk(0)).Commit(), JRV_OK);
  Finish();

  // sgdisk refuses a disk whose MBR has no 0xEE entry beside a GPT.
  out = Sh("sgdisk -p '" + image + "'", &st);
  EXPECT_EQ(st, 0) << out;
  std::string text;
  EXPECT_TRUE(SgdiskClean(image, &text)) << text;
  EXPECT_EQ(text.find("may miss"), std::string::npos) << text;

  // The MBR as sfdisk reads it: one 0xEE entry from sector 1 over the
  // primary GPT (up to its first usable sector), no two entries overlapping,
  // and every other entry a partition of the GPT.
  std::vector<std::array<uint64_t, 2>> entries;
  int covers = 0;
  const std::string dos = Sh("sfdisk -d --label-nested dos '" + image + "'");
  std::istringstream in(dos);
  for (std::string line; std::getline(in, line);) {
    unsigned long long start = 0, size = 0;
    char type[16] = {};
    const size_t colon = line.find(" : start=");
    if (colon == std::string::npos ||
        sscanf(line.c_str() + colon, " : start= %llu, size= %llu, type=%15[^,\n]", &start, &size,
               type) != 3)
      continue;
    if (std::string(type) == "ee") {
      ++covers;
      EXPECT_EQ(start, 1u) << dos;
      EXPECT_GE(start + size, SgdiskFirstUsable(image)) << dos;
    } else {
      EXPECT_TRUE(GptHasExtent(image, start, size)) << dos;
    }
    for (const auto& e : entries) EXPECT_TRUE(start + size <= e[0] || e[0] + e[1] <= start) << dos;
    entries.push_back({start, size});
  }
  EXPECT_EQ(covers, 1) << dos;
}

INSTANTIATE_TEST_SUITE_P(Hybrid, HybridKeepsItsCover,
                         ::testing::Values(
                             // The EFI system partition that the cover stood for is deleted.
                             HybridEdit{"EfiDeleted", "2:3", {2048}, {}},
                             // ... and both mirrors move: no entry of the old MBR still fits.
                             HybridEdit{"EfiDeletedMirrorsMoved",
                                        "2:3",
                                        {2048},
                                        {{10240, 2048, 32767}, {40960, 90112, 129023}}},
                             // The cover in the last slot, as sgdisk makes it when asked.
                             HybridEdit{"CoverLastEfiDeleted", "2:3:EE", {2048}, {}},
                             // The EFI system partition shrinks: the cover follows its end.
                             HybridEdit{"EfiShrunk", "2:3", {}, {{2048, 2048, 6143}}}),
                         [](const ::testing::TestParamInfo<HybridEdit>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(GptCommit, RearrangingNumbersTheEntriesInDiskOrder) {
  const std::string image = Image("order.img", 16ull << 20);
  Sh("sgdisk -n 5:2048:4095 -n 2:4096:8191 '" + image + "'");
  ASSERT_EQ(SgdiskInfo(image, 5, "First sector"), "2048");
  ScanForWriting({image});
  EngineSettings::m_Layout.setFlag(LF_REARRANGE_GPT_ON_COMMIT, true);
  ASSERT_EQ(CTableCommit(*Disk(0)).Commit(), JRV_OK);
  Finish();
  EXPECT_EQ(SgdiskInfo(image, 1, "First sector"), "2048");
  EXPECT_EQ(SgdiskInfo(image, 2, "First sector"), "4096");
  EXPECT_EQ(SgdiskInfo(image, 5, "First sector"), "");
  std::string text;
  EXPECT_TRUE(SgdiskClean(image, &text)) << text;
}

// With one partition left the disk is no longer retained: sector 0 goes
// back to a protective MBR.
TEST_F(GptCommit, OnePartitionLeftEndsTheHybridMbr) {
  if (!vxscan::Have("mkntfs") || !vxscan::Have("mkfs.fat")) VX_MISSING() << "tools missing";
  const std::string image = DemoImage("one.img");
  ScanForWriting({image});
  ASSERT_TRUE(Disk(0)->IsRetained());
  Disk(0)->GetPartByStart(vxscan::kDemoMac)->ExcludeFromCommit(1);
  Disk(0)->GetPartByStart(vxscan::kDemoWin)->ExcludeFromCommit(1);
  ASSERT_EQ(CTableCommit(*Disk(0)).Commit(), JRV_OK);
  EXPECT_FALSE(Disk(0)->IsRetained());
  Finish();
  const auto s0 = vxscan::ReadAt(image, 0, 512);
  EXPECT_EQ(s0[446 + 4], 0xEE);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(s0[446 + 16 * i + 4], 0) << i;
  std::string text;
  EXPECT_TRUE(SgdiskClean(image, &text)) << text;
}

TEST_F(GptCommit, AnEmptyTableIsWrittenEmpty) {
  const std::string image = Image("empty.img", 16ull << 20);
  Sh("sgdisk -o '" + image + "'");
  ScanForWriting({image});
  ASSERT_TRUE(Disk(0)->IsGPT());
  ASSERT_EQ(CTableCommit(*Disk(0)).Commit(), JRV_OK);
  Finish();
  std::string text;
  EXPECT_TRUE(SgdiskClean(image, &text)) << text;
  EXPECT_TRUE(ReadCopy(image, 1).valid);
  EXPECT_TRUE(ReadCopy(image, 1).entries.empty());
}

// An HFS+ volume under the basic-data type: left in place it is written
// with the Apple type and keeps its name; moved, its entry keeps the
// basic-data type, and its name too.
TEST_F(GptCommit, AnHfsVolumeGetsTheAppleTypeUnlessItsEntryChanges) {
  const std::string image = Image("hfs.img", 64ull << 20);
  Sh("sgdisk -n 1:2048:43007 -t 1:0700 -c 1:MacHD '" + image + "'");
  ASSERT_EQ(vxscan::FormatHfs(image, 2048, 40960, u"MacHD"), 0u);
  ScanForWriting({image});
  CPartition* hfs = Disk(0)->GetPartByStart(2048);
  ASSERT_NE(hfs, nullptr);
  ASSERT_TRUE(hfs->IsHFS());
  ASSERT_EQ(CTableCommit(*Disk(0)).Commit(), JRV_OK);
  Finish();
  EXPECT_EQ(SgdiskInfo(image, 1, "Partition GUID code"), "48465300-0000-11AA-AA11-00306543ECAC");
  EXPECT_EQ(SgdiskInfo(image, 1, "Partition name"), "MacHD");

  Sh("sgdisk -t 1:0700 '" + image + "'");
  ScanForWriting({image});
  hfs = Disk(0)->GetPartByStart(2048);
  ASSERT_NE(hfs, nullptr);
  ASSERT_EQ(hfs->SetStartEnd(4096, 43007, 0), JRV_OK);
  ASSERT_EQ(CTableCommit(*Disk(0)).Commit(), JRV_OK);
  Finish();
  EXPECT_EQ(SgdiskInfo(image, 1, "First sector"), "4096");
  EXPECT_EQ(SgdiskInfo(image, 1, "Partition GUID code"), "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7");
  // A moved partition keeps the name its user gave it.
  EXPECT_EQ(SgdiskInfo(image, 1, "Partition name"), "MacHD");
  std::string text;
  EXPECT_TRUE(SgdiskClean(image, &text)) << text;
}

}  // namespace
