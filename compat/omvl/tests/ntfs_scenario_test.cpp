// SPDX-License-Identifier: GPL-2.0-or-later
// The Windows side of a redistribution, as the engine drives it: an NTFS
// partition inside a disk image, filled with ntfscp, shrunk to near its
// minimum and grown back through the volume's controls (33, 34, 30), then
// moved by some sectors either way through ITE_MoveFs. After every step
// ntfsresize and ntfsfix find nothing wrong, every file reads back the
// same with ntfscat and sleuthkit, and the boot sector knows its new place.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>

#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/omvl_volume.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/core/fsctl_records.h"
#include "compat/omvl/tests/ntfs_testutil.h"
#include "prim/byteorder.h"
#include "testsupport/needs.h"

namespace ntfs_scenario_test {

namespace {

using namespace ntfstest;
using omvltest::Quote;
using omvltest::TempDir;

constexpr uint64_t kMiB = 1ull << 20;

class NtfsScenario : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveNtfsTools()) VX_MISSING() << "ntfs-3g tools are not installed";
    disk = dir.file("disk.img");
  }

  // The partition's bytes at `at`, as a file of their own.
  std::string Extract(uint64_t at, uint64_t bytes) {
    const std::string part = dir.file("part.img");
    std::filesystem::remove(part);
    EXPECT_EQ(0, omvltest::Run("dd if=" + Quote(disk) + " of=" + Quote(part) +
                               " iflag=skip_bytes,count_bytes"
                               " skip=" +
                               std::to_string(at) + " count=" + std::to_string(bytes) +
                               " bs=1M status=none"));
    return part;
  }

  // sleuthkit reads every file after every step; ntfs-3g's ntfscat, a
  // process per file, reads each kind of file (the first three) and the
  // last one, and every file after the last step.
  void ExpectWhole(uint64_t at, uint64_t bytes, bool everyFileViaNtfscat = false) {
    const std::string part = Extract(at, bytes);
    ASSERT_TRUE(OraclesClean(part));
    const std::set<std::string> sample = {"/file0.bin", "/file1.bin", "/file2.bin", "/file23.bin"};
    ASSERT_TRUE(ReadBackByOthers(part, files, [&](const std::string& path) {
      return everyFileViaNtfscat || sample.count(path) > 0;
    }));
    std::vector<uint8_t> boot;
    ASSERT_TRUE(omvltest::ReadFileRange(disk, at, 512, &boot));
    EXPECT_EQ(at / 512, le::u32(&boot[0x1C])) << "hidden sectors";
  }

  // The engine's way into a volume: a COMVL over the partition's block.
  struct Volume {
    std::unique_ptr<omvltest::FileBlock> block;
    OMVL::COMVL* vol = nullptr;
    ~Volume() {
      delete vol;
      block.reset();
    }
  };
  void Open(Volume* v, uint64_t at, uint64_t bytes) {
    v->block = std::make_unique<omvltest::FileBlock>(disk, at, bytes);
    v->vol = new (omvltest::Mm()) OMVL::COMVL(omvltest::Mm());
    uint32_t bits = 0;
    ASSERT_EQ(0u, v->vol->Init(omvltest::Strings(), v->block.get(), 0xFFFFFFFF, omvltest::Time(),
                               &bits, OMVL::MOUNT_DEFAULT, nullptr));
    ASSERT_EQ(0x2u, bits);  // NTFS
  }

  TempDir dir;
  std::string disk;
  std::map<std::string, std::string> files;
};

