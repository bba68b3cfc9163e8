// SPDX-License-Identifier: GPL-2.0-or-later
// Conversions between the MBR and GPT styles, judged by sfdisk and
// sgdisk: every partition keeps its start and its length, the disk keeps
// its signature, and a partition the new style cannot hold makes the
// conversion refuse before anything is written.
#include <gtest/gtest.h>

#include "engine/stub1/tests/commit_fixture.h"
#include "testsupport/filedigest.h"

namespace {

using vxcommit::CommitTest;
using vxcommit::SgdiskClean;
using vxscan::Sh;

std::string Starts(const std::string& image) {
  std::string text;
  for (const auto& p : vxscan::SfdiskDump(image))
    text += std::to_string(p.start) + "+" + std::to_string(p.size) + " ";
  return text;
}

std::string DiskId(const std::string& image) {
  return vxscan::Trim(Sh("sfdisk --disk-id '" + image + "'"));
}

class Convert : public CommitTest {};

// A hybrid disk and a plain GPT disk become MBR disks with the same
// partitions and the signature sector 0 had.
TEST_F(Convert, GptToMbrKeepsEveryPartitionAndTheSignature) {
  struct Case {
    const char* name;
    bool hybrid;
  } cases[] = {{"hybrid", true}, {"plain", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string image;
    if (c.hybrid) {
      image = DemoImage(std::string(c.name) + ".img");
    } else {
      image = Image(std::string(c.name) + ".img", 64ull << 20);
      Sh("sgdisk -n 1:2048:10239 -t 1:EF00 -n 2:10240:40959 -t 2:0700 -n 3:40960:81919 -t 3:8300 "
         "'" +
         image + "'");
    }
    Sh("printf '\\041\\103\\145\\007' | dd of='" + image +
       "' bs=1 seek=440 conv=notrunc status=none");
    const std::string starts = Starts(image);
    ScanForWriting({image});
    ASSERT_EQ(Disk(0)->ConvertToBasicMbr(4, 0), JRV_OK);
    EXPECT_TRUE(Disk(0)->IsMBR());
    Finish();
    EXPECT_NE(Sh("sfdisk -d '" + image + "'").find("label: dos"), std::string::npos);
    EXPECT_EQ(Starts(image), starts);
    EXPECT_EQ(DiskId(image), "0x07654321");
    std::string text;
    EXPECT_TRUE(vxcommit::SfdiskClean(image, &text)) << text;
  }
}

// MBR to GPT: the partitions stay, the GPT gets its 34 sectors in front
// and sgdisk finds nothing wrong.
TEST_F(Convert, MbrToGptKeepsThePartitionsAndRoomForTheTables) {
  const std::string image = Image("mbr.img", 64ull << 20);
  Sh("printf 'label: dos\\nstart=2048, size=20480, type=7\\nstart=22528, size=40960, type=83\\n' | "
     "sfdisk -q '" +
     image + "'");
  const std::string starts = Starts(image);
  ScanForWriting({image});
  ASSERT_EQ(Disk(0)->ConvertToBasicGpt(0), JRV_OK);
  EXPECT_TRUE(Disk(0)->IsGPT());
  EXPECT_EQ(Disk(0)->GetFirstUsableSector(), 34u);
  Finish();
  std::string text;
  EXPECT_TRUE(SgdiskClean(image, &text)) << text;
  EXPECT_NE(Sh("sfdisk -d '" + image + "'").find("label: gpt"), std::string::npos);
  EXPECT_EQ(Starts(image), starts);
}

// A partition inside the sectors the GPT needs in front: nothing is
// written.
TEST_F(Convert, MbrToGptRefusesAPartitionWhereTheGptMustGo) {
  const std::string image = Image("low.img", 64ull << 20);
  Sh("printf 'label: dos\\nstart=16, size=20480, type=7\\n' | sfdisk -q '" + image + "'");
  const std::string before = vxtest::FileDigest(image);
  ScanForWriting({image});
  EXPECT_EQ(Disk(0)->ConvertToBasicGpt(0), JRV_E_INVALID_FOR_OBJECT);
  EXPECT_EQ(Writes(), 0u);
  Finish();
  EXPECT_EQ(vxtest::FileDigest(image), before);
}

// The old backup GPT at the end goes, the last partition's own sectors
// right in front of it stay as they were.
TEST_F(Convert, GptToMbrClearsTheOldBackupTableButNoPartitionData) {
  const std::string image = Image("tail.img", 64ull << 20);
  const uint64_t sectors = (64ull << 20) / 512;
  Sh("sgdisk -n 1:2048:20479 -t 1:0700 -n 2:20480:0 -t 2:8300 '" + image + "'");
  const uint64_t last = std::stoull(vxscan::SgdiskInfo(image, 2, "Last sector"));
  ASSERT_EQ(last, sectors - 34);
  // The partition's last 1 MiB holds data.
  Sh("head -c 1048576 /dev/urandom > '" + image + ".tail' && dd if='" + image + ".tail' of='" +
     image + "' bs=1M oflag=seek_bytes seek=" + std::to_string((last + 1 - 2048) * 512) +
     " conv=notrunc status=none");
  const auto data = vxscan::ReadAt(image, (last + 1 - 2048) * 512, 1048576);
  ScanForWriting({image});
  ASSERT_EQ(Disk(0)->ConvertToBasicMbr(4, 0), JRV_OK);
  Finish();
  EXPECT_EQ(vxscan::ReadAt(image, (last + 1 - 2048) * 512, 1048576), data);
  const auto backup = vxscan::ReadAt(image, (sectors - 33) * 512, 33 * 512);
  EXPECT_EQ(backup, std::vector<uint8_t>(33 * 512, 0));
}

// A partition past the 32-bit sector numbers of an MBR entry: refused,
// nothing written.
TEST_F(Convert, GptToMbrRefusesAPartitionBeyondThirtyTwoBits) {
  const std::string image = Image("big.img", 3ull << 40);
  Sh("sgdisk -n 1:2048:+1G -t 1:0700 -n 2:4294969344:+1G -t 2:0700 '" + image + "'");
  // The table areas at both ends (hashing the sparse 3 TiB would take long).
  const uint64_t end = 3ull << 40;
  const auto head = vxscan::ReadAt(image, 0, 1 << 20),
             tail = vxscan::ReadAt(image, end - (1 << 20), 1 << 20);
  ScanForWriting({image});
  EXPECT_EQ(Disk(0)->ConvertToBasicMbr(4, 0), JRV_E_INVALID_FOR_OBJECT);
  EXPECT_EQ(Writes(), 0u);
  Finish();
  EXPECT_EQ(vxscan::ReadAt(image, 0, 1 << 20), head);
  EXPECT_EQ(vxscan::ReadAt(image, end - (1 << 20), 1 << 20), tail);
}

TEST(GptReserve, ThirtyFourSectorsOfFiveHundredTwelveBytesSixOfFourKilobytes) {
  for (auto [bytes, sectors] : {std::pair<uint32_t, uint64_t>{512, 34}, {4096, 6}}) {
    CDisk disk;
    dprms_ p{};
    p.sectors = 1 << 20;
    p.heads = 255;
    p.sectorsPerTrack = 63;
    p.blockSize = bytes;
    disk.SetDiskParams(p);
    EXPECT_EQ(disk.GetGptReserve(), sectors) << bytes;
  }
}

}  // namespace
