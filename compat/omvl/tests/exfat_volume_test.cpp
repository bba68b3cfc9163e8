// SPDX-License-Identifier: GPL-2.0-or-later
// Reading and checking exFAT volumes made by mkfs.exfat and filled through
// exfat-fuse: every file (a fragmented one, a long Unicode name, an empty
// one, a folder of many files spanning clusters) reads as the host wrote
// it, with its times; the free count is fsck.exfat's and the check agrees
// with fsck.exfat -n on a sound volume and on each kind of damage. The
// driver writes nothing: a mount for writing is refused, and the image
// stays as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/blockdev.h"
#include "compat/omvl/src/exfat/exfat_driver.h"
#include "compat/omvl/src/fsdriver.h"
#include "compat/omvl/tests/testutil.h"
#include "prim/byteorder.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace exfat_volume_test {

namespace {

using omvltest::Quote;

constexpr uint64_t kMiB = 1ull << 20;

std::string Sh(const std::string& command, int* rc = nullptr) {
  std::string out;
  const int r = omvltest::Run(command, &out);
  if (rc) *rc = r;
  return out;
}

class ExfatVolumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VX_NEED_TOOLS("mkfs.exfat", "fsck.exfat", "dump.exfat", "mount.exfat-fuse", "losetup");
    if (geteuid() != 0) VX_MISSING() << "loop devices need root";
    if (::access("/dev/fuse", R_OK | W_OK) != 0) VX_MISSING() << "no /dev/fuse for exfat-fuse";
    image = dir.file("ex.img");
    host = dir.file("host");
    const std::string mnt = dir.file("mnt");
    int rc = 0;
    // Files written in turns so that their chains interleave; a folder
    // of many entries; names beyond ASCII; times set by touch.
    const std::string out =
        Sh("set -e; truncate -s 32M " + Quote(image) + "; mkfs.exfat -L VXEXF -c 4096 " +
               Quote(image) + " >/dev/null; mkdir -p " + Quote(mnt) + " " + Quote(host) +
               "/many; cd " + Quote(host) +
               "; head -c 300000 /dev/urandom > a.bin; head -c 1 /dev/urandom > tiny; : > empty;"
               " for i in $(seq 1 12); do head -c 20000 /dev/urandom > part$i; done;"
               " printf 'Ä long name' > 'Überlänge – ein recht langer Dateiname mit Umlauten.txt';"
               " for i in $(seq 1 150); do echo $i > many/file-$i.txt; done;"
               " touch -d '2021-06-15 10:20:30 UTC' a.bin; L=$(losetup -f --show " +
               Quote(image) + "); trap 'losetup -d $L' EXIT; mount.exfat-fuse $L " + Quote(mnt) +
               " >/dev/null 2>&1; cp -a a.bin tiny empty Ü* many " + Quote(mnt) +
               "/; for i in $(seq 1 12); do cat part$i >> " + Quote(mnt) +
               "/frag.bin; cat part$i >> " + Quote(mnt) +
               "/other.bin; done; for i in $(seq 1 12); do cat part$i; done > frag.bin;"
               " cp frag.bin other.bin; touch -d '2021-06-15 10:20:30 UTC' " +
               Quote(mnt) + "/a.bin; umount " + Quote(mnt) + " 2>&1",
           &rc);
    ASSERT_EQ(rc, 0) << out;
  }

  std::unique_ptr<omvl::FsVolume> MountOk(omvltest::FileBlock* block) {
    dev = std::make_unique<omvl::BlockDev>(block);
    std::unique_ptr<omvl::FsVolume> v;
    EXPECT_EQ(0u, omvl::exfat::kExfatDriver.Mount(*dev, false, &v));
    return v;
  }

  std::string Read(omvl::FsVolume* v, const std::string& path) {
    std::unique_ptr<omvl::FsFile> f;
    if (v->Open(path, false, &f) != 0) return "<unopened>";
    std::string data(f->Size(), '\0');
    uint32_t done = 0;
    if (!data.empty() &&
        (f->Read(0, data.data(), static_cast<uint32_t>(data.size()), &done) || done != data.size()))
      return "<unread>";
    return data;
  }

  std::string HostFile(const std::string& name) { return Sh("cat " + Quote(host + "/" + name)); }

  int Fsck(std::string* out) {
    int rc = 0;
    *out = Sh("fsck.exfat -n " + Quote(image) + " 2>&1", &rc);
    return rc;
  }

  vxtest::TempDir dir;
  std::string image, host;
  std::unique_ptr<omvl::BlockDev> dev;
};

