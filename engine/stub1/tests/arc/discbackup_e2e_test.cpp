// SPDX-License-Identifier: GPL-2.0-or-later
// A partition backup onto the emulated CD burner, as the host asks for it
// (274 with the burn flag): the discs are ISO files that outside readers
// take whole, each within the disc's capacity less its reserve and each
// with its information text; the parts extracted from all of them, put
// together as a split archive, restore the partition byte for byte.
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/api/actblocks_arcquery.h"
#include "engine/api/actcodes.h"
#include "engine/api/questioncodes.h"
#include "engine/base/enginestate.h"
#include "engine/base/stubmanbase.h"
#include "engine/stub1/arc/obrsessions.h"
#include "engine/stub1/tests/arc/backuprestore_fixture.h"
#include "mirel/errorcodes.h"
#include "mirel/settings/layout.h"

namespace backuprestore_e2e {
namespace {

// About 9 MiB of archive per disc, so that the 20 MiB volume spans three.
constexpr uint32_t kDiscBlocks = 10240 + 4700;
constexpr uint64_t kPartRoom = uint64_t{kDiscBlocks - 10240} * 2048;

class DiscBackupE2e : public BackupRestoreE2e {
 protected:
  void SetUp() override {
    BackupRestoreE2e::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("isovfy", "isoinfo", "xorriso");
    SetEmulatedDiscBlocks(kDiscBlocks);
  }
  void TearDown() override {
    SetEmulatedDiscBlocks(0);
    BackupRestoreE2e::TearDown();
  }

