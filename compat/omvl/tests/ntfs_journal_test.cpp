// SPDX-License-Identifier: GPL-2.0-or-later
// Emptying an NTFS journal that Windows never replayed: afterwards ntfs-3g
// mounts the volume for writing without recovering anything itself, the
// files are as before, ntfsfix finds nothing and the volume carries the
// dirty mark that makes Windows check it. A clean journal, a read-only
// block and a volume that is no NTFS are left as they are. Cut after each
// write and asked again, the same.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/tests/ntfs_testutil.h"
#include "testsupport/needs.h"

namespace ntfs_journal_test {

namespace {

using namespace ntfstest;
using omvltest::TempDir;

constexpr uint64_t kSize = 64ull << 20;
constexpr uint64_t kLogFile = 2ull << 20;  // mkntfs' journal for this size

class NtfsJournal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveNtfsTools()) VX_MISSING() << "ntfs-3g tools are not installed";
    VX_NEED_TOOLS("ntfs-3g");
    if (::access("/dev/fuse", R_OK | W_OK) != 0) VX_MISSING() << "no /dev/fuse for ntfs-3g";
    image = dir.file("vol.img");
    ASSERT_TRUE(MakeVolume(image, kSize));
    Mounted m;
    ASSERT_EQ(0u, Mount(image, true, &m));
    ASSERT_EQ(0u, WriteFile(m.vol.get(), "/data.bin", data));
  }

  uint32_t Clear(const std::string& path, omvltest::FaultPlan* faults = nullptr,
                 bool readOnly = false) {
    omvltest::FileBlock block(path, 0, 0, 512, readOnly);
    if (faults) block.setFaults(faults);
    return OMVL::ITE_ClearJournal(&block, omvltest::Mm(), omvltest::Strings(), omvltest::Time());
  }

  // ntfs-3g told not to recover mounts the volume read-write only when its
  // journal is clean (otherwise it falls back to read-only): a file is
  // written in it, and data.bin read.
  bool MountsForWriting(const std::string& path, std::string* read = nullptr,
                        std::string* said = nullptr) {
    const std::string mnt = dir.file("mnt"), copy = dir.file("read.bin");
    std::string out;
    const int rc = omvltest::Run(
        "rm -f " + omvltest::Quote(copy) + "; mkdir -p " + omvltest::Quote(mnt) +
            " && ntfs-3g -o norecover " + omvltest::Quote(path) + " " + omvltest::Quote(mnt) +
            " 2>&1 && { touch " + omvltest::Quote(mnt + "/judge") + " && cp " +
            omvltest::Quote(mnt + "/data.bin") + " " + omvltest::Quote(copy) + "; r=$?; umount " +
            omvltest::Quote(mnt) + "; exit $r; }",
        &out);
    if (said) *said = out;
    if (read) {
      std::vector<uint8_t> bytes;
      read->clear();
      if (omvltest::ReadFileRange(copy, 0, data.size(), &bytes))
        read->assign(bytes.begin(), bytes.end());
    }
    return rc == 0;
  }

  bool Dirty(const std::string& path) {
    Mounted m;
    omvl::FsInfo info;
    return Mount(path, false, &m) == 0 && m.vol->GetInfo(&info) == 0 && info.dirty;
  }

  TempDir dir;
  std::string image;
  const std::string data = Pattern(300000, 7);
};

TEST_F(NtfsJournal, AnUnreplayedJournalIsEmptiedAndWindowsLeftToCheck) {
  ASSERT_TRUE(MakeJournalUnclean(image, kLogFile));
  {
    const std::string copy = dir.file("before.img");
    ASSERT_EQ(0, omvltest::Run("cp " + omvltest::Quote(image) + " " + omvltest::Quote(copy)));
    EXPECT_FALSE(MountsForWriting(copy)) << "the fixture's journal needs replaying";
    Mounted m;
    ASSERT_EQ(0u, Mount(image, true, &m));
    EXPECT_EQ(OMVL::OMVL_E_JOURNAL_NOT_EMPTY, m.vol->MkDir("/refused"));
  }
  ASSERT_EQ(0u, Clear(image));
  std::string out;
  EXPECT_TRUE(FixClean(image, &out)) << out;
  EXPECT_TRUE(Dirty(image)) << "Windows checks what the dropped changes would have mended";
  {
    Mounted m;
    ASSERT_EQ(0u, Mount(image, true, &m));
    EXPECT_EQ(0u, m.vol->MkDir("/written"));
  }
  std::string read, said;
  EXPECT_TRUE(MountsForWriting(image, &read, &said)) << said;
  EXPECT_TRUE(read == data) << "data.bin as before";
}

TEST_F(NtfsJournal, WhatHasNothingToClearIsLeftUnwritten) {
  const uint64_t clean = omvltest::HashFileRange(image, 0, kSize);
  EXPECT_EQ(0u, Clear(image)) << "a clean journal";
  EXPECT_EQ(clean, omvltest::HashFileRange(image, 0, kSize));
  EXPECT_FALSE(Dirty(image));

  ASSERT_TRUE(MakeJournalUnclean(image, kLogFile));
  const uint64_t unclean = omvltest::HashFileRange(image, 0, kSize);
  EXPECT_EQ(OMVL::OMVL_E_ACCESS_DENIED, Clear(image, nullptr, true)) << "a read-only block";
  EXPECT_EQ(unclean, omvltest::HashFileRange(image, 0, kSize));

  const std::string empty = dir.file("zeros.img");
  ASSERT_TRUE(omvltest::MakeSparseFile(empty, 4 << 20));
  EXPECT_EQ(OMVL::OMVL_E_UNKNOWN_FS, Clear(empty));
}

// Cut after each write, asked again as the engine asks at its next run:
// the volume comes out as above. (Cut between $MFT's record of the dirty
// mark and its mirror, only a mount for writing reads the volume until
// the mirror is mended, as ntfsfix, Windows and the rerun mend it.)
TEST_F(NtfsJournal, ACutClearingAskedAgainFinishes) {
  ASSERT_TRUE(MakeJournalUnclean(image, kLogFile));
  const std::string base = dir.file("base.img");
  ASSERT_EQ(0, omvltest::Run("cp " + omvltest::Quote(image) + " " + omvltest::Quote(base)));
  omvltest::FaultPlan count;
  ASSERT_EQ(0u, Clear(image, &count));
  ASSERT_GT(count.writes, 0u);
  for (uint64_t cut = 0; cut < count.writes; ++cut) {
    SCOPED_TRACE("cut after " + std::to_string(cut) + " writes");
    ASSERT_EQ(0, omvltest::Run("cp " + omvltest::Quote(base) + " " + omvltest::Quote(image)));
    omvltest::FaultPlan faults;
    faults.writesAllowed = static_cast<int64_t>(cut);
    Clear(image, &faults);
    ASSERT_EQ(0u, Clear(image));
    std::string out;
    EXPECT_TRUE(FixClean(image, &out)) << out;
    std::string read, said;
    EXPECT_TRUE(MountsForWriting(image, &read, &said)) << said;
    EXPECT_TRUE(read == data) << "data.bin as before";
  }
}

}  // namespace

}  // namespace ntfs_journal_test
