// SPDX-License-Identifier: GPL-2.0-or-later
// Formatting NTFS on an RW block (through the library's FormatFs, which
// picks the NTFS driver): the result is a volume that the ntfs-3g tools
// accept, with the label, cluster size, serial and place asked for, on a
// block that may be a window inside a larger disk image.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/tests/ntfs_testutil.h"
#include "testsupport/needs.h"

namespace ntfs_format_test {

namespace {

using namespace ntfstest;
using omvltest::TempDir;

constexpr uint64_t kMiB = 1ull << 20;

class NtfsFormat : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveNtfsTools()) VX_MISSING() << "ntfs-3g tools are not installed";
  }
  TempDir dir;
};

TEST_F(NtfsFormat, MakesAVolumeTheToolsAccept) {
  const std::string image = dir.file("disk.img");
  // A partition 1 MiB into a disk image; the rest of the disk must stay.
  const uint64_t first = kMiB, length = 48 * kMiB;
  ASSERT_TRUE(omvltest::MakeSparseFile(image, first + length + kMiB));
  ASSERT_TRUE(omvltest::FillPattern(image, 0, first + length + kMiB, 7));
  const uint64_t before = omvltest::HashFileRange(image, 0, first);
  const uint64_t after = omvltest::HashFileRange(image, first + length, kMiB);

  omvltest::FileBlock block(image, first, length);
  omvl::BlockDev dev(&block);
  omvl::FormatOptions options;
  options.kind = omvl::FsKind::Ntfs;
  options.clusterSize = 8192;
  options.label = "Système";
  options.hiddenSectors = first / 512;
  options.serial = 0x0123456789ABCDEFull;
  const omvl::FsDriver* driver = NtfsDriver();
  ASSERT_NE(nullptr, driver);
  ASSERT_EQ(0u, driver->Format(dev, options));
  EXPECT_EQ(before, omvltest::HashFileRange(image, 0, first));
  EXPECT_EQ(after, omvltest::HashFileRange(image, first + length, kMiB));

  const std::string part = dir.file("part.img");
  ASSERT_EQ(0, omvltest::Run("dd if=" + omvltest::Quote(image) + " of=" + omvltest::Quote(part) +
                             " bs=1M skip=1 count=48 status=none"));
  EXPECT_TRUE(OraclesClean(part));
  std::string out;
  ASSERT_EQ(0, omvltest::Run("ntfsinfo -m " + omvltest::Quote(part), &out));
  EXPECT_NE(std::string::npos, out.find("Volume Name: Système")) << out;
  EXPECT_NE(std::string::npos, out.find("Cluster Size: 8192")) << out;

  Mounted m;
  ASSERT_EQ(0u, Mount(image, true, &m, first, length));
  omvl::FsInfo info;
  ASSERT_EQ(0u, m.vol->GetInfo(&info));
  EXPECT_EQ(0x0123456789ABCDEFull, info.serial);
  EXPECT_EQ(8192u, info.clusterSize);
  EXPECT_EQ("Système", info.label);
  ASSERT_EQ(0u, WriteFile(m.vol.get(), "/first file", "works"));
  m.reset();
  // The boot sector records the partition's place (hidden sectors).
  std::vector<uint8_t> boot;
  ASSERT_TRUE(omvltest::ReadFileRange(image, first, 512, &boot));
  EXPECT_EQ(first / 512,
            uint32_t(boot[0x1C] | boot[0x1D] << 8 | boot[0x1E] << 16 | boot[0x1F] << 24));
}

TEST_F(NtfsFormat, ThroughTheLibraryFunction) {
  const std::string image = dir.file("vol.img");
  ASSERT_TRUE(omvltest::MakeSparseFile(image, 32 * kMiB));
  ASSERT_TRUE(omvltest::FillPattern(image, 0, 32 * kMiB, 3));  // an old volume's leftovers
  omvltest::FileBlock block(image);
  OMVL::OptFormat options{};
  options.hiddenSectors = 2048;
  const char16_t label[] = u"Win";
  ASSERT_EQ(0u, OMVL::FormatFs(0x2, omvltest::Mm(), omvltest::Strings(), &block, omvltest::Time(),
                               nullptr, true, 512, 4096, 2, label, &options, nullptr));
  EXPECT_TRUE(OraclesClean(image));
  Mounted m;
  ASSERT_EQ(0u, Mount(image, false, &m));
  omvl::FsInfo info;
  ASSERT_EQ(0u, m.vol->GetInfo(&info));
  EXPECT_EQ("Win", info.label);
  std::vector<omvl::DirEntry> entries;
  ASSERT_EQ(0u, m.vol->List("/", &entries));
  EXPECT_TRUE(entries.empty());
}

