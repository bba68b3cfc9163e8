// SPDX-License-Identifier: GPL-2.0-or-later
// Formatting exFAT through the library's FormatFs: fsck.exfat finds the
// new volume clean, blkid reads its type, label and serial, and the
// library's own recogniser reads the label back; a label longer than
// exFAT holds, or a volume too small for one, leaves the block untouched.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/blockdev.h"
#include "compat/omvl/src/fsdriver.h"
#include "compat/omvl/tests/testutil.h"
#include "prim/byteorder.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace exfat_format_test {

namespace {

using omvltest::Quote;

constexpr uint64_t kMiB = 1ull << 20;
constexpr uint32_t kExfatBits = 0x10;

class ExfatFormat : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"fsck.exfat", "blkid"})
      if (!omvltest::HaveTool(tool)) VX_MISSING() << tool << " missing";
  }
  std::string Blkid(const std::string& image, const char* tag) {
    std::string out;
    omvltest::Run(std::string("blkid -p -o value -s ") + tag + " " + Quote(image), &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }
  vxtest::TempDir dir;
};

TEST_F(ExfatFormat, VolumesTheCheckerFindsClean) {
  const struct {
    uint64_t mib;
    uint32_t sectorSize;
    uint32_t clusterSize;  // 0: the library's choice
    const char16_t* label;
    const char* labelUtf8;
    uint32_t expectCluster;
  } cases[] = {
      {8, 512, 0, u"EXF", "EXF", 4096},
      // A cluster per sector: the bitmap spans several clusters and so
      // does its FAT chain.
      {24, 512, 512, u"Kleine Tür", "Kleine Tür", 512},
      {64, 4096, 0, u"", "", 4096},
      {300, 512, 0, u"ELEVENCHARS", "ELEVENCHARS", 32768},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.mib) + " MiB, sector " + std::to_string(c.sectorSize));
    const std::string image = dir.file("exfat" + std::to_string(c.mib) + ".img");
    ASSERT_TRUE(omvltest::MakeSparseFile(image, c.mib * kMiB));
    // An old volume's leftovers must not confuse the checker.
    ASSERT_TRUE(omvltest::FillPattern(image, 0, 4 * kMiB, 5));
    {
      omvltest::FileBlock block(image, 0, 0, c.sectorSize);
      OMVL::OptFormat options{};
      options.hiddenSectors = 2048;
      ASSERT_EQ(0u, OMVL::FormatFs(kExfatBits, omvltest::Mm(), omvltest::Strings(), &block,
                                   omvltest::Time(), nullptr, true, 0, c.clusterSize, 2, c.label,
                                   &options, nullptr));
    }
    std::string out;
    EXPECT_EQ(0, omvltest::Run("fsck.exfat -n " + Quote(image) + " 2>&1", &out)) << out;
    EXPECT_EQ("exfat", Blkid(image, "TYPE"));
    EXPECT_EQ(c.labelUtf8, Blkid(image, "LABEL"));

    std::vector<uint8_t> boot;
    ASSERT_TRUE(omvltest::ReadFileRange(image, 0, 512, &boot));
    EXPECT_EQ(2048u, le::u64(&boot[64]));  // the volume's place on its disk
    char uuid[16];
    const uint32_t serial = le::u32(&boot[100]);
    std::snprintf(uuid, sizeof uuid, "%04X-%04X", serial >> 16, serial & 0xFFFF);
    EXPECT_EQ(uuid, Blkid(image, "UUID"));

    omvltest::FileBlock block(image, 0, 0, c.sectorSize, true);
    omvl::BlockDev dev(&block);
    omvl::FsKind kind = omvl::FsKind::Unknown;
    const omvl::FsDriver* driver = omvl::FindDriver(dev, &kind);
    ASSERT_NE(nullptr, driver);
    EXPECT_EQ(omvl::FsKind::ExFat, kind);
    std::unique_ptr<omvl::FsVolume> volume;
    ASSERT_EQ(0u, driver->Mount(dev, false, &volume));
    omvl::FsInfo info;
    ASSERT_EQ(0u, volume->GetInfo(&info));
    EXPECT_EQ(c.labelUtf8, info.label);
    EXPECT_EQ(c.expectCluster, info.clusterSize);
  }
}

