// SPDX-License-Identifier: GPL-2.0-or-later
// The disk table over image files: order, drive codes, sizes, geometry.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "compat/disks/disktesthooks.h"
#include "engine/platform/disks/disktable.h"
#include "engine/platform/disks/hdddescription.h"
#include "engine/platform/tests/disk_fixture.h"
#include "mirel/errorcodes.h"

using vxtest::DiskTableTest;

namespace {

struct GeometryCase {
  uint64_t sectors;
  uint32_t heads;
  uint64_t cylinders;
};

const GeometryCase kGeometry[] = {
    {0, 4, 0},
    {258299, 4, 1024},
    {258300, 8, 512},
    {516599, 8, 1024},
    {516600, 16, 512},
    {8257536, 128, 1024},
    {8265599, 128, 1024},
    {8265600, 255, 514},
    {976773168, 255, 60801},
};

}  // namespace

TEST(FakeGeometry, FewestHeadsThatKeepCylindersAtMost1024) {
  for (const auto& c : kGeometry) {
    dprms_ in{}, out{};
    in.sectors = c.sectors;
    EXPECT_EQ(CalculateFakeDiskGeometry(&in, &out), c.cylinders) << c.sectors;
    EXPECT_EQ(static_cast<uint32_t>(out.heads), c.heads) << c.sectors;
    EXPECT_EQ(static_cast<uint64_t>(out.cylinders), c.cylinders) << c.sectors;
    EXPECT_EQ(static_cast<uint32_t>(out.sectorsPerTrack), 63u);
  }
}

TEST_F(DiskTableTest, ThreeImagesBecomeDrives80To82WithSizesAndGeometry) {
  // A name that cannot be opened is left out, at once: here a folder, which
  // is there but is no disk and will not become one by waiting.
  const auto a = SparseImage("a.img", 258299ull * 512);
  const auto b = SparseImage("b.img", 258300ull * 512 + 100);  // a partial last sector
  const auto c = SparseImage("c.img", 976773168ull * 512);
  ASSERT_EQ(::mkdir((dir_ + "/notadisk").c_str(), 0700), 0);
  const auto t0 = std::chrono::steady_clock::now();
  Init({a, dir_ + "/notadisk", b, c});
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
  ASSERT_EQ(DPrs_Count, 3u);
  const struct {
    std::string path;
    uint64_t sectors;
    uint32_t heads;
    uint64_t cylinders;
  } want[] = {{a, 258299, 4, 1024}, {b, 258300, 8, 512}, {c, 976773168, 255, 60801}};
  for (uint32_t i = 0; i < 3; ++i) {
    dprms_ p{};
    ASSERT_EQ(GetDPrm_(0x80 + i, &p, 0), 0u);
    EXPECT_EQ(p.driveCode, 0x80 + i);
    EXPECT_EQ(static_cast<uint64_t>(p.sectors), want[i].sectors);
    EXPECT_EQ(static_cast<uint32_t>(p.heads), want[i].heads);
    EXPECT_EQ(static_cast<uint64_t>(p.cylinders), want[i].cylinders);
    EXPECT_EQ(static_cast<uint32_t>(p.sectorsPerTrack), 63u);
    EXPECT_EQ(static_cast<uint32_t>(p.blockSize), 512u);
    EXPECT_EQ(static_cast<uint32_t>(p.flags), 0u);
    EXPECT_EQ(p.driveOptions, 0);
    EXPECT_EQ(DPrs[i]->mediumSectors, want[i].sectors);
    EXPECT_EQ(DPrs[i]->openMode, 0u);  // opened read-only at start
    EXPECT_GE(DPrs[i]->descriptor, 0);
    char name[256] = "x";
    DriveName(i, name, sizeof name);
    EXPECT_EQ(std::string(name), want[i].path);
  }
}

