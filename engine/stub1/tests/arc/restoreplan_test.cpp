// SPDX-License-Identifier: GPL-2.0-or-later
// The restore planning through the restore action (272) and its check
// (273): a partition archive restored in place, re-created over its
// target, put back as is over what stands in its range, placed inside or
// outside the extended partition, and fitted into a smaller free block.
// Each case is judged by the partition table sfdisk reads before and
// after, and the restored volume by its own checker (ntfsfix, fsck.fat).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/actblocks_backup.h"
#include "engine/api/actcodes.h"
#include "engine/api/questioncodes.h"
#include "engine/base/handles.h"
#include "engine/stub1/arc/archive.h"
#include "engine/stub1/manager/restoreplan.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/blockfield.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/tests/arc/arclookup_blocks.h"
#include "engine/stub1/tests/arc/hostscript.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "testsupport/command.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace restoreplan_test {
namespace {

using blockfield::Put;
using vxscan::Sh;

constexpr uint32_t kRestore = Code(ActCode::restore), kCheckRestore = Code(ActCode::checkRestore),
                   kBackup = Code(ActCode::backup), kLookUp = Code(ActCode::getArchiveHandle);
constexpr uint32_t kNoSplit = 0xFFFFFFFFu;

// The source disk (MBR, 160 MiB): an active NTFS primary partition, then
// the extended partition with a FAT16 logical partition and a raw one.
constexpr uint64_t kDiskSectors = 327680;
constexpr uint64_t kNtfs = 2048, kNtfsSectors = 65536;
constexpr uint64_t kExt = 67584, kExtSectors = 194560;
constexpr uint64_t kFat = 69632, kFatSectors = 65536;
constexpr uint64_t kRaw = 137216, kRawSectors = 65536;
constexpr const char* kLabelId = "0x5eed1234";

std::string Q(const std::string& s) { return vxtest::ShellQuote(s); }

std::string Row(uint64_t start, uint64_t size, const char* rest) {
  return "start=" + std::to_string(start) + ", size=" + std::to_string(size) + ", " + rest + "\\n";
}

std::string SourceLayout() {
  return Row(kNtfs, kNtfsSectors, "type=7, bootable") + Row(kExt, kExtSectors, "type=f") +
         Row(kFat, kFatSectors, "type=6") + Row(kRaw, kRawSectors, "type=83");
}

// Writes a partition table (sfdisk script rows) onto the image.
std::string WriteTable(const std::string& image, const std::string& rows,
                       const char* labelId = kLabelId) {
  int st = 0;
  const std::string out = Sh("printf 'label: dos\\nlabel-id: " + std::string(labelId) + "\\n" +
                                 rows + "' | sfdisk -q --no-reread --no-tell-kernel " + Q(image),
                             &st);
  return st ? "sfdisk: " + out : "";
}

std::string MakeSourceDisk(const std::string& image, const std::string& dir) {
  int st = 0;
  Sh("rm -f " + Q(image) + " && truncate -s " + std::to_string(kDiskSectors * 512) + " " +
     Q(image));
  if (std::string e = WriteTable(image, SourceLayout()); !e.empty()) return e;
  std::string out = Sh("mkdir -p " + Q(dir + "/files") + " && cd " + Q(dir + "/files") +
                           " && head -c 3145728 /dev/urandom > big.bin && echo kept > keep.txt",
                       &st);
  if (st) return "files: " + out;
  const std::string ntfs = dir + "/ntfs.img";
  out = Sh("truncate -s " + std::to_string(kNtfsSectors * 512) + " " + Q(ntfs) +
               " && (mkntfs -F -Q -q -s 512 -c 4096 -L SRC -p " + std::to_string(kNtfs) +
               " -H 255 -S 63 " + Q(ntfs) + ") >/dev/null 2>&1 && cd " + Q(dir + "/files") +
               " && ntfscp -q " + Q(ntfs) + " big.bin /big.bin && ntfscp -q " + Q(ntfs) +
               " keep.txt /keep.txt && dd if=" + Q(ntfs) + " of=" + Q(image) +
               " bs=1M oflag=seek_bytes seek=" + std::to_string(kNtfs * 512) +
               " conv=notrunc status=none && rm " + Q(ntfs),
           &st);
  if (st) return "ntfs: " + out;
  const std::string fat = Q(image + "@@" + std::to_string(kFat * 512));
  out = Sh("(mkfs.fat -F 16 -s 4 -n SRCFAT --offset " + std::to_string(kFat) + " -h " +
               std::to_string(kFat) + " " + Q(image) + " " + std::to_string(kFatSectors / 2) +
               ") >/dev/null 2>&1 && cd " + Q(dir + "/files") + " && mcopy -i " + fat +
               " big.bin keep.txt ::/",
           &st);
  if (st) return "fat: " + out;
  out = Sh("head -c " + std::to_string(kRawSectors * 512) + " /dev/urandom | dd of=" + Q(image) +
               " bs=1M oflag=seek_bytes seek=" + std::to_string(kRaw * 512) +
               " conv=notrunc status=none",
           &st);
  return st ? "raw: " + out : "";
}

std::vector<uint8_t> BackupBlock(const std::string& path, uint64_t source) {
  std::vector<uint8_t> b(sizeof(_BACKUP_INFO) + path.size() + 1, 0);
  auto* info = reinterpret_cast<_BACKUP_INFO*>(b.data());
  info->length = static_cast<uint32_t>(b.size());
  info->sourceHandle = source;
  info->splitSize = kNoSplit;
  std::memcpy(b.data() + sizeof(_BACKUP_INFO), path.c_str(), path.size() + 1);
  return b;
}

std::vector<uint8_t> RestoreBlock(uint64_t archive, uint64_t target, uint32_t flags,
                                  uint64_t size = 0) {
  std::vector<uint8_t> b(sizeof(_RESTORE_INFO) + 1, 0);
  Put<uint32_t>(b.data(), 0, static_cast<uint32_t>(b.size()));
  Put<uint64_t>(b.data(), offsetof(_RESTORE_INFO, archiveHandle), archive);
  Put<uint64_t>(b.data(), offsetof(_RESTORE_INFO, targetHandle), target);
  Put<uint32_t>(b.data(), offsetof(_RESTORE_INFO, flags), flags);
  Put<uint64_t>(b.data(), offsetof(_RESTORE_INFO, size), size);
  return b;
}

uint64_t RestoredIn(const std::vector<uint8_t>& b) {
  return blockfield::Get<uint64_t>(b.data(), offsetof(_RESTORE_INFO, restoredHandle));
}

uint32_t Act(uint64_t man, uint32_t code, std::vector<uint8_t>& block) {
  return stubAct(man, code, block.data(), static_cast<uint32_t>(block.size()));
}

// The partition table as sfdisk reads it: "start,size,type[,*]" a
// partition, ";" between them.
std::string Table(const std::string& image) {
  return vxscan::Trim(
      Sh("sfdisk -d " + Q(image) +
         " | sed -n 's/.*start= *\\([0-9]*\\), size= *\\([0-9]*\\), type=\\([0-9a-f]*\\)\\(, "
         "bootable\\)\\{0,1\\}.*/\\1,\\2,\\3\\4/p' | sed 's/, bootable/,*/' | paste -sd ';'"));
}

std::string Digest(const std::string& path) { return vxscan::Trim(Sh("sha256sum < " + Q(path))); }

enum class Arc { ntfs, fat };
enum class Volume { none, ntfs, fat };

// One case: the target disk's table (the source's data stays under it),
// the archive, the restore's flags and target, and what follows.
struct Case {
  const char* name;
  std::string rows;  // "" keeps the source's table
  Arc arc;
  uint32_t flags;
  uint64_t targetSector;  // the object holding it; 0: none
  uint32_t rc;
  std::string after;  // the table after; "" unchanged
  Volume check;       // the restored volume's checker
  uint64_t checkStart, checkSectors;
  uint64_t requestedSize = 0;  // sectors; 0: none asked
};

class RestorePlanTest : public vxstub::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("mkntfs", "ntfscp", "ntfsfix", "ntfscat", "mcopy", "mtype", "fsck.fat", "cmp",
                  "sha256sum", "sfdisk", "paste");
    static std::unique_ptr<vxtest::TempDir> cache;
    static std::string made;
    if (!cache) {
      cache = std::make_unique<vxtest::TempDir>();
      made = MakeSourceDisk(cache->file("source.img"), cache->path());
    }
    ASSERT_EQ(made, "");
    cache_ = cache->path();
    source_ = work_.file("source.img");
    target_ = work_.file("target.img");
    Sh("cp --sparse=always " + Q(cache->file("source.img")) + " " + Q(source_) +
       " && cp --sparse=always " + Q(cache->file("source.img")) + " " + Q(target_));
    ::setenv("XDG_STATE_HOME", work_.file("state").c_str(), 1);
  }
  void TearDown() override {
    CBaseObj::m_writeEnable = 0;
    EngineTest::TearDown();
  }

  // The archives of the source's NTFS and FAT volumes, made once by the
  // partition backup (274) and kept for every case.
  std::string ArchivePath(Arc arc) {
    static bool made = false;
    const std::string ntfs = cache_ + "/ntfs.qbf", fat = cache_ + "/fat.qbf";
    if (!made) {
      CBaseObj::m_writeEnable = 1;
      std::vector<uint8_t> b = BackupBlock(ntfs, PartAt(Disk(0), kNtfs));
      EXPECT_EQ(Act(0, kBackup, b), 0u);
      b = BackupBlock(fat, PartAt(Disk(0), kFat));
      EXPECT_EQ(Act(0, kBackup, b), 0u);
      CBaseObj::m_writeEnable = 0;
      made = true;
    }
    return arc == Arc::ntfs ? ntfs : fat;
  }
  uint64_t Listed(const std::string& path) {
    std::vector<uint8_t> look = vxarclist::LookUp("", path);
    EXPECT_EQ(Act(0, kLookUp, look), 0u) << path;
    return vxarclist::HandleIn(look);
  }
  // The engine over the source and the target with the given table.
  void StartWith(const std::string& rows, const char* labelId = kLabelId) {
    if (!rows.empty()) {
      ASSERT_EQ(WriteTable(target_, rows, labelId), "");
    }
    ASSERT_EQ(Start(source_ + ":" + target_), 0u);
  }
  void Stop() {
    CBaseObj::m_writeEnable = 0;
    ASSERT_EQ(stubDone(), 0u);
  }
  uint32_t RestoreNow(std::vector<uint8_t>& b) {
    CBaseObj::m_writeEnable = 1;
    const uint32_t rc = Act(0, kRestore, b);
    CBaseObj::m_writeEnable = 0;
    return rc;
  }

  std::string Window(uint64_t start, uint64_t sectors, const std::string& name) {
    std::string out = work_.file(name);
    Sh("dd if=" + Q(target_) + " of=" + Q(out) + " bs=1M iflag=skip_bytes,count_bytes skip=" +
       std::to_string(start * 512) + " count=" + std::to_string(sectors * 512) + " status=none");
    return out;
  }
  void ExpectVolume(Volume kind, uint64_t start, uint64_t sectors) {
    if (kind == Volume::none) return;
    const std::string volume = Window(start, sectors, "restored.vol");
    int st = 0;
    std::string out;
    if (kind == Volume::ntfs) {
      out = Sh("ntfsfix -n " + Q(volume), &st);
      EXPECT_EQ(st, 0) << out;
      out = Sh("ntfscat " + Q(volume) + " /big.bin | cmp - " + Q(cache_ + "/files/big.bin"), &st);
    } else {
      out = Sh("fsck.fat -n " + Q(volume), &st);
      EXPECT_EQ(st, 0) << out;
      out =
          Sh("mtype -i " + Q(volume) + " ::/BIG.BIN | cmp - " + Q(cache_ + "/files/big.bin"), &st);
    }
    EXPECT_EQ(st, 0) << out;
  }

  std::string cache_, source_, target_;
};

