// SPDX-License-Identifier: GPL-2.0-or-later
// Members taken out of cabinets onto a FAT volume through the file-system
// library (and out of a cabinet on that volume), judged by mtools,
// fsck.fat and cabextract; a damaged cabinet leaves the image as it was;
// an extraction over an older file cut after any of its writes leaves the
// old file or the new one whole (or, between the old file's delete and
// the rename, the new one whole under its part name), and the next run
// finishes it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "compat/omvl/services/omvl_rwblock.h"
#include "engine/base/baseobj.h"
#include "engine/cabpack/extractfilefromcab.h"
#include "engine/cabpack/tests/cabtest.h"
#include "engine/platform/omvl/omvlbridge.h"
#include "engine/platform/omvl/partfiles.h"
#include "engine/platform/tests/filekinds_testblock.h"
#include "mirel/errorcodes.h"
#include "prim/byteorder.h"
#include "testsupport/cutpoints.h"
#include "testsupport/filedigest.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace cabvolume_test {

using namespace cabtest;

namespace {

constexpr uint32_t kCabVolumeKiB = 16384;
constexpr char kDrivers[] = "/Windows/System32/drivers";

using fktest::CutImageBlock;

// What fsck.fat finds beyond clusters marked used that belong to no file:
// those the FAT driver leaks when the writes of one file operation are cut
// between them (space lost, never data).
std::string FatDamage(const std::string& volume) {
  return RunShell("fsck.fat -n " + ShellQuote(volume) +
                  " | grep -v -e '^fsck.fat ' -e '^Reclaimed [0-9]* unused cluster' "
                  "-e '^Leaving filesystem unchanged' -e ': [0-9]* files, ' -e '^$'");
}

std::vector<uint8_t> Mtype(const std::string& volume, const std::string& path,
                           const std::string& out) {
  if (RunCommand("mtype -i " + ShellQuote(volume) + " ::" + ShellQuote(path) + " > " +
                 ShellQuote(out)) != 0)
    return {};
  return vxtest::ReadFileBytes(out);
}

}  // namespace

class CabVolume : public ::testing::Test {
 protected:
  void SetUp() override {
    VX_NEED_TOOLS("gcab", "cabextract", "mkfs.fat", "fsck.fat", "mcopy", "mmd", "mtype");
    ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
    std::string why;
    ASSERT_TRUE(MakeCabinets(tmp_.path(), &why)) << why;
    ASSERT_EQ(
        RunCommand("mkfs.fat -C -F 16 " + ShellQuote(fat_) + " " + std::to_string(kCabVolumeKiB) +
                       " && mmd -i " + ShellQuote(fat_) +
                       " ::/Windows ::/Windows/System32 ::" + kDrivers + " ::/cab && mcopy -i " +
                       ShellQuote(fat_) + " " + ShellQuote(tmp_ / "mszip.cab") + " ::/cab/",
                   &why),
        0)
        << why;
    ASSERT_EQ(InitOMVL(), 0u);
    up_ = true;
    savedWrite_ = CBaseObj::m_writeEnable;
    CBaseObj::m_writeEnable = 1;
  }
  void TearDown() override {
    CBaseObj::m_writeEnable = savedWrite_;
    if (up_) DoneOMVL();
  }
  // One run as a user starts it: a block of its own, forgotten by the
  // library afterwards. The cabinet on the volume when cabOnVolume.
  uint32_t Run(const std::string& volume, bool cabOnVolume, const std::string& cab,
               const char* name, const char* newName, int64_t writesLeft = -1,
               int64_t* writes = nullptr) {
    CutImageBlock block(volume);
    block.writesLeft = writesLeft;
    const uint32_t rc = ExtractFileFromCab(cabOnVolume ? &block : nullptr, cab.c_str(), &block,
                                           kDrivers, name, newName);
    OMVLInformRWBlockDestroy(&block);
    if (writes) *writes = block.writes;
    return rc;
  }
  // The names in the drivers folder, one a line, as mtools lists them.
  std::string Listed(const std::string& volume) {
    return RunShell("mdir -b -i " + ShellQuote(volume) + " ::" + kDrivers +
                    " | sed 's|.*/||' | LC_ALL=C sort");
  }
  // The one name beside "b.inf" in the drivers folder, or "".
  std::string Temporary(const std::string& volume) {
    std::string names = RunShell("mdir -b -i " + ShellQuote(volume) + " ::" + kDrivers +
                                 " | sed 's|.*/||' | grep -v -x -i 'b.inf' | head -1");
    while (!names.empty() && names.back() == '\n') names.pop_back();
    return names;
  }
  std::vector<uint8_t> OnVolume(const std::string& volume, const std::string& name) {
    return Mtype(volume, std::string(kDrivers) + "/" + name, tmp_ / "judged");
  }

  vxtest::TempDir tmp_;
  std::string fat_ = tmp_ / "fat.img";
  bool up_ = false;
  int savedWrite_ = 0;
};