// How long the start takes with one disk that fails to open in the given
// way (the first `fails` opens, every one when 0) beside one that opens.
struct OpenFailureCase {
  const char* name;
  int error;
  uint32_t fails;
  bool entered;         // the disk is in the table in the end
  int minSeconds;       // retried: at least this long
  int maxMilliseconds;  // compared with the start without the failure
};

const OpenFailureCase kOpenFailures[] = {
    // Waiting mends none of these: given up at once.
    {"EACCES", EACCES, 0, false, 0, 200},
    {"EPERM", EPERM, 0, false, 0, 200},
    {"ENOMEDIUM", ENOMEDIUM, 0, false, 0, 200},
    {"ENXIO", ENXIO, 0, false, 0, 200},
    // Something holds the disk for a moment: tried again, and it comes in.
    {"EBUSY once", EBUSY, 1, true, 1, 1500},
    {"EAGAIN twice", EAGAIN, 2, true, 2, 2500},
    // Held for good: tried again and left out in the end.
    {"EBUSY always", EBUSY, 0, false, 3, 3500},
};

TEST_F(DiskTableTest, OnlyABusyDiskIsTriedAgainAtTheStart) {
  const auto good = SparseImage("good.img", 2048 * 512);
  const auto bad = SparseImage("bad.img", 4096 * 512);
  auto timeStart = [&] {
    const auto t0 = std::chrono::steady_clock::now();
    Init({good, bad});
    return std::chrono::steady_clock::now() - t0;
  };
  const auto plain = timeStart();
  ASSERT_EQ(DPrs_Count, 2u);
  for (const auto& c : kOpenFailures) {
    I86Close();
    compat::disks::testhooks::ClearAll();
    ASSERT_TRUE(compat::disks::testhooks::FailOpens(bad, c.error, c.fails)) << c.name;
    const auto took = timeStart();
    EXPECT_GE(took, std::chrono::seconds(c.minSeconds)) << c.name;
    EXPECT_LT(took - plain, std::chrono::milliseconds(c.maxMilliseconds)) << c.name;
    ASSERT_EQ(DPrs_Count, c.entered ? 2u : 1u) << c.name;
    char name[256] = "";
    DriveName(0, name, sizeof name);
    EXPECT_EQ(std::string(name), good) << c.name;
  }
}

TEST_F(DiskTableTest, FourKiBSectorImage) {
  const auto img = SparseImage("4k.img", 1000 * 4096 + 512);
  ASSERT_TRUE(compat::disks::testhooks::SetBlockSize(img, 4096));
  Init({img});
  const dprms_ p = Params(0);
  EXPECT_EQ(static_cast<uint32_t>(p.blockSize), 4096u);
  EXPECT_EQ(static_cast<uint64_t>(p.sectors), 1000u);
}

TEST_F(DiskTableTest, InsertKeepsUnitOrderAndRenumbersDriveCodes) {
  auto make = [](uint32_t unit) {
    auto* r = new diskrec_;
    r->bsdUnit = unit;
    return r;
  };
  for (uint32_t unit : {2u, 0u, 1u}) ASSERT_TRUE(DPrsInsert(make(unit)));
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(DPrs[i]->bsdUnit, i);
    EXPECT_EQ(DPrs[i]->prm.driveCode, 0x80 + i);
  }
  // A later unit that sorts first moves the others up.
  DPrs[0]->bsdUnit = 5;
  DPrs[1]->bsdUnit = 6;
  DPrs[2]->bsdUnit = 7;
  ASSERT_TRUE(DPrsInsert(make(4)));
  const uint32_t units[] = {4, 5, 6, 7};
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(DPrs[i]->bsdUnit, units[i]);
    EXPECT_EQ(DPrs[i]->prm.driveCode, 0x80 + i);
  }
}

TEST_F(DiskTableTest, TableHoldsAt128Disks) {
  for (uint32_t i = 0; i < kMaxDisks; ++i) {
    auto* r = new diskrec_;
    r->bsdUnit = i;
    ASSERT_TRUE(DPrsInsert(r));
  }
  diskrec_ extra;
  extra.bsdUnit = 0;
  EXPECT_FALSE(DPrsInsert(&extra));
  EXPECT_EQ(DPrs_Count, kMaxDisks);
  EXPECT_EQ(DPrs[kMaxDisks - 1]->prm.driveCode, 0xFF);
}