// Disks of 4096-byte sectors: the boot sector, its copy in the last
// sector and every size follow the sector size.
TEST_F(NtfsFormat, FourKilobyteSectorsFormatShrinkAndGrow) {
  const std::string image = dir.file("4k.img");
  const uint64_t size = 96 * kMiB;
  ASSERT_TRUE(omvltest::MakeSparseFile(image, size));
  {
    omvltest::FileBlock block(image, 0, 0, 4096);
    omvl::BlockDev dev(&block);
    omvl::FormatOptions options;
    options.kind = omvl::FsKind::Ntfs;
    options.label = "Sectors4K";
    ASSERT_EQ(0u, NtfsDriver()->Format(dev, options));
  }
  std::vector<uint8_t> boot;
  ASSERT_TRUE(omvltest::ReadFileRange(image, 0, 512, &boot));
  EXPECT_EQ(4096, boot[11] | boot[12] << 8);
  EXPECT_TRUE(OraclesClean(image));
  std::map<std::string, std::string> files;
  omvl::FsInfo info;
  {
    omvltest::FileBlock block(image, 0, 0, 4096);
    omvl::BlockDev dev(&block);
    std::unique_ptr<omvl::FsVolume> vol;
    ASSERT_EQ(0u, NtfsDriver()->Mount(dev, true, &vol));
    ASSERT_EQ(0u, WriteFile(vol.get(), "/filler", std::string(50 * kMiB, 'f')));
    for (int i = 0; i < 20; ++i) {
      files["/f" + std::to_string(i)] = Pattern(50000 * i + 1, i);
      ASSERT_EQ(0u,
                WriteFile(vol.get(), "/f" + std::to_string(i), files["/f" + std::to_string(i)]));
    }
    ASSERT_EQ(0u, vol->Unlink("/filler"));
    uint64_t min = 0;
    ASSERT_EQ(0u, vol->GetMinSize(&min));
    EXPECT_EQ(0u, min % 4096);
    ASSERT_EQ(0u, vol->Resize(min + 4 * kMiB, nullptr, nullptr));
    ASSERT_EQ(0u, vol->GetInfo(&info));
    EXPECT_EQ((min + 4 * kMiB) / 4096 - 1, info.totalClusters);  // the last sector keeps the copy
    ASSERT_EQ(0u, vol->Resize(size, nullptr, nullptr));
  }
  EXPECT_TRUE(OraclesClean(image));
  for (const auto& [path, data] : files) {
    std::string got;
    ASSERT_TRUE(Cat(image, path, &got)) << path;
    EXPECT_EQ(data, got) << path;
  }
}

// A format cut at any write (the process killed, or the power lost with
// the writes not yet flushed gone) leaves either no NTFS volume (the
// boot sector, written last, never came) or the whole one, with its label
// and serial, that ntfs-3g accepts as it stands. Nothing of the format
// may follow the boot sector: a label given afterwards leaves $Volume's
// record and its copy in $MFTMirr apart when cut between them, and a
// caller that takes up a whole-looking volume would keep it so.
TEST_F(NtfsFormat, ACutLeavesNoVolumeOrTheWholeOne) {
  const std::string image = dir.file("cut.img");
  const uint64_t size = 4 * kMiB;
  omvl::FormatOptions options;
  options.kind = omvl::FsKind::Ntfs;
  options.label = "Système";
  options.serial = 0x0123456789ABCDEFull;
  auto format = [&](omvltest::FaultPlan* plan) {
    EXPECT_TRUE(omvltest::MakeSparseFile(image, size));
    EXPECT_TRUE(omvltest::FillPattern(image, 0, size, 9));  // an older volume's leftovers
    omvltest::FileBlock block(image);
    block.setFaults(plan);
    omvl::BlockDev dev(&block);
    const uint32_t rc = NtfsDriver()->Format(dev, options);
    return std::make_pair(rc, block.writes);
  };
  omvltest::FaultPlan count;
  count.keepUnflushed = true;
  const auto [rc, writes] = format(&count);
  ASSERT_EQ(0u, rc);
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(0u, writes.back().first) << "the boot sector is the format's last write";
  int whole = 0;
  for (uint64_t cut = 0; cut <= count.writes; ++cut)
    for (const bool powerLost : {false, true}) {
      SCOPED_TRACE("writes that reached the disk: " + std::to_string(cut) +
                   (powerLost ? ", the unflushed ones lost" : ""));
      omvltest::FaultPlan plan;
      plan.keepUnflushed = true;
      plan.writesAllowed = static_cast<int64_t>(cut);
      const uint32_t cutRc = format(&plan).first;
      if (powerLost) plan.LoseUnflushed([](size_t) { return true; });
      std::vector<uint8_t> boot;
      ASSERT_TRUE(omvltest::ReadFileRange(image, 0, 512, &boot));
      if (std::string(boot.begin() + 3, boot.begin() + 11) != "NTFS    ") continue;
      ++whole;
      EXPECT_EQ(cut == count.writes, cutRc == 0);
      std::string fix;
      EXPECT_TRUE(FixClean(image, &fix)) << fix;
      std::string info;
      ASSERT_EQ(0, omvltest::Run("ntfsinfo -m " + omvltest::Quote(image), &info));
      EXPECT_NE(std::string::npos, info.find("Volume Name: Système")) << info;
      uint64_t serial = 0;
      for (int i = 7; i >= 0; --i) serial = serial << 8 | boot[0x48 + i];
      EXPECT_EQ(options.serial, serial);
    }
  EXPECT_GE(whole, 1);
}

