// SPDX-License-Identifier: GPL-2.0-or-later
// The hybrid MBR, the layout check and its repair, and the MBR boot code,
// judged by fdisk, gdisk and sgdisk on images the tools made.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "engine/stub1/model/table/tablecommit.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/tests/commit_fixture.h"
#include "prim/byteorder.h"
#include "testsupport/filedigest.h"
#include "testsupport/needs.h"

namespace {

using vxcommit::CommitTest;
using vxcommit::SgdiskClean;
using vxscan::Sh;

// The rows of "fdisk -t dos -l" as "start-end:id".
std::string DosTable(const std::string& image) {
  std::string rows;
  std::istringstream in(Sh("fdisk -t dos -l -o Start,End,Id '" + image + "'"));
  bool body = false;
  for (std::string line; std::getline(in, line);) {
    if (line.find("Start") != std::string::npos && line.find("End") != std::string::npos) {
      body = true;
      continue;
    }
    unsigned long long start = 0, end = 0;
    char id[8] = {};
    if (body && sscanf(line.c_str(), " %llu %llu %7s", &start, &end, id) == 3)
      rows += std::to_string(start) + "-" + std::to_string(end) + ":" + id + " ";
  }
  return rows;
}

std::string MbrKind(const std::string& image) {
  std::string out = Sh("gdisk -l '" + image + "' </dev/null");
  for (const char* kind : {"MBR: hybrid", "MBR: protective", "MBR: MBR only", "MBR: not present"})
    if (out.find(kind) != std::string::npos) return kind;
  return out;
}

// Puts one MBR entry's start and sector count, as another tool would.
void PokeMbrEntry(const std::string& image, int slot, uint32_t start, uint32_t count) {
  uint8_t bytes[8];
  le::put<uint32_t>(bytes, start);
  le::put<uint32_t>(bytes + 4, count);
  std::string hex;
  for (uint8_t b : bytes) {
    char c[8];
    snprintf(c, sizeof c, "\\%03o", b);
    hex += c;
  }
  Sh("printf '" + hex + "' | dd of='" + image +
     "' bs=1 seek=" + std::to_string(446 + 16 * slot + 8) + " conv=notrunc status=none");
}

class Hybrid : public CommitTest {
 protected:
  void SetUp() override {
    CommitTest::SetUp();
    for (const char* tool : {"fdisk", "gdisk", "mkntfs", "mkfs.fat"})
      if (!vxscan::Have(tool)) VX_MISSING() << tool << " missing";
  }
};

// The demo disk loses its mirrors and gets them back from the engine: the
// protective entry reaches to the end of the EFI partition, the Mac and
// Windows partitions get the types of their file systems.
TEST_F(Hybrid, UnretainThenRetainMirrorsTheFirstPartitionsWithTheirTypes) {
  const std::string image = DemoImage();
  const std::string signature = vxscan::Trim(Sh("sfdisk --disk-id '" + image + "'"));
  ScanForWriting({image});
  CDisk* disk = Disk(0);
  ASSERT_NE(disk, nullptr);
  ASSERT_TRUE(disk->IsRetained());
  ASSERT_EQ(disk->ConvertUnretainGptByFDiskLib(0), JRV_OK);
  EXPECT_FALSE(disk->IsRetained());
  Finish();
  EXPECT_EQ(MbrKind(image), "MBR: protective");

  ScanForWriting({image});
  disk = Disk(0);
  ASSERT_NE(disk, nullptr);
  ASSERT_EQ(disk->Retain(1), JRV_OK);
  EXPECT_TRUE(disk->IsRetained());
  Finish();
  EXPECT_EQ(DosTable(image), "1-83967:ee 83968-237567:af 237568-391167:7 ");
  EXPECT_EQ(MbrKind(image), "MBR: hybrid");
  EXPECT_EQ(vxscan::Trim(Sh("sfdisk --disk-id '" + image + "'")), signature);
  std::string text;
  EXPECT_TRUE(SgdiskClean(image, &text)) << text;
}

// The table of mirror types: an Apple boot partition gets 0xAB, a Linux
// partition type 0 (no entry), the settings' limit cuts the mirrors.
TEST_F(Hybrid, RetainTypesAndLimitFollowTheTable) {
  struct Case {
    uint8_t limit;
    const char* expected;
  } cases[] = {
      {4, "1-10239:ee 10240-20479:af 20480-30719:ab "},
      {2, "1-10239:ee 10240-20479:af "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    const std::string image = Image("types.img", 32ull << 20);
    int st = 0;
    const std::string out =
        Sh("sgdisk -n 1:2048:10239 -t 1:EF00 -n 2:10240:20479 -t 2:AF00 "
           "-n 3:20480:30719 -t 3:AB00 -n 4:30720:40959 -t 4:8300 '" +
               image + "'",
           &st);
    ASSERT_EQ(st, 0) << out;
    EngineSettings::m_Layout.retainedMbrPartitions = c.limit;
    ScanForWriting({image});
    ASSERT_EQ(Disk(0)->Retain(0), JRV_OK);
    Finish();
    EXPECT_EQ(DosTable(image), c.expected);
    std::string text;
    EXPECT_TRUE(SgdiskClean(image, &text)) << text;
    Sh("rm -f '" + image + "'");
  }
}

// A disk whose first partition is not the EFI system partition cannot
// become hybrid, and nothing is written.
TEST_F(Hybrid, RetainRefusesWithoutEfiFirstAndWritesNothing) {
  const std::string image = Image("noefi.img", 32ull << 20);
  Sh("sgdisk -n 1:2048:20479 -t 1:AF00 -n 2:20480:40959 -t 2:0700 '" + image + "'");
  const std::string before = vxtest::FileDigest(image);
  ScanForWriting({image});
  EXPECT_EQ(Disk(0)->Retain(1), JRV_E_CANT_RETAIN);
  EXPECT_EQ(Writes(), 0u);
  Finish();
  EXPECT_EQ(vxtest::FileDigest(image), before);
}

// Another tool left the Windows mirror shorter than its GPT partition: the
// check reports it and changes nothing; the repair gives the mirror back
// the bounds of the GPT partition, which holds the whole NTFS volume, and
// leaves the GPT as it was (the mirror's bounds would cut the volume).
TEST_F(Hybrid, CheckReportsAStrayMirrorAndRepairFitsItToTheVolume) {
  const std::string image = DemoImage();
  const std::string gpt = Sh("sgdisk -p '" + image + "'");
  PokeMbrEntry(image, 2, 237568, 300000 - 237568 + 1);
  const std::string before = vxtest::FileDigest(image);
  ScanForWriting({image});
  EXPECT_EQ(Disk(0)->CheckLayout(0), JRV_E_LAYOUT_ERRORS);
  EXPECT_EQ(Writes(), 0u);
  Finish();
  EXPECT_EQ(vxtest::FileDigest(image), before);

  ScanForWriting({image});
  EXPECT_EQ(Disk(0)->CheckLayout(1), JRV_OK);
  Finish();
  std::string text;
  EXPECT_TRUE(SgdiskClean(image, &text)) << text;
  EXPECT_EQ(MbrKind(image), "MBR: hybrid");
  EXPECT_EQ(Sh("sgdisk -p '" + image + "'"), gpt);
  EXPECT_EQ(DosTable(image), "1-83967:ee 83968-237567:af 237568-391167:7 ");
}

// An MBR entry over two partitions that no other entry mirrors belongs to
// neither for sure: the repair refuses, and writes nothing.
TEST_F(Hybrid, RepairRefusesAnEntryOverTwoPartitions) {
  const std::string image = DemoImage();
  PokeMbrEntry(image, 1, 0, 0);
  PokeMbrEntry(image, 2, 83968, 391167 - 83968 + 1);
  const std::string before = vxtest::FileDigest(image);
  ScanForWriting({image});
  EXPECT_EQ(Disk(0)->CheckLayout(1), JRV_E_LAYOUT_NOT_FIXED);
  EXPECT_EQ(Writes(), 0u);
  Finish();
  EXPECT_EQ(vxtest::FileDigest(image), before);
}

TEST_F(Hybrid, CheckOfAnAgreeingHybridDiskFindsNothing) {
  const std::string image = DemoImage();
  const std::string before = vxtest::FileDigest(image);
  ScanForWriting({image});
  EXPECT_EQ(Disk(0)->CheckLayout(0), JRV_OK);
  EXPECT_EQ(Writes(), 0u);
  Finish();
  EXPECT_EQ(vxtest::FileDigest(image), before);
}

// The boot code is ours afterwards; the table and the signature stay.
TEST_F(Hybrid, UpdateMbrWritesOurCodeAndKeepsTableAndSignature) {
  const std::string image = Image("mbr.img", 32ull << 20);
  Sh("printf 'label: dos\\nlabel-id: 0x1234abcd\\nstart=2048, size=20480, type=7\\n"
     "start=22528, size=20480, type=83\\n' | sfdisk -q '" +
     image + "'");
  // Some other boot code in front of the table.
  Sh("head -c 440 /dev/urandom | dd of='" + image + "' conv=notrunc status=none");
  const std::string table = vxcommit::Dump(image);
  ScanForWriting({image});
  ASSERT_EQ(Disk(0)->UpdateMBR(1), JRV_OK);
  Finish();
  EXPECT_EQ(vxcommit::Dump(image), table);
  EXPECT_EQ(vxscan::Trim(Sh("sfdisk --disk-id '" + image + "'")), "0x1234abcd");
  const auto code = vxscan::ReadAt(image, 0, 440);
  ASSERT_EQ(code.size(), 440u);
  EXPECT_EQ(std::memcmp(code.data(), CTableCommit::m_binMBRCodeVista, 440), 0);
}

}  // namespace