// The cases the planning's ways are known by.
std::vector<Case> Cases() {
  const std::string p1 = Row(kNtfs, kNtfsSectors, "type=7, bootable");
  const std::string ext = Row(kExt, kExtSectors, "type=f");
  const std::string fat = Row(kFat, kFatSectors, "type=6");
  const std::string raw = Row(kRaw, kRawSectors, "type=83");
  const std::string source = "2048,65536,7,*;67584,194560,f;69632,65536,6;137216,65536,83";
  return {
      // Exactly the archived size, no start asked: restored where it stands.
      {"InPlace", "", Arc::ntfs, 0, kNtfs, 0, "", Volume::ntfs, kNtfs, kNtfsSectors},
      // Never in place: deleted and made again at the block's start,
      // hidden and active as it was.
      {"ReCreatedKeepsHiddenAndActive",
       Row(kNtfs, kNtfsSectors, "type=17, bootable") + ext + fat + raw, Arc::ntfs,
       RESTORE_NEVER_IN_PLACE, kNtfs, 0,
       "2048,65536,17,*;67584,194560,f;69632,65536,6;137216,65536,83", Volume::ntfs, kNtfs,
       kNtfsSectors},
      // As is over two logical partitions: both go, and the extended
      // partition left empty; the primary comes back at its start.
      {"AsIsOverTwoPartitions",
       Row(2048, 65536, "type=f") + Row(4096, 30720, "type=83") + Row(36864, 30720, "type=83"),
       Arc::ntfs, RESTORE_AS_IS, 4096, 0, "2048,65536,7,*", Volume::ntfs, kNtfs, kNtfsSectors},
      // As is of a logical partition into primary space beside the
      // extended partition: the extended partition grows down to take it
      // (its boot record right in front), and is then drawn in around its
      // logical partitions.
      {"AsIsLogicalGrowsExtended", p1 + Row(135168, 126976, "type=f") + raw, Arc::fat,
       RESTORE_AS_IS, kFat, 0, "2048,65536,7,*;69631,135169,f;69632,65536,6;137216,65536,83",
       Volume::fat, kFat, kFatSectors},
      // ... not past a partition between the space and the extended one.
      {"AsIsLogicalBlockedByPrimary",
       p1 + Row(135168, 2048, "type=83") + Row(137216, 124928, "type=f") +
           Row(139264, 65536, "type=83"),
       Arc::fat, RESTORE_AS_IS, kFat, JRV_E_BAD_PARTITION_ID, "", Volume::none, 0, 0},
      // As is of a primary partition onto the extended partition's first
      // space: the extended partition gives up its start, up to the
      // cylinder after the archived end.
      {"AsIsPrimaryOutOfExtendedStart", Row(2048, 260096, "type=f") + raw, Arc::ntfs, RESTORE_AS_IS,
       4096, 0, "69632,192512,f;2048,65536,7,*;137216,65536,83", Volume::ntfs, kNtfs, kNtfsSectors},
      // Copied file by file into a free block with a size asked for
      // beyond the archived volume's: the partition is made that size, and
      // the volume formatted on it holds the files.
      {"FileByFileTakesTheRequestedSize", Row(kExt, 67584, "type=f") + fat, Arc::ntfs,
       RESTORE_RESIZE, 135168, 0, "67584,67584,f;135168,98304,7,*;69632,65536,6", Volume::ntfs,
       135168, 98304, 98304},
      // ... but not from the middle of it.
      {"AsIsPrimaryInMiddleOfExtended",
       Row(512, 261632, "type=f") + Row(1024, 512, "type=83") + raw, Arc::ntfs, RESTORE_AS_IS, 4096,
       JRV_E_BAD_PARTITION_ID, "", Volume::none, 0, 0},
  };
}