TEST_F(NtfsScenario, ShrinkGrowAndMoveBothWays) {
  const uint64_t start = 16 * kMiB, size = 96 * kMiB, diskBytes = start + size + 16 * kMiB;
  // The volume, made and filled by the ntfs-3g tools; a filler keeps the
  // front busy so that the files land in the last third.
  const std::string vol = dir.file("vol.img");
  ASSERT_TRUE(omvltest::MakeSparseFile(vol, size));
  ASSERT_EQ(0, omvltest::Run("mkntfs -F -Q -q -p " + std::to_string(start / 512) +
                             " -H 255 -S 63 " + Quote(vol)));
  const std::string host = dir.file("host.bin");
  auto put = [&](const std::string& path, const std::string& data) {
    ASSERT_TRUE(omvltest::MakeSparseFile(host, 0));
    std::filesystem::resize_file(host, 0);
    if (!data.empty()) {
      ASSERT_TRUE(omvltest::WriteFileRange(host, 0, data.data(), data.size()));
    }
    ASSERT_TRUE(Put(vol, host, path)) << path;
  };
  put("/filler", std::string(60 * kMiB, 'f'));
  for (int i = 0; i < 24; ++i) {
    const std::string path = "/file" + std::to_string(i) + ".bin";
    files[path] = Pattern(i * 61237 + (i % 3 ? 0 : 1 * kMiB), 400 + i);
    put(path, files[path]);
  }
  {
    Mounted m;
    ASSERT_EQ(0u, Mount(vol, true, &m));
    ASSERT_EQ(0u, m.vol->Unlink("/filler"));
  }
  ASSERT_TRUE(omvltest::MakeSparseFile(disk, diskBytes));
  ASSERT_TRUE(omvltest::FillPattern(disk, 0, diskBytes, 9));
  ASSERT_EQ(0,
            omvltest::Run("dd if=" + Quote(vol) + " of=" + Quote(disk) +
                          " bs=1M conv=notrunc status=none seek=" + std::to_string(start / kMiB)));
  ExpectWhole(start, size);
  uint64_t theirs = 0;
  ASSERT_TRUE(ResizeInfo(vol, &theirs));

  // Shrink to 5% above our minimum (controls 33 and 34).
  uint64_t target = 0;
  {
    Volume v;
    Open(&v, start, size);
    uint8_t in[4] = {}, out[8] = {};
    uint32_t returned = 0;
    ASSERT_EQ(0u, v.vol->FsIoControl(OMVL::FSCTL_MIN_SIZE, in, 4, out, 8, &returned));
    ASSERT_EQ(8u, returned);
    const uint64_t ours = le::u64(out);
    EXPECT_GE(ours, theirs);
    EXPECT_LE(ours, theirs + theirs / 10) << "ours " << ours << " theirs " << theirs;
    target = (ours + ours / 20) / 512 * 512;
    omvltest::TestMessage msg;
    omvl::FsctlShrink req{};
    req.handler = reinterpret_cast<uintptr_t>(static_cast<OMVL::IMessage*>(&msg));
    req.newSize = target - 512;  // the boot sector's copy takes the last sector
    ASSERT_EQ(0u, v.vol->FsIoControl(OMVL::FSCTL_SHRINK, &req, sizeof req, nullptr, 0, &returned));
  }
  ExpectWhole(start, target);

  // Grow back to the whole partition (control 30).
  {
    Volume v;
    Open(&v, start, size);
    omvl::FsctlGrow req{};
    req.newSize = size - 512;
    uint32_t returned = 0;
    ASSERT_EQ(0u, v.vol->FsIoControl(OMVL::FSCTL_GROW, &req, sizeof req, nullptr, 0, &returned));
  }
  ExpectWhole(start, size);

  // Move towards the end by 3 MiB and a few sectors, then back past the
  // old place.
  uint64_t at = start;
  const int64_t shifts[] = {int64_t(3 * kMiB / 512 + 7), -int64_t(5 * kMiB / 512 + 3)};
  for (int64_t shift : shifts) {
    omvltest::FileBlock block(disk, at, size);
    block.setBounded(false);
    omvltest::MemSaver saver;
    omvltest::TestMessage msg;
    ASSERT_EQ(0u, OMVL::ITE_MoveFs(&block, omvltest::Mm(), omvltest::Strings(), omvltest::Time(),
                                   shift, 0, &msg, &saver, nullptr));
    at = static_cast<uint64_t>(static_cast<int64_t>(at) + shift * 512);
    ExpectWhole(at, size, shift == shifts[1]);
  }
}

}  // namespace

}  // namespace ntfs_scenario_test