TEST_F(ExfatFormat, WhatCannotBeMadeLeavesTheBlockAlone) {
  const struct {
    uint64_t kib;
    const char16_t* label;
    uint32_t status;
  } cases[] = {
      {16 * 1024, u"TWELVECHARSX", OMVL::OMVL_E_BAD_PARAMETER},  // exFAT labels hold 11
      {512, u"SMALL", OMVL::OMVL_E_NOT_SUPPORTED},               // below exFAT's 1 MiB
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.kib) + " KiB");
    const std::string image = dir.file("refused.img");
    ASSERT_TRUE(omvltest::MakeSparseFile(image, c.kib * 1024));
    ASSERT_TRUE(omvltest::FillPattern(image, 0, c.kib * 1024, 9));
    const uint64_t before = omvltest::HashFileRange(image, 0, c.kib * 1024);
    omvltest::FileBlock block(image);
    EXPECT_EQ(c.status,
              OMVL::FormatFs(kExfatBits, omvltest::Mm(), omvltest::Strings(), &block,
                             omvltest::Time(), nullptr, true, 0, 0, 2, c.label, nullptr, nullptr));
    EXPECT_EQ(before, omvltest::HashFileRange(image, 0, c.kib * 1024));
  }
}

// A format cut at each of its writes, with what was not yet flushed kept
// or lost: blkid finds no file system, or an exFAT volume fsck.exfat finds
// clean; formatting again as the user would makes a clean volume.
TEST_F(ExfatFormat, ACutFormatLeavesNoHalfVolumeAndRunsAgain) {
  const std::string image = dir.file("cut.img");
  const uint64_t bytes = 16 * kMiB;
  auto format = [&](omvltest::FaultPlan* plan) {
    omvltest::FileBlock block(image);
    block.setFaults(plan);
    return OMVL::FormatFs(kExfatBits, omvltest::Mm(), omvltest::Strings(), &block, omvltest::Time(),
                          nullptr, true, 0, 0, 2, u"CUT", nullptr, nullptr);
  };
  ASSERT_TRUE(omvltest::MakeSparseFile(image, bytes));
  for (const bool loseUnflushed : {false, true}) {
    // Where unflushed writes may be lost, flushes count as writes too.
    omvltest::FaultPlan count;
    count.keepUnflushed = loseUnflushed;
    ASSERT_EQ(0u, format(&count));
    ASSERT_GT(count.writes, 3u);
    for (uint64_t cut = 0; cut < count.writes; ++cut) {
      SCOPED_TRACE("cut at write " + std::to_string(cut) +
                   (loseUnflushed ? ", unflushed lost" : ""));
      ASSERT_TRUE(omvltest::FillPattern(image, 0, 2 * kMiB, 11));
      omvltest::FaultPlan plan;
      plan.writesAllowed = int64_t(cut);
      plan.keepUnflushed = loseUnflushed;
      EXPECT_NE(0u, format(&plan));
      if (loseUnflushed) plan.LoseUnflushed([](size_t) { return true; });
      const std::string type = Blkid(image, "TYPE");
      std::string out;
      if (!type.empty()) {
        EXPECT_EQ("exfat", type);
        EXPECT_EQ(0, omvltest::Run("fsck.exfat -n " + Quote(image) + " 2>&1", &out)) << out;
      }
      ASSERT_EQ(0u, format(nullptr));
      EXPECT_EQ(0, omvltest::Run("fsck.exfat -n " + Quote(image) + " 2>&1", &out)) << out;
      EXPECT_EQ("CUT", Blkid(image, "LABEL"));
    }
  }
}

}  // namespace

}  // namespace exfat_format_test