class RestorePlanCases : public RestorePlanTest, public ::testing::WithParamInterface<Case> {};

TEST_P(RestorePlanCases, TableAndVolumeAfterTheRestore) {
  const Case& c = GetParam();
  StartWith(c.rows);
  if (HasFatalFailure()) return;
  const std::string path = ArchivePath(c.arc);
  const std::string before = Table(target_);
  const std::string digest = Digest(target_);
  const uint64_t archive = Listed(path);
  const uint64_t target = c.targetSector ? BlockAt(Disk(1), c.targetSector) : 0;
  std::vector<uint8_t> b = RestoreBlock(archive, target, c.flags, c.requestedSize);
  const uint32_t rc = RestoreNow(b);
  EXPECT_EQ(rc, c.rc) << std::hex << rc;
  const uint64_t restored = RestoredIn(b);
  Stop();
  if (c.after.empty()) {
    EXPECT_EQ(Table(target_), before);
  } else {
    EXPECT_EQ(Table(target_), c.after) << "before: " << before;
  }
  if (c.rc != 0) {
    EXPECT_EQ(Digest(target_), digest) << "a refused restore changed the disk";
    return;
  }
  // In place the target itself is the restored partition; re-created it
  // is a new one.
  if (c.flags == 0 && c.rows.empty()) {
    EXPECT_EQ(restored, target);
  }
  if (c.flags & RESTORE_NEVER_IN_PLACE) {
    EXPECT_NE(restored, target);
  }
  EXPECT_NE(restored, 0u);
  ExpectVolume(c.check, c.checkStart, c.checkSectors);
}

