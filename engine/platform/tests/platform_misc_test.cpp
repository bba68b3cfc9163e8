// SPDX-License-Identifier: GPL-2.0-or-later
// Clock, free space, record layouts and partition transfers.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "engine/platform/disks/absrw.h"
#include "engine/platform/disks/bioclock.h"
#include "engine/platform/disks/disktable.h"
#include "engine/platform/disks/freespace.h"
#include "engine/platform/tests/disk_fixture.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

using vxtest::AsString;
using vxtest::DdRead;
using vxtest::DiskTableTest;
using vxtest::RandomBytes;

TEST(BioClock, AgreesWithDate) {
  const uint64_t date = std::stoull(vxtest::RunShell("date -u +%s"));
  const uint32_t now = GetSTime();
  EXPECT_LE(std::llabs(static_cast<long long>(now) - static_cast<long long>(date)), 2);
  // Hundredths wrap at 32 bits.
  const uint32_t fromSeconds = static_cast<uint32_t>(static_cast<uint64_t>(GetSTime()) * 100);
  const uint32_t hs = GtHsTime();
  EXPECT_LE(static_cast<uint32_t>(hs - fromSeconds), 200u);
}

TEST(FreeSpace, MeasuresTheFolderOfAFile) {
  vxtest::TempDir tmp;
  const std::string& dir = tmp.path();
  struct statvfs st {};
  ASSERT_EQ(statvfs(dir.c_str(), &st), 0);
  const uint64_t expect = static_cast<uint64_t>(st.f_bfree) * st.f_frsize;
  const uint64_t got = GetFreeSpc((dir + "/no-such-file.dat").c_str());
  // Other programs may write meanwhile: allow 64 MiB of drift.
  EXPECT_LE(std::llabs(static_cast<long long>(got - expect)), 64ll << 20);
  EXPECT_GT(got, 0u);
  EXPECT_EQ(GetFreeSpc((dir + "/missing/file").c_str()), 0u);
  EXPECT_EQ(GetFreeSpc(nullptr), 0u);
  // A path that would have to be cut has no answer.
  std::string longPath = dir + "/" + std::string(1100, 'a');
  EXPECT_EQ(GetFreeSpc(longPath.c_str()), 0u);
  // Without a slash the path is measured as it is.
  EXPECT_EQ(GetFreeSpc("vx-no-such-relative-name"), 0u);
}

TEST_F(DiskTableTest, SysRwNeedsAPartitionDevice) {
  Init({RandomImage("a.img", 1 << 20)});
  std::vector<uint8_t> buf(512);
  EXPECT_EQ(SysRw(0, 0x101, 0, 1, 512, buf.data()), 0x80u);  // an image has no partitions
  EXPECT_EQ(SysRw(0, 0x001, 0, 1, 512, buf.data()), 0x80u);
  EXPECT_EQ(SysRw(0, 0x201, 0, 1, 512, buf.data()), 0x80u);
}

// Transfers through a partition device of a loop device over our own
// image; skipped where loop devices cannot be had (a failure under CI).
TEST_F(DiskTableTest, SysRwThroughALoopPartition) {
  const std::string img = RandomImage("disk.img", 4 << 20);
  std::vector<uint8_t> mbr(512, 0);
  const uint32_t start = 2048, count = 2048;
  std::memcpy(&mbr[446 + 8], &start, 4);
  std::memcpy(&mbr[446 + 12], &count, 4);
  mbr[446 + 4] = 0x83;
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  {
    std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
    f.write(reinterpret_cast<const char*>(mbr.data()), 512);
  }
  int st = -1;
  std::string loop = vxtest::RunShell("losetup -f --show '" + img + "' 2>/dev/null", &st);
  while (!loop.empty() && loop.back() == '\n') loop.pop_back();
  if (st != 0 || loop.empty()) VX_MISSING() << "no loop device";
  vxtest::RunShell("partx -a '" + loop + "' 2>/dev/null", &st);
  if (st == 0 && std::filesystem::exists(loop + "p1")) {
    Init({loop});
    std::vector<uint8_t> buf(8 * 512);
    EXPECT_EQ(SysRw(0, 0x101, 10, 8, 512, buf.data()), 0u);
    EXPECT_EQ(AsString(buf.data(), buf.size()), DdRead(img, (2048 + 10) * 512, buf.size()));
    const auto data = RandomBytes(4 * 512, 9);
    std::memcpy(buf.data(), data.data(), data.size());
    EXPECT_EQ(SysRw(ABSRW_WRITE, 0x101, 100, 4, 512, buf.data()), 0u);
    EXPECT_EQ(SysRw(0, 0x102, 0, 1, 512, buf.data()), 0x80u);     // no second partition
    EXPECT_EQ(SysRw(0, 0x101, 2047, 2, 512, buf.data()), 0x80u);  // beyond its end
    I86Close();
    vxtest::RunShell("partx -d '" + loop + "' 2>/dev/null; losetup -d '" + loop + "'");
    EXPECT_EQ(DdRead(img, (2048 + 100) * 512, data.size()), AsString(data.data(), data.size()));
    return;
  }
  vxtest::RunShell("partx -d '" + loop + "' 2>/dev/null; losetup -d '" + loop + "'");
  VX_MISSING() << "partx could not add the partition";
}