TEST_F(ExfatVolumeTest, EveryFileReadsAsTheHostWroteIt) {
  const uint64_t before = omvltest::HashFileRange(image, 0, 32 * kMiB);
  omvltest::FileBlock block(image, 0, 0, 512, true);
  std::unique_ptr<omvl::FsVolume> v = MountOk(&block);
  ASSERT_TRUE(v);
  const std::string longName = "Überlänge – ein recht langer Dateiname mit Umlauten.txt";
  for (const std::string name :
       {"a.bin", "tiny", "empty", "frag.bin", "other.bin", longName.c_str()})
    EXPECT_TRUE(Read(v.get(), "/" + name) == HostFile(name)) << name;
  // Names are found whatever their case, as exFAT compares them.
  EXPECT_TRUE(Read(v.get(), "/A.BIN") == HostFile("a.bin"));
  std::vector<omvl::DirEntry> many;
  ASSERT_EQ(0u, v->List("/many", &many));
  EXPECT_EQ(many.size(), 150u);
  EXPECT_EQ(Read(v.get(), "/many/file-150.txt"), "150\n");
  omvl::DirEntry a;
  ASSERT_EQ(0u, v->Stat("/a.bin", &a));
  EXPECT_EQ(a.size, 300000u);
  // 2021-06-15 10:20:30 UTC in 100 ns ticks since 1601.
  EXPECT_EQ(a.modifyTime, 132682260300000000ull);
  std::vector<omvl::FileExtent> runs;
  ASSERT_EQ(0u, v->Extents("/frag.bin", &runs));
  EXPECT_GT(runs.size(), 1u) << "written in turns with other.bin";

  omvl::FsInfo info;
  ASSERT_EQ(0u, v->GetInfo(&info));
  EXPECT_EQ(info.kind, omvl::FsKind::ExFat);
  EXPECT_EQ(info.label, "VXEXF");
  EXPECT_EQ(info.clusterSize, 4096u);
  std::string out;
  ASSERT_EQ(Fsck(&out), 0) << out;
  const std::string dump = Sh("dump.exfat " + Quote(image) + " 2>&1");
  const size_t t = dump.find("Total Clusters:"), f = dump.find("Free Clusters:");
  ASSERT_TRUE(t != std::string::npos && f != std::string::npos) << dump;
  const uint64_t total = std::stoull(dump.substr(t + 15)), free = std::stoull(dump.substr(f + 14));
  EXPECT_EQ(info.totalClusters, total);
  EXPECT_EQ(info.freeClusters, free);
  std::vector<uint8_t> bits;
  ASSERT_EQ(0u, v->GetUsedBitmap(&bits));
  EXPECT_EQ(bits.size(), (total + 7) / 8);

  omvl::CheckReport report;
  ASSERT_EQ(0u, v->Check(false, &report, nullptr));
  EXPECT_EQ(report.errors, 0u) << (report.lines.empty() ? "" : report.lines[0]);
  v.reset();
  std::unique_ptr<omvl::FsVolume> writable;
  EXPECT_EQ(OMVL::OMVL_E_NOT_SUPPORTED, omvl::exfat::kExfatDriver.Mount(*dev, true, &writable))
      << "the driver writes nothing";
  EXPECT_EQ(before, omvltest::HashFileRange(image, 0, 32 * kMiB));
}

// Each damage, made by hand: what fsck.exfat -n finds, the check finds as
// an error; what it passes (space lost, a backup boot region behind), the
// check notes without an error.
TEST_F(ExfatVolumeTest, TheCheckAgreesWithFsck) {
  std::vector<uint8_t> boot;
  ASSERT_TRUE(omvltest::ReadFileRange(image, 0, 512, &boot));
  const uint64_t heap = uint64_t{le::u32(&boot[88])} * 512;
  const uint64_t cluster = 512u << boot[109];
  const uint64_t root = heap + (le::u32(&boot[96]) - 2) * cluster;
  const std::string base = dir.file("base.img");
  ASSERT_EQ(0, omvltest::Run("cp " + Quote(image) + " " + Quote(base)));
  // mkfs.exfat puts the bitmap in cluster 2, the heap's first; the root's
  // first entries are the label, the bitmap and the up-case table, then
  // the first file's set (file, stream, name).
  const struct {
    const char* what;
    uint64_t offset;
    uint8_t xorWith;
    bool error;
  } damages[] = {
      {"a used cluster marked free in the bitmap", heap + 1, 0x01, true},
      {"a name changed under its entry set's checksum", root + 5 * 32 + 4, 0x01, true},
      {"a free cluster marked used", heap + 900, 0x80, false},
      {"the backup boot sector", 12 * 512 + 100, 0x5A, false},
  };
  for (const auto& d : damages) {
    SCOPED_TRACE(d.what);
    ASSERT_EQ(0, omvltest::Run("cp " + Quote(base) + " " + Quote(image)));
    std::vector<uint8_t> byte;
    ASSERT_TRUE(omvltest::ReadFileRange(image, d.offset, 1, &byte));
    byte[0] ^= d.xorWith;
    ASSERT_TRUE(omvltest::WriteFileRange(image, d.offset, byte.data(), 1));
    std::string out;
    EXPECT_EQ(Fsck(&out) != 0, d.error) << out;
    omvltest::FileBlock block(image, 0, 0, 512, true);
    std::unique_ptr<omvl::FsVolume> v = MountOk(&block);
    ASSERT_TRUE(v);
    omvl::CheckReport report;
    ASSERT_EQ(0u, v->Check(false, &report, nullptr));
    EXPECT_EQ(report.errors > 0, d.error) << (report.lines.empty() ? "" : report.lines[0]);
    if (!d.error) {
      EXPECT_FALSE(report.notes.empty());
    }
  }
}

}  // namespace

}  // namespace exfat_volume_test
