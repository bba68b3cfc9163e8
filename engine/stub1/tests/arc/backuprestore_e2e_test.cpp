// SPDX-License-Identifier: GPL-2.0-or-later
// A partition backup and restore from end to end, as the host drives them:
// the backup action (274) archives an NTFS, a FAT32 and an unknown volume
// of one disk into files of a host folder, the restore action (272) puts
// each into the partition of equal size on a second disk, and the outside
// tools judge the result (ntfsfix, ntfsinfo, ntfscat, fsck.fat, mcopy,
// cmp, sgdisk). Also the increment, the size prediction (297), split
// parts, the restore check (273) and a step recorded and then applied.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/api/pathparams.h"
#include "engine/api/questioncodes.h"
#include "engine/base/enginestate.h"
#include "engine/stub1/tests/arc/backuprestore_fixture.h"
#include "mirel/errorcodes.h"
#include "mirel/mirel.h"
#include "testsupport/crashshim.h"
#include "testsupport/cutpoints.h"

namespace backuprestore_e2e_test {
namespace {

using namespace backuprestore_e2e;

// ---- Backup and restore of each kind ------------------------------------------

TEST_F(BackupRestoreE2e, EachVolumeRestoredInPlacePassesEveryOutsideCheck) {
  const std::string ntfs = work_.file("ntfs.qbf"), fat = work_.file("fat.qbf"),
                    raw = work_.file("raw.qbf");
  const std::string sourceBefore = Digest(source_);
  ASSERT_EQ(Backup(kNtfs, ntfs), 0u);
  ASSERT_EQ(Backup(kFat, fat), 0u);
  ASSERT_EQ(Backup(kRaw, raw), 0u);
  // The used clusters only: 3 MiB of data in 48 MiB, 3 in 40.
  EXPECT_LT(FileSize(ntfs), uint64_t{12} << 20);
  EXPECT_LT(FileSize(fat), uint64_t{12} << 20);
  EXPECT_GE(FileSize(raw), kRawSectors * 512);  // every sector, incompressible
  EXPECT_EQ(Restore(ntfs, kNtfs), 0u);
  EXPECT_EQ(Restore(fat, kFat), 0u);
  EXPECT_EQ(Restore(raw, kRaw), 0u);
  Stop();
  EXPECT_EQ(Digest(source_), sourceBefore) << "the backups only read";

  ExpectSgdiskClean(target_);
  ExpectNtfs(Window(target_, kNtfs, kNtfsSectors, "ntfs.vol"), files_ + "/files");

  ExpectFat(Window(target_, kFat, kFatSectors, "fat.vol"), "out");

  ExpectSameRawWindows();
}

// A one-to-one archive of the NTFS volume is its every sector: the
// restored window equals the source's byte for byte, but for the boot
// sector and its copy, whose checksum the restore fits to the partition.
TEST_F(BackupRestoreE2e, AOneToOneArchiveRestoresTheWindowByteForByte) {
  const std::string path = work_.file("whole.qbf");
  ASSERT_EQ(Backup(kNtfs, path, BACKUP_ONE_TO_ONE), 0u);
  EXPECT_EQ(Restore(path, kNtfs), 0u);
  Stop();
  const std::string a = Window(source_, kNtfs, kNtfsSectors, "a.vol");
  const std::string b = Window(target_, kNtfs, kNtfsSectors, "b.vol");
  int st = 0;
  const std::string between = std::to_string((kNtfsSectors - 2) * 512);
  std::string out = Sh("cmp -i 512 -n " + between + " " + Q(a) + " " + Q(b), &st);
  EXPECT_EQ(st, 0) << out;
  // Within the boot sector only the checksum (bytes 80 to 83) differs.
  out = Sh("cmp -l -n 512 " + Q(a) + " " + Q(b) + " | awk '$1 < 81 || $1 > 84'");
  EXPECT_EQ(out, "");
  ExpectNtfs(b, files_ + "/files");
  ExpectSgdiskClean(target_);
}

// ---- The increment -------------------------------------------------------------

// One round of changes on the FAT volume of `image`: `to` becomes a copy
// of the state folder `from` with each change's file of new random bytes,
// and the volume gets the same files; "" when it went well.
struct FatChange {
  const char* name;
  uint64_t bytes;
};
std::string ChangeFat(const std::string& image, const std::string& from, const std::string& to,
                      const std::vector<FatChange>& changes) {
  const std::string fat = Q(image + "@@" + std::to_string(kFat * 512));
  std::string cmd = "rm -rf " + Q(to) + " && cp -r " + Q(from) + " " + Q(to);
  for (const FatChange& c : changes) {
    const std::string file = Q(to + "/" + c.name);
    cmd.append(" && head -c ").append(std::to_string(c.bytes)).append(" /dev/urandom > ");
    cmd.append(file).append(" && mcopy -o -i ").append(fat).append(" ").append(file);
    cmd.append(" ::/").append(c.name);
  }
  int st = 0;
  const std::string out = Sh(cmd, &st);
  return st ? out + " (" + std::to_string(st) + ")" : "";
}

// The FAT volume of `image` is clean for fsck.fat and holds exactly the
// state folder, as mtools reads it out (into `scratch`).
void ExpectFatState(const std::string& image, const std::string& state,
                    const std::string& scratch) {
  int st = 0;
  const std::string vol = scratch + ".vol";
  std::string said =
      Sh("dd if=" + Q(image) + " of=" + Q(vol) +
             " bs=1M iflag=skip_bytes,count_bytes skip=" + std::to_string(kFat * 512) +
             " count=" + std::to_string(kFatSectors * 512) + " status=none",
         &st);
  ASSERT_EQ(st, 0) << said;
  said = Sh("fsck.fat -n " + Q(vol), &st);
  EXPECT_EQ(st, 0) << said;
  said = Sh("rm -rf " + Q(scratch) + " && mkdir -p " + Q(scratch) + " && mcopy -s -n -i " + Q(vol) +
                " ::/* " + Q(scratch) + " && diff -r " + Q(state) + " " + Q(scratch),
            &st);
  EXPECT_EQ(st, 0) << said;
}

TEST_F(BackupRestoreE2e, AnIncrementIsSmallAndRestoresTheChangedFile) {
  const std::string base = work_.file("base.qbf"), inc = work_.file("inc.qbf");
  ASSERT_EQ(Backup(kNtfs, base), 0u);
  Stop();
  // One small file changes on the source volume.
  const std::string vol = Window(source_, kNtfs, kNtfsSectors, "changed.vol");
  const std::string changed = work_.file("changed");
  int st = 0;
  std::string out =
      Sh("mkdir -p " + Q(changed) + " && cp " + Q(files_ + "/files") + "/* " + Q(changed) +
             " && head -c 5000 /dev/urandom > " + Q(changed + "/small.bin") + " && ntfscp -q " +
             Q(vol) + " " + Q(changed + "/small.bin") + " /small.bin && dd if=" + Q(vol) +
             " of=" + Q(source_) + " bs=1M oflag=seek_bytes seek=" + std::to_string(kNtfs * 512) +
             " conv=notrunc status=none",
         &st);
  ASSERT_EQ(st, 0) << out;
  StartBoth();

  ASSERT_EQ(Backup(kNtfs, inc, BACKUP_INCREMENTAL, kNoSplit, Listed(base)), 0u);
  ASSERT_GT(FileSize(inc), 0u);
  EXPECT_LT(FileSize(inc) * 5, FileSize(base)) << FileSize(inc) << " of " << FileSize(base);
  EXPECT_EQ(Restore(inc, kNtfs), 0u);
  Stop();
  ExpectNtfs(Window(target_, kNtfs, kNtfsSectors, "inc.vol"), changed);
  ExpectSgdiskClean(target_);
}

// An increment taken with another increment as its base holds only what
// changed since that base and needs it: a chain of two rounds of changes
// on the FAT volume (a new 2 MiB file in each, and in the second a small
// file of the first state rewritten), each state restored exactly
// (fsck.fat and the tree mtools reads out), and the last link refused
// without the one before it.
TEST_F(BackupRestoreE2e, AnIncrementOfAnIncrementHoldsOneRoundAndNeedsItsBase) {
  constexpr uint64_t kRound = uint64_t{2} << 20;
  const std::string full = work_.file("full.qbf"), inc1 = work_.file("inc1.qbf"),
                    inc2 = work_.file("inc2.qbf");
  // The state folders: the source's tree after each round.
  const std::string state0 = files_ + "/tree", state1 = work_.file("state1"),
                    state2 = work_.file("state2");
  auto round = [&](const std::string& from, const std::string& to,
                   const std::vector<FatChange>& changes) {
    Stop();
    ASSERT_EQ(ChangeFat(source_, from, to, changes), "");
    StartBoth();
  };

  ASSERT_EQ(Backup(kFat, full), 0u);
  round(state0, state1, {{"r1.bin", kRound}});
  ASSERT_EQ(Backup(kFat, inc1, BACKUP_INCREMENTAL, kNoSplit, Listed(full)), 0u);
  round(state1, state2, {{"r2.bin", kRound}, {"docs/one.txt", 300}});
  ASSERT_EQ(Backup(kFat, inc2, BACKUP_INCREMENTAL, kNoSplit, Listed(inc1)), 0u);
  // One round's changes, not both rounds'.
  EXPECT_GT(FileSize(inc2), kRound);
  EXPECT_LT(FileSize(inc2), kRound + kRound / 2) << FileSize(inc2) << " beside " << FileSize(inc1);

  struct Case {
    const std::string& archive;
    const std::string& state;
  };
  for (const Case& c : {Case{inc2, state2}, Case{inc1, state1}, Case{full, state0}}) {
    EXPECT_EQ(Restore(c.archive, kFat), 0u) << c.archive;
    Stop();
    SCOPED_TRACE(c.archive);
    ExpectFatState(target_, c.state, work_.file("out"));
    StartBoth();
  }

  // Without the first increment the second one is refused.
  Stop();
  ASSERT_EQ(::rename(inc1.c_str(), (inc1 + ".away").c_str()), 0);
  StartBoth();
  std::vector<uint8_t> look = vxarclist::LookUp("", inc2);
  uint32_t rc = Act(0, kLookUp, look);
  if (rc == 0) {
    CBaseObj::m_writeEnable = 1;
    std::vector<uint8_t> b = RestoreBlock(vxarclist::HandleIn(look), PartAt(Disk(1), kFat));
    rc = Act(0, kRestore, b);
    CBaseObj::m_writeEnable = 0;
  }
  EXPECT_NE(rc, 0u);
}

// The child run of the crash test: the second increment over the files
// the parent made, unless the crash shim ends the program.
TEST_F(BackupRestoreE2e, ChildRunOfTheChainCut) {
  const char* dir = std::getenv("VX_CHAINCUT_DIR");
  if (!dir) GTEST_SKIP() << "only the crash test runs it";
  const std::string d(dir);
  Stop();
  ASSERT_EQ(Start(d + "/source.img:" + d + "/target.img"), 0u);
  ASSERT_EQ(Backup(kFat, d + "/inc2.qbf", BACKUP_INCREMENTAL, kNoSplit, Listed(d + "/inc1.qbf")),
            0u);
}

// The second increment cut after writes, as a power cut leaves it: the
// full archive and the first increment stay byte for byte what they were,
// and the same backup asked again makes an increment that restores the
// last state exactly.
class ChainCut : public BackupRestoreE2e {
 protected:
  void CutAndRerun(bool every);
};

void ChainCut::CutAndRerun(bool every) {
  char exe[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  const std::string full = work_.file("full.qbf"), inc1 = work_.file("inc1.qbf"),
                    inc2 = work_.file("inc2.qbf");
  const std::string state1 = work_.file("state1"), state2 = work_.file("state2");
  ASSERT_EQ(Backup(kFat, full), 0u);
  Stop();
  ASSERT_EQ(ChangeFat(source_, files_ + "/tree", state1, {{"r1.bin", 1u << 20}}), "");
  StartBoth();
  ASSERT_EQ(Backup(kFat, inc1, BACKUP_INCREMENTAL, kNoSplit, Listed(full)), 0u);
  Stop();
  ASSERT_EQ(ChangeFat(source_, state1, state2, {{"r2.bin", 1u << 20}}), "");
  const std::string fullSum = Digest(full), inc1Sum = Digest(inc1);
  const auto child = [&](const std::string& mode, uint64_t at) {
    const std::string command =
        "VX_CHAINCUT_DIR=" + Q(work_.path()) + " LD_PRELOAD=" + Q(vxtest::CrashShimPath()) +
        " VX_CRASH_FILE=" + Q(inc2) + " VX_CRASH_BY_NAME=1 VX_CRASH_MODE=" + mode +
        " VX_CRASH_AT=" + std::to_string(at) + " VX_CRASH_REPORT=" + Q(work_.file("writes")) + " " +
        Q(exe) + " --gtest_filter=BackupRestoreE2e.ChildRunOfTheChainCut >/dev/null 2>&1";
    return std::system(command.c_str());
  };
  ASSERT_EQ(child("count", 0), 0);
  const uint64_t total = std::stoull("0" + Sh("cat " + Q(work_.file("writes"))));
  ASSERT_GT(total, 0u);
  for (const int64_t cut : vxtest::CutPoints(total, every)) {
    SCOPED_TRACE("cut after " + std::to_string(cut + 1) + " of " + std::to_string(total));
    Sh("rm -f " + Q(inc2));
    const int status = child("kill", static_cast<uint64_t>(cut) + 1);
    EXPECT_TRUE(WIFSIGNALED(status) || WEXITSTATUS(status) == 137) << status;
    EXPECT_EQ(Digest(full), fullSum);
    EXPECT_EQ(Digest(inc1), inc1Sum);
    // Asked again, as a user would after the cut.
    EXPECT_EQ(child("count", 0), 0);
    EXPECT_EQ(Digest(full), fullSum);
    EXPECT_EQ(Digest(inc1), inc1Sum);
  }
  StartBoth();
  EXPECT_EQ(Restore(inc2, kFat), 0u);
  Stop();
  ExpectFatState(target_, state2, work_.file("out"));
}

TEST_F(ChainCut, ACutAtSampledWritesOfAnIncrementOfAnIncrementLeavesItsChainAlone) {
  VX_NEED_CRASH_SHIM();
  CutAndRerun(false);
}

TEST_F(ChainCut, ACutAtEveryWriteOfAnIncrementOfAnIncrementLeavesItsChainAlone) {
  VX_NEED_CRASH_SHIM();
  CutAndRerun(true);
}

// ---- 297 -----------------------------------------------------------------------

TEST_F(BackupRestoreE2e, ThePredictionFollowsItsFormulas) {
  const uint64_t source = PartAt(Disk(0), kNtfs);
  CPartition* part = CPartition::FromObject(ObjectFromHandle(source));
  ASSERT_NE(part, nullptr);
  const uint64_t used = part->GetUsedSize();
  // At least the 3 MiB file; well under the volume.
  EXPECT_GE(used * 512, uint64_t{3} << 20);
  EXPECT_LT(used, kNtfsSectors / 2);
  auto predict = [&](uint8_t type, uint32_t level) {
    std::vector<uint8_t> b = BackupBlock(work_.file("p.qbf"), source);
    auto* info = reinterpret_cast<_BACKUP_INFO*>(b.data());
    info->predictType = type;
    info->compression = level;
    EXPECT_EQ(Act(0, kPredict, b), 0u) << int{type};
    return uint64_t{reinterpret_cast<_BACKUP_INFO*>(b.data())->archiveSize};
  };
  constexpr uint64_t k2MiB = 2097152;
  EXPECT_EQ(predict(PREDICT_USED_SIZE, 5), used * 512 + k2MiB);
  // Type 2 at level 5 keeps 0.64 of the data, per thousand sectors and
  // for the rest; level 0 keeps it all.
  const uint64_t estimate = used / 1000 * 640 + used % 1000 * 64 / 100;
  EXPECT_EQ(predict(PREDICT_FIXED_RATIO, 5), estimate * 512 + k2MiB);
  EXPECT_EQ(predict(PREDICT_FIXED_RATIO, 0), used * 512 + k2MiB);

  // The trial against the real archive at the same level. Every sampled
  // run counts as 2 MiB read however few of its clusters are used, so on
  // a volume this empty the trial reads low: within a factor of two.
  const uint64_t trial = predict(PREDICT_SAMPLED_TRIAL, 5);
  const std::string path = work_.file("real.qbf");
  std::vector<uint8_t> b = BackupBlock(path, source);
  reinterpret_cast<_BACKUP_INFO*>(b.data())->compression = 5;
  CBaseObj::m_writeEnable = 1;
  ASSERT_EQ(Act(0, kBackup, b), 0u);
  CBaseObj::m_writeEnable = 0;
  const uint64_t real = FileSize(path);
  ASSERT_GT(real, 0u);
  EXPECT_LT(trial, real * 2) << trial << " for " << real;
  EXPECT_GT(trial, real / 2) << trial << " for " << real;
}

// ---- Split archives ------------------------------------------------------------

// 20 MiB of random sectors in parts of 8 MiB: three parts, the last the
// smaller, and the whole restores.
TEST_F(BackupRestoreE2e, SplitArchivesComeInPartsOfTheAskedSize) {
  const std::string path = work_.file("split.qbf");
  ASSERT_EQ(Backup(kRaw, path, BACKUP_AUTO_NAMES, 8), 0u);
  std::vector<std::pair<std::string, uint64_t>> parts;
  for (const auto& e : std::filesystem::directory_iterator(work_.path())) {
    const std::string name = e.path().filename().string();
    if (name.rfind("split", 0) == 0 && name != "split.qfm") parts.emplace_back(name, e.file_size());
  }
  std::sort(parts.begin(), parts.end());
  ASSERT_GE(parts.size(), 3u);
  uint64_t total = 0;
  for (const auto& [name, size] : parts) total += size;
  EXPECT_GE(total, kRawSectors * 512);
  // Every part but the last one written is 8 MiB.
  size_t whole = 0, smaller = 0;
  for (const auto& [name, size] : parts) {
    if (size == uint64_t{8} << 20) ++whole;
    if (size < uint64_t{8} << 20) ++smaller;
    EXPECT_LE(size, uint64_t{8} << 20) << name;
  }
  EXPECT_EQ(whole, parts.size() - 1);
  EXPECT_EQ(smaller, 1u);
  EXPECT_EQ(Restore(path, kRaw), 0u);
  Stop();
  ExpectSameRawWindows();
}

// A host that names no new place for the next part: the first time it is
// asked it makes the place unusable (a folder where the part would go) and
// answers 1; every time after it answers 1 without a change. The backup
// ends with its own error after a few such answers; the host gives up (0)
// only far past any sane bound, so that a loop shows as a count.
struct UnchangedPlaceHost {
  static inline uint32_t asks = 0;
  static constexpr uint32_t kGiveUp = 200;
  static int32_t Answer(uint32_t code, void* data) {
    if (code != CRITANS_NEXT_PART_PLACE) return 1;
    if (asks++ == 0)
      std::filesystem::create_directories((*static_cast<_PATH_PARAMS**>(data))->path);
    return asks > kGiveUp ? 0 : 1;
  }
};

TEST_F(BackupRestoreE2e, ASplitBackupEndsWhenTheHostGivesAnUnusablePlaceAgain) {
  UnchangedPlaceHost::asks = 0;
  const CRITANS_PROC saved = CritAns;
  CritAns = UnchangedPlaceHost::Answer;
  const uint32_t rc = Backup(kRaw, work_.file("asked.qbf"), 0, 8);
  CritAns = saved;
  EXPECT_EQ(rc, uint32_t{JRV_E_NEXT_PART_PLACE_UNCHANGED});
  EXPECT_GE(UnchangedPlaceHost::asks, 2u);
  EXPECT_LE(UnchangedPlaceHost::asks, 5u);
  EXPECT_NE(std::string(getErrorDescription(JRV_E_NEXT_PART_PLACE_UNCHANGED)).find("same place"),
            std::string::npos);
}

// ---- 273 -----------------------------------------------------------------------

TEST_F(BackupRestoreE2e, TheCheckOfARestoreLeavesTheTargetAlone) {
  const std::string path = work_.file("check.qbf");
  ASSERT_EQ(Backup(kFat, path), 0u);
  const std::string before = Digest(target_);
  std::vector<uint8_t> b = RestoreBlock(Listed(path), PartAt(Disk(1), kFat));
  EXPECT_EQ(Act(0, kCheckRestore, b), 0u);
  Stop();
  EXPECT_EQ(Digest(target_), before);
}

// ---- A recorded step -----------------------------------------------------------

// While a step is recorded nothing is written: the archive appears when
// the step is applied, and the restore's step writes the target only then.
TEST_F(BackupRestoreE2e, AStepRecordsBackupAndRestoreAndItsApplyPerformsThem) {
  const std::string path = work_.file("step.qbf");
  uint64_t step = OpenStep();
  ASSERT_NE(step, 0u);
  std::vector<uint8_t> backup = BackupBlock(path, PartAt(Disk(0, step), kFat, step));
  ASSERT_EQ(Act(step, kBackup, backup), 0u);
  EXPECT_FALSE(std::filesystem::exists(path));
  ASSERT_EQ(stubAct(step, kApply, nullptr, 0), 0u);
  ASSERT_TRUE(std::filesystem::exists(path));

  const std::string before = Digest(target_);
  const uint64_t archive = Listed(path);
  step = OpenStep();
  ASSERT_NE(step, 0u);
  std::vector<uint8_t> restore = RestoreBlock(archive, PartAt(Disk(1, step), kFat, step));
  ASSERT_EQ(Act(step, kRestore, restore), 0u);
  EXPECT_EQ(Digest(target_), before);
  ASSERT_EQ(stubAct(step, kApply, nullptr, 0), 0u);
  Stop();
  EXPECT_NE(Digest(target_), before);
  ExpectFat(Window(target_, kFat, kFatSectors, "step.vol"), "sout");
  ExpectSgdiskClean(target_);
}

}  // namespace
}  // namespace backuprestore_e2e_test