INSTANTIATE_TEST_SUITE_P(Ways, RestorePlanCases, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

// ---- Questions of the restore as is -------------------------------------------

// The target disk carries another signature: the archived disk is not
// there. A check (strict) refuses without a question; a recorded step
// asks 279 and goes on with the caller's target when the user says so.
TEST_F(RestorePlanTest, AMissingDiskIsAnErrorInACheckAndAQuestionInAStep) {
  StartWith("");
  if (HasFatalFailure()) return;
  const std::string path = ArchivePath(Arc::ntfs);
  Stop();
  // The target alone, under another signature.
  ASSERT_EQ(WriteTable(target_, SourceLayout(), "0x0badd15c"), "");
  ASSERT_EQ(Start(target_), 0u);
  const std::string digest = Digest(target_);
  const uint64_t archive = Listed(path);
  {
    vxhost::HostScript host({vxhost::Reply(1)});
    std::vector<uint8_t> b = RestoreBlock(archive, PartAt(Disk(0), kNtfs), RESTORE_AS_IS);
    EXPECT_EQ(Act(0, kCheckRestore, b), JRV_E_ARCHIVED_DISK_MISSING);
    EXPECT_TRUE(host.host().asked.empty());
  }
  for (const int32_t answer : {0, 1}) {
    vxhost::HostScript host({vxhost::Reply(answer)});
    const uint64_t step = OpenStep();
    ASSERT_NE(step, 0u);
    std::vector<uint8_t> b =
        RestoreBlock(archive, PartAt(Disk(0, step), kNtfs, step), RESTORE_AS_IS);
    EXPECT_EQ(Act(step, kRestore, b), answer ? 0u : JRV_E_ARCHIVED_DISK_MISSING) << answer;
    EXPECT_EQ(host.host().Codes(), std::vector<uint32_t>{CRITANS_ASIS_DISK_DIFFERS});
  }
  Stop();
  EXPECT_EQ(Digest(target_), digest);
}

// ---- What the planning must not change ---------------------------------------

// A step recorded with writing off re-creates the partition in its own
// model only: the disk stays as it was.
TEST_F(RestorePlanTest, ARecordedReCreationLeavesTheDiskAlone) {
  StartWith("");
  if (HasFatalFailure()) return;
  const std::string path = ArchivePath(Arc::ntfs);
  const std::string digest = Digest(target_);
  const uint64_t archive = Listed(path);
  const uint64_t step = OpenStep();
  ASSERT_NE(step, 0u);
  const uint64_t target = PartAt(Disk(1, step), kNtfs, step);
  std::vector<uint8_t> b = RestoreBlock(archive, target, RESTORE_NEVER_IN_PLACE);
  EXPECT_EQ(Act(step, kRestore, b), 0u);
  EXPECT_NE(RestoredIn(b), target);
  Stop();
  EXPECT_EQ(Digest(target_), digest);
}

// An archive that cannot be read any more: the partition it was to
// replace is not deleted.
TEST_F(RestorePlanTest, AnUnreadableArchiveDeletesNothing) {
  StartWith("");
  if (HasFatalFailure()) return;
  const std::string copy = work_.file("broken.qbf");
  Sh("cp " + Q(ArchivePath(Arc::ntfs)) + " " + Q(copy));
  const uint64_t archive = Listed(copy);
  Sh("truncate -s 4096 " + Q(copy));
  const std::string digest = Digest(target_);
  std::vector<uint8_t> b = RestoreBlock(archive, PartAt(Disk(1), kNtfs), RESTORE_NEVER_IN_PLACE);
  EXPECT_NE(RestoreNow(b), 0u);
  Stop();
  EXPECT_EQ(Digest(target_), digest);
}

// A restore as is whose range covers the partition holding the archive
// file is refused before anything in the range goes: the partition in
// front of the holder stays too.
TEST_F(RestorePlanTest, AnArchivedRangeOverTheArchivesOwnPartitionDeletesNothing) {
  StartWith(Row(2048, 65536, "type=f") + Row(4096, 30720, "type=83") +
            Row(36864, 30720, "type=83"));
  if (HasFatalFailure()) return;
  CArchive* archive = CArchive::FromHandle(Listed(ArchivePath(Arc::ntfs)));
  ASSERT_NE(archive, nullptr);
  auto* disk = static_cast<CDisk*>(ObjectFromHandle(Disk(1)));
  ASSERT_NE(disk, nullptr);
  _RESTORE_INFO stored{};
  stored.flags = RESTORE_AS_IS;
  stored.start = kNtfs;
  stored.size = kNtfsSectors;
  PartRestorePlan plan;
  plan.archive = archive;
  plan.stored = &stored;
  plan.haveStored = true;
  plan.asIs = true;
  plan.disk = disk;
  plan.target = disk->GetPartByStart(4096);
  plan.holder = disk->GetPartByStart(36864);
  ASSERT_NE(plan.target, nullptr);
  ASSERT_NE(plan.holder, nullptr);
  ASSERT_EQ(archive->GetInfo(&plan.record, 1), JRV_OK);
  restoreplan::SetValues(plan);
  EXPECT_EQ(restoreplan::IntoBasicDisk(plan, JRV_OK), JRV_E_RESTORE_TO_ITSELF);
  EXPECT_NE(disk->GetPartByStart(4096), nullptr);
  EXPECT_NE(disk->GetPartByStart(36864), nullptr);
  EXPECT_EQ(plan.made, nullptr);
  Stop();
}

// ---- Through the file-system library -----------------------------------------

// A free block smaller than the archived volume. Not below the file
// system's least size, with the archive on a local file: the library is
// chosen, and the partition runs from the block's corrected start to its
// end. (What the library then writes is the partition restore's.) Below
// it: no partition is made that could not take the volume.
TEST_F(RestorePlanTest, ASmallerFreeBlockIsFilledThroughTheLibraryOrRefused) {
  StartWith(Row(51200, 16384, "type=83") + Row(kExt, kExtSectors, "type=f") +
            Row(kFat, kFatSectors, "type=6") + Row(kRaw, kRawSectors, "type=83"));
  if (HasFatalFailure()) return;
  CArchive* archive = CArchive::FromHandle(Listed(ArchivePath(Arc::ntfs)));
  ASSERT_NE(archive, nullptr);
  for (const uint64_t least : {kNtfsSectors, uint64_t{24576}}) {
    _RESTORE_INFO none{};
    PartRestorePlan plan;
    plan.archive = archive;
    plan.stored = &none;
    plan.disk = static_cast<CDisk*>(ObjectFromHandle(Disk(1)));
    plan.target = CPartition::FromObject(ObjectFromHandle(BlockAt(Disk(1), kNtfs)));
    ASSERT_NE(plan.target, nullptr);
    ASSERT_TRUE(plan.target->IsFreeSpace());
    const uint64_t blockSize = plan.target->GetVolumeSize();
    ASSERT_EQ(archive->GetInfo(&plan.record, 1), JRV_OK);
    plan.record.source.part.minSize = least;
    restoreplan::SetValues(plan);
    const JRV_STATUS rc = restoreplan::IntoBasicDisk(plan, JRV_OK);
    EXPECT_EQ(uint64_t{none.size}, blockSize);
    if (least == kNtfsSectors) {
      EXPECT_EQ(rc, JRV_E_NO_FREE_SPACE);
      EXPECT_EQ(plan.made, nullptr);
      continue;
    }
    EXPECT_TRUE(plan.useLibrary);
    ASSERT_NE(plan.made, nullptr) << std::hex << rc;
    EXPECT_EQ(plan.made->GetStart(), kNtfs);
    EXPECT_EQ(plan.made->GetEnd(), 51199u);
    EXPECT_EQ(plan.made->GetSize(), plan.needed);
  }
  Stop();
}

// ---- The partition type ------------------------------------------------------

// An archived LDM type (0x42) becomes a plain one on an MBR disk and
// stays on a plain GPT disk; the planning's values otherwise come from
// the archive as it stands.
TEST_F(RestorePlanTest, AnArchivedLdmTypeIsMadePlainOnAnMbrDiskOnly) {
  const std::string gpt = work_.file("gpt.img");
  ASSERT_EQ(Sh("truncate -s 64M " + Q(gpt) +
               " && printf 'label: gpt\\n' | sfdisk -q --no-reread --no-tell-kernel " + Q(gpt) +
               " >/dev/null && echo ok"),
            "ok\n");
  ASSERT_EQ(Start(source_ + ":" + target_ + ":" + gpt), 0u);
  CArchive* archive = CArchive::FromHandle(Listed(ArchivePath(Arc::ntfs)));
  ASSERT_NE(archive, nullptr);
  PartRestorePlan plan;
  plan.archive = archive;
  ASSERT_EQ(archive->GetInfo(&plan.record, 1), JRV_OK);
  struct Row {
    uint32_t disk;
    uint8_t archived, planned;
  };
  for (const Row& row : {Row{1, 0x07, 0x07}, Row{1, 0x42, 0x04}, Row{2, 0x42, 0x42}}) {
    plan.disk = static_cast<CDisk*>(ObjectFromHandle(Disk(row.disk)));
    ASSERT_NE(plan.disk, nullptr);
    plan.record.source.part.PartMbrType = row.archived;
    restoreplan::SetValues(plan);
    EXPECT_EQ(plan.type, row.planned) << row.disk << " " << int{row.archived};
    EXPECT_EQ(plan.needed, kNtfsSectors);
    EXPECT_LE(plan.minimal, plan.needed);
    EXPECT_TRUE(plan.rwBlocks);
  }
  Stop();
}

}  // namespace
}  // namespace restoreplan_test