TEST_F(DiskTableTest, GetDPrmFlagsAndUnknownDrives) {
  Init({SparseImage("a.img", 2048 * 512)});
  DPrs[0]->mediumSectors = 1234;
  dprms_ p{};
  std::memset(&p, 0xAB, sizeof p);
  EXPECT_EQ(GetDPrm_(0x80, &p, DPRM_GET_NOTHING), 0u);
  EXPECT_EQ(p.driveCode, 0xAB);  // nothing copied
  EXPECT_EQ(GetDPrm_(0x80, &p, 0), 0u);
  EXPECT_EQ(static_cast<uint64_t>(p.sectors), 2048u);
  EXPECT_EQ(GetDPrm_(0x80, &p, DPRM_GET_MEDIUM_SECTORS), 0u);
  EXPECT_EQ(static_cast<uint64_t>(p.sectors), 1234u);
  for (uint32_t code : {0x00u, 0x7Fu, 0x81u, 0xFFu, 0x180u})
    EXPECT_EQ(GetDPrm_(code, &p, 0), JRV_E_NO_SUCH_DISK) << code;
}

TEST_F(DiskTableTest, EmptyListGivesNoDisksAndZeroBufferNoTransferBuffer) {
  setenv("VANTRYX_DISKS", "", 1);
  ASSERT_EQ(I86Init(127, 8192), 0);
  EXPECT_EQ(DPrs_Count, 0u);
  EXPECT_NE(TRA, nullptr);
  I86Close();
  Init({SparseImage("a.img", 4096 * 512)}, 0);
  EXPECT_EQ(DPrs_Count, 1u);
  EXPECT_EQ(TRA, nullptr);
  EXPECT_EQ(TRASct, 0u);
}

TEST_F(DiskTableTest, HddDescriptionOfAnImage) {
  Init({SparseImage("a.img", 4096 * 512)});
  hdd_description_ d;
  std::memset(&d, 0x55, sizeof d);
  ASSERT_EQ(GetHDDDescription(0, &d), 0u);
  EXPECT_STREQ(d.model, "a.img");  // an image file is named after its file
  EXPECT_STREQ(d.serial, "Unknown");
  EXPECT_EQ(static_cast<uint64_t>(d.totalSectors), 4096u);
  EXPECT_EQ(static_cast<uint32_t>(d.reserved), 0u);
  std::memset(&d, 0x55, sizeof d);
  EXPECT_EQ(GetHDDDescription(1, &d), JRV_E_NO_SUCH_DISK);
  EXPECT_EQ(d.model[0], 0);  // cleared all the same
}

TEST_F(DiskTableTest, DriveNameOutOfRangeLeavesTheBuffer) {
  Init({SparseImage("a.img", 4096 * 512)});
  char small[6] = "zzzzz";
  DriveName(0, small, sizeof small);
  EXPECT_EQ(std::string(small), dir_.substr(0, 5));  // cut to fit, terminated
  char buf[8] = "keep";
  DriveName(1, buf, sizeof buf);
  EXPECT_STREQ(buf, "keep");
}

TEST_F(DiskTableTest, CloseReleasesEverything) {
  Init({SparseImage("a.img", 4096 * 512), SparseImage("b.img", 4096 * 512)});
  ASSERT_NE(TRA, nullptr);
  EXPECT_EQ(TRASct, 127u);
  I86Close();
  EXPECT_EQ(DPrs_Count, 0u);
  EXPECT_EQ(DPrs[0], nullptr);
  EXPECT_EQ(TRA, nullptr);
  dprms_ p{};
  EXPECT_EQ(GetDPrm_(0x80, &p, 0), JRV_E_NO_SUCH_DISK);
}