  uint32_t BurnBackup(uint64_t start, const std::string& name, const std::string& isoFolder) {
    CBaseObj::m_writeEnable = 1;
    std::vector<uint8_t> b = BackupBlock(name, PartAt(Disk(0), start), BACKUP_BURN);
    auto* info = reinterpret_cast<_BACKUP_INFO*>(b.data());
    info->burner = OBR_EMULATED_CD;
    std::memcpy(info->isoFolder, isoFolder.c_str(), isoFolder.size() + 1);
    const uint32_t rc = Act(0, kBackup, b);
    CBaseObj::m_writeEnable = 0;
    return rc;
  }
};

TEST_F(DiscBackupE2e, APartitionOnDiscsRestoresIdentically) {
  const std::string iso = work_.file("iso");
  ASSERT_EQ(BurnBackup(kRaw, "raw.QBF", iso), 0u);
  std::vector<std::string> discs;
  for (const auto& e : std::filesystem::directory_iterator(iso)) discs.push_back(e.path().string());
  std::sort(discs.begin(), discs.end());
  ASSERT_GE(discs.size(), 3u);

  // Every disc whole for the outside readers, with its text; the parts
  // gathered into one folder.
  const std::string parts = work_.file("parts");
  std::filesystem::create_directories(parts);
  for (const std::string& disc : discs) {
    int st = 0;
    std::string out = Sh("isovfy " + Q(disc) + " 2>&1", &st);
    EXPECT_EQ(out.find("**"), std::string::npos) << disc << out;
    out = Sh("isoinfo -d -i " + Q(disc));
    EXPECT_NE(out.find("Abstract File id: INFO.TXT"), std::string::npos) << out;
    out = Sh("isoinfo -R -i " + Q(disc) + " -x /INFO.TXT");
    EXPECT_NE(out.find("Archive of the Partition"), std::string::npos) << out;
    const std::string one = work_.file("x_" + std::filesystem::path(disc).stem().string());
    Sh("xorriso -osirrox on -indev " + Q(disc) + " -extract / " + Q(one) + " 2>/dev/null", &st);
    ASSERT_EQ(st, 0) << disc;
    for (const auto& e : std::filesystem::directory_iterator(one)) {
      if (e.path().filename() == "INFO.TXT") continue;
      EXPECT_LE(e.file_size(), kPartRoom) << e.path();
      std::filesystem::copy_file(e.path(), parts + "/" + e.path().filename().string());
    }
  }
  EXPECT_EQ(Restore(parts + "/raw.QBF", kRaw), 0u);
  Stop();
  ExpectSameRawWindows();
}

// A host that answers every question with 1 and changes nothing, as a
// dialog closed with "OK" would; it counts the asks of the next part's
// place and gives up (0) only far past any sane bound, so that a loop in
// the engine shows as a count, not as a hung test.
struct StubbornHost {
  static inline uint32_t placeAsks = 0;
  static constexpr uint32_t kGiveUp = 200;
  static int32_t Answer(uint32_t code, void* /*data*/) {
    if (code != CRITANS_NEXT_PART_PLACE) return 1;
    return ++placeAsks > kGiveUp ? 0 : 1;
  }
};

// The size shown before the backup comes from a trial into a null archive
// (NTFS is sampled): the trial is one part and asks the host nothing, on
// discs as into a folder in parts of 8 MiB that the data does not fill.
// Neither leaves the disc session's callback naming its archive.
TEST_F(DiscBackupE2e, TheSizePredictionAsksTheHostNothing) {
  const std::string iso = work_.file("iso");
  const struct {
    const char* what;
    std::function<uint32_t()> run;
  } cases[] = {
      {"discs", [&] { return BurnBackup(kNtfs, "ntfs.QBF", iso); }},
      {"split parts", [&] { return Backup(kNtfs, work_.file("ntfs.qbf"), 0, 8); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StubbornHost::placeAsks = 0;
    const CRITANS_PROC saved = CritAns;
    CritAns = StubbornHost::Answer;
    const uint32_t rc = c.run();
    CritAns = saved;
    EXPECT_EQ(rc, 0u);
    EXPECT_EQ(StubbornHost::placeAsks, 0u);
    // Nothing of the backup stays behind for the next disc session.
    EXPECT_TRUE(OBR_IsSessionCallbackEmpty());
  }
}

// 288: the old split files a.qbf, a.qb0 and a.qb1 on the volume labelled
// SRCFAT (a.qb2 is missing) go onto discs in that order, each file's bytes
// whole; the last disc is finished too.
TEST_F(DiscBackupE2e, OldSplitFilesAreBurnedInTheirOrder) {
  VX_NEED_TOOLS("mcopy");
  Stop();
  const std::vector<std::string> names = {"a.qbf", "a.qb0", "a.qb1"};
  const std::string fat = Q(source_ + "@@" + std::to_string(kFat * 512));
  for (const std::string& name : names)
    Sh("head -c 300000 /dev/urandom > " + Q(work_.file(name)) + " && mcopy -i " + fat + " " +
       Q(work_.file(name)) + std::string(" ::/").append(name));
  StartBoth();
  SetBurnerEmulation(true);
  const std::string iso = work_.file("old");
  auto* settings = CStubManBase::Settings();
  ASSERT_NE(settings, nullptr);
  char saved[sizeof settings->isoDirectory];
  std::memcpy(saved, settings->isoDirectory, sizeof saved);
  std::memset(settings->isoDirectory, 0, sizeof settings->isoDirectory);
  std::memcpy(settings->isoDirectory, iso.c_str(), iso.size());

  const char* label = "SRCFAT";
  const char* first = "/a.qbf";
  _BURN_OLD_IMAGE_INFO info{label, first};
  const uint32_t rc = stubAct(0, Code(ActCode::burnOldImage), &info, sizeof info);
  const char* unknown = "NOSUCH";
  _BURN_OLD_IMAGE_INFO none{unknown, first};
  const uint32_t missing = stubAct(0, Code(ActCode::burnOldImage), &none, sizeof none);
  const uint32_t shortBlock = stubAct(0, Code(ActCode::burnOldImage), &info, 4);
  std::memcpy(settings->isoDirectory, saved, sizeof saved);
  SetBurnerEmulation(false);
  ASSERT_EQ(rc, 0u);
  EXPECT_EQ(missing, uint32_t{JRV_E_NO_ARCHIVE_TO_BURN});
  EXPECT_EQ(shortBlock, uint32_t{JRV_E_BAD_PARAMETER});

  // One disc per file here (each disc holds one part file): disc d holds
  // the d-th file of the set.
  for (size_t d = 0; d < names.size(); ++d) {
    const std::string disc = iso + "/a_" + std::to_string(d) + ".iso";
    ASSERT_TRUE(std::filesystem::exists(disc)) << disc;
    const std::string one = work_.file("o" + std::to_string(d));
    int st = 0;
    Sh("xorriso -osirrox on -indev " + Q(disc) + " -extract / " + Q(one) + " 2>/dev/null", &st);
    ASSERT_EQ(st, 0) << disc;
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(one)) files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u) << disc;
    const std::string same =
        Sh("cmp -n 300000 " + Q(files[0].string()) + " " + Q(work_.file(names[d])), &st);
    EXPECT_EQ(st, 0) << same;
  }
  EXPECT_FALSE(std::filesystem::exists(iso + "/a_3.iso"));
}

}  // namespace
}  // namespace backuprestore_e2e