TEST_F(NtfsFormat, ClusterSizesAndLimits) {
  struct Case {
    uint64_t bytes;
    uint32_t sector;
    bool ok;
    uint32_t min, max, pick;
  } cases[] = {
      {64 * kMiB, 512, true, 512, 65536, 4096},
      {64 * kMiB, 4096, true, 4096, 65536, 4096},
      {kMiB, 512, false, 0, 0, 0},                  // mkntfs wants more than 1 MiB
      {kMiB + 512, 512, true, 512, 32768, 4096},    // large clusters need more room
      {20ull << 40, 512, true, 8192, 65536, 8192},  // 20 TiB: 4 KiB would overflow the count
  };
  for (const Case& c : cases) {
    uint32_t lo = 0, hi = 0, pick = 0;
    const omvl::FsDriver* d = NtfsDriver();
    ASSERT_NE(nullptr, d->FormatParams);
    const bool ok = d->FormatParams(omvl::FsKind::Ntfs, c.bytes, c.sector, &lo, &hi, &pick);
    EXPECT_EQ(c.ok, ok) << c.bytes;
    if (!ok || !c.ok) continue;
    EXPECT_EQ(c.min, lo) << c.bytes;
    EXPECT_EQ(c.max, hi) << c.bytes;
    EXPECT_EQ(c.pick, pick) << c.bytes;
  }
  // Too small a block, or a cluster size the size does not allow, is
  // refused before anything is written.
  const std::string image = dir.file("small.img");
  ASSERT_TRUE(omvltest::MakeSparseFile(image, kMiB));
  ASSERT_TRUE(omvltest::FillPattern(image, 0, kMiB, 5));
  const uint64_t hash = omvltest::HashFileRange(image, 0, kMiB);
  omvltest::FileBlock block(image);
  omvl::BlockDev dev(&block);
  omvl::FormatOptions options;
  options.kind = omvl::FsKind::Ntfs;
  EXPECT_EQ(OMVL::OMVL_E_NO_SPACE, NtfsDriver()->Format(dev, options));
  EXPECT_EQ(hash, omvltest::HashFileRange(image, 0, kMiB));
  const std::string image2 = dir.file("odd.img");
  ASSERT_TRUE(omvltest::MakeSparseFile(image2, 16 * kMiB));
  omvltest::FileBlock block2(image2);
  omvl::BlockDev dev2(&block2);
  options.clusterSize = 3000;
  EXPECT_EQ(OMVL::OMVL_E_BAD_PARAMETER, NtfsDriver()->Format(dev2, options));
  // The smallest volume that holds 10 MiB of data, as the engine asks.
  uint64_t bytes = 0;
  ASSERT_EQ(0u,
            NtfsDriver()->MinFormatSize(omvl::FsKind::Ntfs, 512, 4096, (10 * kMiB) / 4096, &bytes));
  EXPECT_GT(bytes, 10 * kMiB);
  EXPECT_LT(bytes, 16 * kMiB);
}

}  // namespace

}  // namespace ntfs_format_test
