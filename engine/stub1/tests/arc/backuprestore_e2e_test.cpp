// SPDX-License-Identifier: GPL-2.0-or-later
// A partition backup and restore from end to end, as the host drives them:
// the backup action (274) archives an NTFS, a FAT32 and an unknown volume
// of one disk into files of a host folder, the restore action (272) puts
// each into the partition of equal size on a second disk, and the outside
// tools judge the result (ntfsfix, ntfsinfo, ntfscat, fsck.fat, mcopy,
// cmp, sgdisk). Also the increment, the size prediction (297), split
// parts, the restore check (273) and a step recorded and then applied.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/api/actblocks_arcquery.h"
#include "engine/api/actblocks_backup.h"
#include "engine/base/handles.h"
#include "engine/stub1/model/part/blockfield.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/tests/arc/arclookup_blocks.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "testsupport/command.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace backuprestore_e2e_test {
namespace {

using blockfield::Put;
using vxscan::Sh;

constexpr uint32_t kRestore = 272, kCheckRestore = 273, kBackup = 274, kLookUp = 278,
                   kPredict = 297, kApply = 262;

// Both disks (128 MiB, GPT) have the same partitions: NTFS, FAT32 and a
// volume no driver knows (random bytes), the source disk's filled, the
// target disk's empty.
constexpr uint64_t kNtfs = 2048, kNtfsSectors = 98304;
constexpr uint64_t kFat = 100352, kFatSectors = 81920;
constexpr uint64_t kRaw = 182272, kRawSectors = 40960;
constexpr uint32_t kNoSplit = 0xFFFFFFFFu;

std::string Q(const std::string& s) { return vxtest::ShellQuote(s); }

std::string PartitionTable() {
  const std::string basic = ", type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\\n";
  const std::string linuxData = ", type=0FC63DAF-8483-4772-8E79-3D69D8477DE4\\n";
  auto part = [](uint64_t start, uint64_t size, const std::string& type) {
    return "start=" + std::to_string(start) + ", size=" + std::to_string(size) + type;
  };
  return "label: gpt\\n" + part(kNtfs, kNtfsSectors, basic) + part(kFat, kFatSectors, basic) +
         part(kRaw, kRawSectors, linuxData);
}

std::string MakeEmptyDisk(const std::string& image) {
  int st = 0;
  const std::string out =
      Sh("rm -f " + Q(image) + " && truncate -s 128M " + Q(image) + " && printf '" +
             PartitionTable() + "' | sfdisk -q --no-reread --no-tell-kernel " + Q(image),
         &st);
  return st ? "sfdisk: " + out : "";
}

// The source disk and the files put on it (`dir`/files: the NTFS files,
// `dir`/tree: the FAT folder tree).
std::string MakeSourceDisk(const std::string& image, const std::string& dir) {
  if (std::string e = MakeEmptyDisk(image); !e.empty()) return e;
  int st = 0;
  std::string out = Sh(
      "mkdir -p " + Q(dir + "/files") + " " + Q(dir + "/tree/docs/deep") + " && cd " + Q(dir) +
          " && head -c 3145728 /dev/urandom > files/big.bin && head -c 5000 /dev/urandom >"
          " files/small.bin && echo kept > files/keep.txt && cp files/big.bin tree/ && echo one >"
          " tree/docs/one.txt && head -c 70000 /dev/urandom > tree/docs/deep/two.bin",
      &st);
  if (st) return "files: " + out;
  const std::string ntfs = dir + "/ntfs.img";
  out = Sh("truncate -s " + std::to_string(kNtfsSectors * 512) + " " + Q(ntfs) +
               " && (mkntfs -F -Q -q -s 512 -c 4096 -L SRC -p " + std::to_string(kNtfs) +
               " -H 255 -S 63 " + Q(ntfs) + ") >/dev/null 2>&1 && cd " + Q(dir + "/files") +
               " && for f in big.bin small.bin keep.txt; do ntfscp -q " + Q(ntfs) +
               " $f /$f || exit 1; done && dd if=" + Q(ntfs) + " of=" + Q(image) + " bs=512 seek=" +
               std::to_string(kNtfs) + " conv=notrunc status=none && rm " + Q(ntfs),
           &st);
  if (st) return "ntfs: " + out;
  const std::string fat = Q(image + "@@" + std::to_string(kFat * 512));
  out = Sh("(mkfs.fat -F 32 -s 1 -n SRCFAT --offset " + std::to_string(kFat) + " " + Q(image) +
               " " + std::to_string(kFatSectors / 2) + ") >/dev/null 2>&1 && mcopy -s -i " + fat +
               " " + Q(dir + "/tree") + "/* ::/",
           &st);
  if (st) return "fat: " + out;
  out = Sh("head -c " + std::to_string(kRawSectors * 512) + " /dev/urandom | dd of=" + Q(image) +
               " bs=512 seek=" + std::to_string(kRaw) + " conv=notrunc status=none",
           &st);
  return st ? "raw: " + out : "";
}

std::vector<uint8_t> BackupBlock(const std::string& path, uint64_t source, uint32_t flags = 0,
                                 uint32_t split = kNoSplit, uint64_t base = 0) {
  std::vector<uint8_t> b(sizeof(_BACKUP_INFO) + path.size() + 1, 0);
  auto* info = reinterpret_cast<_BACKUP_INFO*>(b.data());
  info->length = static_cast<uint32_t>(b.size());
  info->sourceHandle = source;
  info->flags = flags;
  info->splitSize = split;
  info->baseHandle = base;
  std::memcpy(b.data() + sizeof(_BACKUP_INFO), path.c_str(), path.size() + 1);
  return b;
}

std::vector<uint8_t> RestoreBlock(uint64_t archive, uint64_t target) {
  std::vector<uint8_t> b(sizeof(_RESTORE_INFO) + 1, 0);
  Put<uint32_t>(b.data(), 0, static_cast<uint32_t>(b.size()));
  Put<uint64_t>(b.data(), offsetof(_RESTORE_INFO, archiveHandle), archive);
  Put<uint64_t>(b.data(), offsetof(_RESTORE_INFO, targetHandle), target);
  return b;
}

uint32_t Act(uint64_t man, uint32_t code, std::vector<uint8_t>& block) {
  return stubAct(man, code, block.data(), static_cast<uint32_t>(block.size()));
}

uint64_t FileSize(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size;
}

class BackupRestoreE2e : public vxstub::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("mkntfs", "ntfscp", "ntfscat", "ntfsfix", "ntfsinfo", "mcopy", "fsck.fat", "cmp",
                  "sha256sum", "sgdisk");
    static std::unique_ptr<vxtest::TempDir> cache;
    static std::string made;
    if (!cache) {
      cache = std::make_unique<vxtest::TempDir>();
      made = MakeSourceDisk(cache->file("source.img"), cache->path());
      if (made.empty()) made = MakeEmptyDisk(cache->file("target.img"));
    }
    ASSERT_EQ(made, "");
    files_ = cache->path();
    source_ = work_.file("source.img");
    target_ = work_.file("target.img");
    Sh("cp --sparse=always " + Q(cache->file("source.img")) + " " + Q(source_) +
       " && cp --sparse=always " + Q(cache->file("target.img")) + " " + Q(target_));
    ::setenv("XDG_STATE_HOME", work_.file("state").c_str(), 1);
    StartBoth();
  }
  void TearDown() override {
    CBaseObj::m_writeEnable = 0;
    EngineTest::TearDown();
  }

  void StartBoth() { ASSERT_EQ(Start(source_ + ":" + target_), 0u); }
  void Stop() {
    CBaseObj::m_writeEnable = 0;
    ASSERT_EQ(stubDone(), 0u);
  }

  // 274 for the partition of the source disk at `start`, done at once.
  uint32_t Backup(uint64_t start, const std::string& path, uint32_t flags = 0,
                  uint32_t split = kNoSplit, uint64_t base = 0) {
    CBaseObj::m_writeEnable = 1;
    std::vector<uint8_t> b = BackupBlock(path, PartAt(Disk(0), start), flags, split, base);
    const uint32_t rc = Act(0, kBackup, b);
    CBaseObj::m_writeEnable = 0;
    return rc;
  }
  // The archive's handle as 278 lists it.
  uint64_t Listed(const std::string& path) {
    std::vector<uint8_t> look = vxarclist::LookUp("", path);
    EXPECT_EQ(Act(0, kLookUp, look), 0u) << path;
    return vxarclist::HandleIn(look);
  }
  // 272 of the archive onto the target disk's partition at `start`.
  uint32_t Restore(const std::string& path, uint64_t start) {
    const uint64_t archive = Listed(path);
    CBaseObj::m_writeEnable = 1;
    std::vector<uint8_t> b = RestoreBlock(archive, PartAt(Disk(1), start));
    const uint32_t rc = Act(0, kRestore, b);
    CBaseObj::m_writeEnable = 0;
    return rc;
  }

  std::string Window(const std::string& image, uint64_t start, uint64_t sectors,
                     const std::string& name) {
    std::string out = work_.file(name);
    Sh("dd if=" + Q(image) + " of=" + Q(out) + " bs=512 skip=" + std::to_string(start) +
       " count=" + std::to_string(sectors) + " status=none");
    return out;
  }
  static std::string Digest(const std::string& path) {
    return vxscan::Trim(Sh("sha256sum < " + Q(path)));
  }

  // The restored NTFS volume: clean for ntfsfix and ntfsinfo, its files
  // those of `files`.
  void ExpectNtfs(const std::string& volume, const std::string& files) {
    int st = 0;
    std::string out = Sh("ntfsfix -n " + Q(volume), &st);
    EXPECT_EQ(st, 0) << out;
    out = Sh("ntfsinfo -m " + Q(volume), &st);
    EXPECT_EQ(st, 0) << out;
    for (const char* f : {"big.bin", "small.bin", "keep.txt"}) {
      out = Sh("ntfscat " + Q(volume) + " /" + f + " | cmp - " + Q(files + "/" + f), &st);
      EXPECT_EQ(st, 0) << f << ": " << out;
    }
  }
  // The restored FAT volume: clean for fsck.fat, its tree the source's
  // (copied out into the folder `out`).
  void ExpectFat(const std::string& volume, const std::string& out) {
    const std::string to = work_.file(out);
    int st = 0;
    std::string said = Sh("fsck.fat -n " + Q(volume), &st);
    EXPECT_EQ(st, 0) << said;
    said = Sh("mkdir -p " + Q(to) + " && mcopy -s -n -i " + Q(volume) + " ::/* " + Q(to) +
                  " && diff -r " + Q(files_ + "/tree") + " " + Q(to),
              &st);
    EXPECT_EQ(st, 0) << said;
  }
  // The unknown volume's window on both disks, byte for byte.
  void ExpectSameRawWindows() {
    int st = 0;
    const std::string out = Sh("cmp " + Q(Window(source_, kRaw, kRawSectors, "raw.src")) + " " +
                                   Q(Window(target_, kRaw, kRawSectors, "raw.dst")),
                               &st);
    EXPECT_EQ(st, 0) << out;
  }
  void ExpectSgdiskClean(const std::string& image) {
    const std::string out = Sh("sgdisk -v " + Q(image));
    EXPECT_NE(out.find("No problems found"), std::string::npos) << out;
  }

  std::string files_, source_, target_;
};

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
             Q(vol) + " " + Q(changed + "/small.bin") + " /small.bin && dd if=" + Q(vol) + " of=" +
             Q(source_) + " bs=512 seek=" + std::to_string(kNtfs) + " conv=notrunc status=none",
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