TEST_F(CabVolume, MembersComeOntoTheVolumeAsCabextractReadsThem) {
  const std::string cab = tmp_ / "mszip.cab";
  ASSERT_EQ(Run(fat_, false, cab, "A.SYS", nullptr), 0u);
  ASSERT_EQ(Run(fat_, true, "/cab/mszip.cab", "sub\\c.dll", "c.dll"), 0u);
  EXPECT_EQ(OnVolume(fat_, "A.SYS"), CabextractBytes(cab, "a.sys"));
  EXPECT_EQ(OnVolume(fat_, "c.dll"), CabextractBytes(cab, "sub/c.dll"));
  EXPECT_EQ(RunCommand("fsck.fat -n " + ShellQuote(fat_) + " > /dev/null"), 0);
  EXPECT_EQ(Listed(fat_), "A.SYS\nc.dll\n");
}

TEST_F(CabVolume, ADamagedCabinetLeavesTheImageAsItWas) {
  const std::vector<DamagedCab> cases = DamagedCabinets(vxtest::ReadFileBytes(tmp_ / "stored.cab"),
                                                        vxtest::ReadFileBytes(tmp_ / "mszip.cab"));
  ASSERT_FALSE(cases.empty());
  for (const DamagedCab& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string damaged = tmp_ / "damaged.cab";
    ASSERT_TRUE(vxtest::WriteFileBytes(damaged, c.bytes));
    ASSERT_EQ(
        RunCommand("mcopy -o -i " + ShellQuote(fat_) + " " + ShellQuote(damaged) + " ::/cab/"), 0);
    const std::string before = vxtest::FileDigest(fat_);
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(Run(fat_, false, damaged, "a.sys", nullptr), c.status);
    EXPECT_EQ(Run(fat_, true, "/cab/damaged.cab", "a.sys", nullptr), c.status);
    EXPECT_EQ(vxtest::FileDigest(fat_), before);
  }
}

// An extraction over an older file of the volume, cut after a write: the
// file reads old or new, never a mixture, or the whole new file waits
// under its part name; the same extraction run again
// leaves the new one and a volume with nothing worse than leaked clusters.
class CabCut : public CabVolume {
 protected:
  void CutEach(bool every) {
    ASSERT_TRUE(vxtest::WriteFileBytes(tmp_ / "old", std::string(5000, 'o')));
    ASSERT_EQ(RunCommand("mcopy -i " + ShellQuote(fat_) + " " + ShellQuote(tmp_ / "old") +
                         " ::" + kDrivers + "/b.inf"),
              0);
    const std::vector<uint8_t> oldBytes = vxtest::ReadFileBytes(tmp_ / "old");
    const std::string cab = tmp_ / "mszip.cab";
    const std::vector<uint8_t> newBytes = CabextractBytes(cab, "B.inf");
    const std::string probe = tmp_ / "probe.img";
    ASSERT_EQ(RunCommand("cp --sparse=always " + ShellQuote(fat_) + " " + ShellQuote(probe)), 0);
    int64_t writes = 0;
    ASSERT_EQ(Run(probe, false, cab, "b.inf", nullptr, -1, &writes), 0u);
    ASSERT_GT(writes, 2);
    for (const int64_t cut : vxtest::CutPoints(static_cast<size_t>(writes), every)) {
      SCOPED_TRACE("cut after " + std::to_string(cut) + " of " + std::to_string(writes));
      const std::string copy = tmp_ / "cut.img";
      ASSERT_EQ(RunCommand("cp --sparse=always " + ShellQuote(fat_) + " " + ShellQuote(copy)), 0);
      Run(copy, false, cab, "b.inf", nullptr, cut);
      // A volume's rename does not replace: between the old file's delete
      // and the rename the name is free, and the new file is whole under
      // its part name.
      const std::vector<uint8_t> left = OnVolume(copy, "b.inf");
      if (left.empty())
        EXPECT_EQ(OnVolume(copy, Temporary(copy)), newBytes);
      else
        EXPECT_TRUE(left == oldBytes || left == newBytes) << left.size() << " bytes";
      ASSERT_EQ(Run(copy, false, cab, "b.inf", nullptr), 0u);
      EXPECT_EQ(OnVolume(copy, "b.inf"), newBytes);
      EXPECT_EQ(FatDamage(copy), "");
      // A temporary file the cut left stays (no file but the run's own is
      // ever removed); it is never anything but the new bytes, or less.
      const std::string leftover = Temporary(copy);
      if (!leftover.empty()) {
        const std::vector<uint8_t> kept = OnVolume(copy, leftover);
        EXPECT_TRUE(kept.size() <= newBytes.size() &&
                    std::equal(kept.begin(), kept.end(), newBytes.begin()))
            << leftover;
      }
    }
  }
};

TEST_F(CabCut, ACutAtSampledWritesLeavesTheOldFileOrTheNew) { CutEach(false); }
TEST_F(CabCut, ACutAtEveryWriteLeavesTheOldFileOrTheNew) { CutEach(true); }

}  // namespace cabvolume_test
