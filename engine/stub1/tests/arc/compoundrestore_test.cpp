// SPDX-License-Identifier: GPL-2.0-or-later
// The restore of a compound archive: every member goes back as is onto the
// disk it was taken from and the place its partition stood. And the
// restore of a partition from an archive lying on it, whose preparation
// the file-system library refuses: it must leave the disk and the
// engine's switches as they were, also when carried on from the legacy
// restart record. The members
// are real partition archives of the MBR fixture disk (backup action 274);
// the compound archive over them is one the test assembles, as a backup of
// several objects leaves it. Outside tools judge the disk: sfdisk reads
// the table back, ntfsfix, ntfscat, fsck.fat and mtype the volumes.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "compat/disks/disktesthooks.h"
#include "compat/omvl/services/omvl_errors.h"
#include "engine/api/actblocks_backup.h"
#include "engine/api/questioncodes.h"
#include "engine/api/restartquestion.h"
#include "engine/base/enginestate.h"
#include "engine/base/errmap.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/restart/restartlegacy.h"
#include "engine/stub1/services/engineswitches.h"
#include "engine/stub1/services/hostcallbacks.h"
#include "engine/stub1/tests/arc/arclookup_blocks.h"
#include "engine/stub1/tests/arc/diskarc_fixture.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "testsupport/cutpoints.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace compoundrestore_test {
namespace {

using namespace diskarc;
using vxscan::Sh;

constexpr uint32_t kBackup = 274, kLookUp = 278;

uint32_t Act(uint32_t code, std::vector<uint8_t>& block) {
  return stubAct(0, code, block.data(), static_cast<uint32_t>(block.size()));
}

// The questions the restore put to the host, answered with `answer`.
struct Host {
  static inline std::vector<uint32_t> asked;
  static inline int32_t answer = 1;
  static int32_t Answer(uint32_t code, void* /*data*/) {
    asked.push_back(code);
    return answer;
  }
};

class CompoundRestore : public vxstub::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("mkntfs", "ntfscp", "ntfscat", "ntfsfix", "mcopy", "mtype", "fsck.fat",
                  "sha256sum", "sfdisk");
    ASSERT_EQ(MadeDisks(&cache_), "");
    ::setenv("XDG_STATE_HOME", work_.file("state").c_str(), 1);
    ASSERT_EQ(MadeArchives(), "");
    Sh("cp --sparse=always " + Q(cache_ + "/mbr.img") + " " + Q(File("mbr.img")));
    Host::asked.clear();
    Host::answer = 1;
  }
  void TearDown() override {
    compound_.reset();
    CBaseObj::m_writeEnable = 0;
    CritAns = nullptr;
    EngineTest::TearDown();
  }

  std::string File(const std::string& name) { return work_.file(name); }

  // Partition archives of the fixture's NTFS and FAT partitions, made once
  // per program.
  std::string MadeArchives() {
    static std::unique_ptr<vxtest::TempDir> folder;
    static std::string made;
    if (folder) return made;
    folder = std::make_unique<vxtest::TempDir>();
    archives_ = folder->path();
    const std::string image = folder->file("source.img");
    Sh("cp --sparse=always " + Q(cache_ + "/mbr.img") + " " + Q(image));
    if (Start(image) != 0) return made = "the engine did not start";
    CBaseObj::m_writeEnable = 1;
    for (const auto& [name, start] : {std::pair{"ntfs.qbf", kNtfs}, std::pair{"fat.qbf", kFat}}) {
      std::vector<uint8_t> b = ActionBackupBlock(folder->file(name), PartAt(Disk(0), start));
      if (const uint32_t rc = Act(kBackup, b); rc != 0)
        made += std::string(name) + ": " + std::to_string(rc) + " ";
    }
    CBaseObj::m_writeEnable = 0;
    stubDone();
    return made;
  }

  // The engine over `image`, and the compound archive of the members
  // (archive files of MadeArchives), its stored parameters carrying `flags`.
  void Open(const std::string& image, const std::vector<std::string>& members, uint32_t flags) {
    ASSERT_EQ(Start(image), 0u);
    CritAns = Host::Answer;
    compound_ = std::make_unique<vxarc::TestArchive>(OBJ_TYPE_NEW_ARCHIVE, CStubMan::m_pMan);
    compound_->kindOnRead = ARC_KIND_COMPOUND;
    for (const std::string& m : members) {
      std::vector<uint8_t> look =
          vxarclist::LookUp("", std::string(archives_).append("/").append(m));
      ASSERT_EQ(Act(kLookUp, look), 0u) << m;
      CArchive* member = CArchive::FromHandle(vxarclist::HandleIn(look));
      ASSERT_NE(member, nullptr) << m;
      members_.push_back(member);
      ASSERT_EQ(compound_->AddChild(member), JRV_OK);
    }
    _RESTORE_INFO stored{};
    stored.length = sizeof stored;
    stored.flags = flags;
    ASSERT_EQ(compound_->SetRestoreInfo(&stored, sizeof stored), JRV_OK);
  }
  uint32_t Restore(bool write) {
    CBaseObj::m_writeEnable = write ? 1 : 0;
    const uint32_t rc =
        CStubMan::m_pMan->ArcRestore(nullptr, compound_.get(), nullptr, RestoreQuestions::asked);
    CBaseObj::m_writeEnable = 0;
    return rc;
  }
  void Stop() {
    compound_.reset();
    members_.clear();
    ASSERT_EQ(stubDone(), 0u);
  }

  std::string Window(const std::string& image, uint64_t start, uint64_t sectors,
                     const std::string& name) {
    Sh("dd if=" + Q(image) + " of=" + Q(File(name)) + " bs=1M iflag=skip_bytes,count_bytes skip=" +
       std::to_string(start * 512) + " count=" + std::to_string(sectors * 512) + " status=none");
    return File(name);
  }
  void Zero(const std::string& image, uint64_t start, uint64_t count) {
    Sh("dd if=/dev/zero of=" + Q(image) +
       " bs=1M iflag=count_bytes oflag=seek_bytes seek=" + std::to_string(start * 512) +
       " count=" + std::to_string(count * 512) + " conv=notrunc status=none");
  }
  bool AllZero(const std::string& image, uint64_t start, uint64_t count) {
    const std::string window = Window(image, start, count, "zero.win");
    return Sh("cmp -s -n " + std::to_string(count * 512) + " " + Q(window) +
              " /dev/zero && echo same") == "same\n";
  }
  // The NTFS and FAT volumes of the fixture where they stood: clean for
  // their checkers, their files the fixture's.
  void ExpectNtfs(const std::string& image) {
    ExpectVolume(Window(image, kNtfs, kNtfsSectors, "ntfs.vol"), "ntfsfix -n ", "ntfscat ",
                 " /n.bin", "n.bin");
  }
  void ExpectFat(const std::string& image) {
    ExpectVolume(Window(image, kFat, kFatSectors, "fat.vol"), "fsck.fat -n ", "mtype -i ",
                 " ::/f.bin", "f.bin");
  }
  void ExpectVolume(const std::string& vol, const std::string& check, const std::string& read,
                    const std::string& inVolume, const std::string& file) {
    int st = 0;
    std::string out = Sh(check + Q(vol), &st);
    EXPECT_EQ(st, 0) << out;
    out = Sh(read + Q(vol) + inVolume + " | cmp - " + Q(cache_ + "/mbr.img.d/" + file), &st);
    EXPECT_EQ(st, 0) << out;
  }
  // The places of the partitions, as sfdisk reads them.
  std::string Table(const std::string& image) {
    std::string out = Sh("sfdisk -d " + Q(image) + " | grep start= | sed 's/, type=.*//'");
    // The device names follow the image's name.
    for (size_t at; (at = out.find(image)) != std::string::npos;) out.erase(at, image.size());
    return out;
  }
  std::string Digest(const std::string& image) { return Sh("sha256sum < " + Q(image)); }

  static inline std::string archives_;
  std::string cache_;
  std::unique_ptr<vxarc::TestArchive> compound_;
  std::vector<CArchive*> members_;
};

// A real restore puts every partition member back onto its own place:
// over a partition whose data was lost, and into the free space a deleted
// partition left (at the archived start and size).
TEST_F(CompoundRestore, EveryMemberReturnsToItsPlace) {
  const std::string image = File("mbr.img");
  const std::string before = Table(image);
  struct Case {
    const char* what;
    std::string damage;
  };
  const Case cases[] = {
      {"the volumes wiped", ""},
      {"the FAT partition deleted",
       "sfdisk -q --no-reread --no-tell-kernel --delete " + Q(image) + " 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sh("cp --sparse=always " + Q(cache_ + "/mbr.img") + " " + Q(image));
    Zero(image, kNtfs, kNtfsSectors);
    Zero(image, kFat, kFatSectors);
    if (!c.damage.empty()) Sh(c.damage);
    ASSERT_NO_FATAL_FAILURE(Open(image, {"ntfs.qbf", "fat.qbf"}, 0));
    EXPECT_EQ(Restore(true), 0u);
    ASSERT_NO_FATAL_FAILURE(Stop());
    EXPECT_EQ(Table(image), before);
    ExpectNtfs(image);
    ExpectFat(image);
    EXPECT_TRUE(Host::asked.empty());
  }
}

// Recorded onto a disk that replaced the source disk (same slot, nothing
// on it): every member is planned, then the whole archive is judged once.
TEST_F(CompoundRestore, ABlankDiskInTheSourceDisksPlaceIsJudgedOnceAtTheEnd) {
  struct Case {
    const char* what;
    uint32_t flags;
    int32_t answer;
    uint32_t expected;
    size_t questions;
  };
  const Case cases[] = {
      {"the user goes on", 0, 1, 0, 1},
      {"the user stops", 0, 0, JRV_E_ARCHIVED_DISK_MISSING, 1},
      {"strict", RESTORE_STRICT, 1, JRV_E_ARCHIVED_DISK_MISSING, 0},
      {"old excludes", RESTORE_OLD_EXCLUDES, 1, 0, 1},
  };
  const std::string blank = File("blank.img");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Host::asked.clear();
    Host::answer = c.answer;
    Sh("rm -f " + Q(blank) + " && truncate -s 128M " + Q(blank));
    ASSERT_NO_FATAL_FAILURE(Open(blank, {"ntfs.qbf", "fat.qbf"}, c.flags));
    EXPECT_EQ(Restore(false), c.expected);
    EXPECT_EQ(Host::asked, std::vector<uint32_t>(c.questions, CRITANS_ASIS_DISK_DIFFERS));
    // Each member holds its as-is parameters: its archived place, and the
    // compound archive's excludes flag.
    const uint64_t starts[] = {kNtfs, kFat}, sizes[] = {kNtfsSectors, kFatSectors};
    ASSERT_EQ(members_.size(), 2u);
    for (size_t i = 0; i < members_.size(); ++i) {
      const _RESTORE_INFO* given = members_[i]->GetRestoreInfo();
      ASSERT_NE(given, nullptr) << i;
      EXPECT_EQ(uint32_t{given->flags}, RESTORE_AS_IS | (c.flags & RESTORE_OLD_EXCLUDES)) << i;
      EXPECT_EQ(uint64_t{given->start}, starts[i]) << i;
      EXPECT_EQ(uint64_t{given->size}, sizes[i]) << i;
      EXPECT_EQ(uint64_t{given->archiveHandle}, HandleOf(members_[i])) << i;
    }
    ASSERT_NO_FATAL_FAILURE(Stop());
    EXPECT_EQ(Sh("head -c 1048576 " + Q(blank) + " | tr -d '\\0' | wc -c"), "0\n")
        << "a recorded step writes nothing";
  }
}

// The step applied onto that blank disk restores without a question.
TEST_F(CompoundRestore, AppliedOntoABlankDiskRestoresWithoutAsking) {
  const std::string blank = File("blank.img");
  Sh("truncate -s 128M " + Q(blank));
  ASSERT_NO_FATAL_FAILURE(Open(blank, {"ntfs.qbf", "fat.qbf"}, 0));
  EXPECT_EQ(Restore(true), 0u);
  ASSERT_NO_FATAL_FAILURE(Stop());
  EXPECT_TRUE(Host::asked.empty());
  const std::string table = Table(blank);
  EXPECT_NE(table.find("start=        2048, size=       40960"), std::string::npos) << table;
  EXPECT_NE(table.find("start=       43008, size=       73728"), std::string::npos) << table;
  ExpectNtfs(blank);
  ExpectFat(blank);
}

// A member cancelled by the user ends the walk: the member before it
// stays restored, the one after it is not touched.
TEST_F(CompoundRestore, ACancelledMemberStopsTheRestore) {
  const std::string image = File("mbr.img");
  Zero(image, kNtfs, kNtfsSectors);
  Zero(image, kFat, kFatSectors);
  ASSERT_NO_FATAL_FAILURE(Open(image, {"ntfs.qbf"}, 0));
  std::vector<uint8_t> look = vxarclist::LookUp("", archives_ + "/fat.qbf");
  ASSERT_EQ(Act(kLookUp, look), 0u);
  CArchive* fat = CArchive::FromHandle(vxarclist::HandleIn(look));
  ASSERT_NE(fat, nullptr);
  // Where the FAT member goes, the user cancels; the FAT member follows.
  vxarc::MemberLike cancelled(CStubMan::m_pMan, fat, JRV_E_BROKEN_BY_USER);
  ASSERT_EQ(compound_->AddChild(&cancelled), JRV_OK);
  ASSERT_EQ(compound_->AddChild(fat), JRV_OK);
  EXPECT_EQ(Restore(true), JRV_E_BROKEN_BY_USER);
  ASSERT_NO_FATAL_FAILURE(Stop());
  ExpectNtfs(image);
  EXPECT_TRUE(AllZero(image, kFat, kFatSectors));
}

// ---- Cut after its writes ----------------------------------------------------

// The restore of both members over a disk whose volumes were lost, cut
// after a write as a power cut would cut it. When the program starts
// again, an unfinished restore is reported at most once, sfdisk reads the table
// unchanged, a member restored before the cut stays whole, and the restore
// run again finishes every member.
int g_restartAsked = 0;

class CompoundRestoreCrash : public CompoundRestore {
 protected:
  void TearDown() override {
    compat::disks::testhooks::ClearAll();
    CompoundRestore::TearDown();
  }
  // The damaged disk as it stood before the restore.
  void Damaged(const std::string& image) {
    Sh("cp --sparse=always " + Q(cache_ + "/mbr.img") + " " + Q(image));
    Zero(image, kNtfs, kNtfsSectors);
    Zero(image, kFat, kFatSectors);
  }
  // The restore with `cut` writes reaching the disk (negative: all); its
  // status, and the writes seen.
  uint32_t Run(const std::string& image, int64_t cut, uint64_t* writes = nullptr) {
    namespace hooks = compat::disks::testhooks;
    uint64_t seen = 0;
    hooks::ObserveTransfers(image, [&seen](bool write, uint64_t, uint64_t) { seen += write; });
    if (cut >= 0)
      hooks::AddFault(image, hooks::FaultKind::WriteError, 0, kDiskSectors * 512,
                      static_cast<uint32_t>(cut));
    uint32_t rc = 0xFFFFFFFFu;
    Open(image, {"ntfs.qbf", "fat.qbf"}, 0);
    if (!HasFatalFailure()) rc = Restore(true);
    Stop();
    hooks::ClearAll();
    if (writes) *writes = seen;
    return rc;
  }
  void ACutAtEachWrite(bool every);

  // The program started again over the disk; the engine's start runs the
  // restart work (the host goes on with what it reports).
  void StartAgain(const std::string& image) {
    const CRITANS_PROC host = [](uint32_t code, void*) -> int32_t {
      if (code == RESTART_QUESTION) ++g_restartAsked;
      return code == RESTART_QUESTION ? 1 : 0;
    };
    CritAns = host;
    ExternCritAns = host;
    ASSERT_EQ(Start(image), 0u);
    ExternCritAns = nullptr;
    CritAns = nullptr;
    ASSERT_EQ(stubDone(), 0u);
  }
};

void CompoundRestoreCrash::ACutAtEachWrite(bool every) {
  const std::string image = File("mbr.img");
  const std::string before = Table(image);
  Damaged(image);
  uint64_t total = 0;
  ASSERT_EQ(Run(image, -1, &total), 0u);
  ASSERT_GT(total, 0u);
  // The writes of the NTFS member alone.
  Damaged(image);
  uint64_t firstMemberWrites = 0;
  {
    namespace hooks = compat::disks::testhooks;
    hooks::ObserveTransfers(image,
                            [&](bool write, uint64_t, uint64_t) { firstMemberWrites += write; });
    Open(image, {"ntfs.qbf"}, 0);
    ASSERT_EQ(Restore(true), 0u);
    Stop();
    hooks::ClearAll();
  }
  for (int64_t cut : vxtest::CutPoints(total, every)) {
    SCOPED_TRACE("cut after " + std::to_string(cut) + " of " + std::to_string(total));
    Damaged(image);
    EXPECT_NE(Run(image, cut), 0u);
    g_restartAsked = 0;
    ASSERT_NO_FATAL_FAILURE(StartAgain(image));
    EXPECT_LE(g_restartAsked, 1);
    EXPECT_EQ(Table(image), before);
    // A cut before the second member leaves the first one whole.
    if (static_cast<uint64_t>(cut) >= firstMemberWrites) ExpectNtfs(image);
    // The user runs the restore again: it finds the disk by the identity
    // the archive holds, whatever the record left in sector 0, and
    // finishes both members.
    EXPECT_EQ(Run(image, -1), 0u);
    EXPECT_EQ(Table(image), before);
    ExpectNtfs(image);
    ExpectFat(image);
    if (HasFailure()) return;
  }
}

TEST_F(CompoundRestoreCrash, ACutAtSampledWrites) { ACutAtEachWrite(false); }
TEST_F(CompoundRestoreCrash, ACutAtEveryWrite) { ACutAtEachWrite(true); }

// ---- Onto the archive's own volume ------------------------------------------

class RestoreToItself : public CompoundRestore {
 protected:
  void TearDown() override {
    RRec = LegacyRestartRecord{};
    g_RestartMbrSaved = 0;
    CompoundRestore::TearDown();
  }
  CPartition* PartitionAt(uint64_t start) {
    return CPartition::FromObject(ObjectFromHandle(PartAt(Disk(0), start)));
  }
  // Nothing of the run is left over: the partition unlocked, data loss
  // forbidden, breaking off allowed again, the counter as `counter`.
  void ExpectSettled(CPartition* part, int32_t counter) {
    EXPECT_FALSE(part->IsLocked());
    EXPECT_EQ(EngineSwitches::IsDataLossEnable(), 0);
    EXPECT_EQ(BreakGuard::_counter.load(), 0);
    EXPECT_EQ(g_RestartMbrSaved, counter);
  }
};

// A recorded step gives the partition the archived file system in the
// model only.
TEST_F(RestoreToItself, ARecordedStepChangesOnlyTheModel) {
  const std::string image = File("mbr.img");
  const std::string before = Digest(image);
  ASSERT_NO_FATAL_FAILURE(Open(image, {"fat.qbf"}, 0));
  CPartition* ntfs = PartitionAt(kNtfs);
  ASSERT_NE(ntfs, nullptr);
  _PARTITION_INFO was{};
  ASSERT_EQ(ntfs->GetInfo(&was), JRV_OK);
  EXPECT_EQ(ntfs->ArcRestoreToItSelf(members_[0]), JRV_OK);
  _PARTITION_INFO now{};
  ASSERT_EQ(ntfs->GetInfo(&now), JRV_OK);
  EXPECT_NE(uint32_t{now.FSType}, uint32_t{was.FSType});
  EXPECT_EQ(uint64_t{now.NewStart}, kNtfs);
  ASSERT_NO_FATAL_FAILURE(Stop());
  EXPECT_EQ(Digest(image), before);
}

// The file-system library refuses the preparation (no file of the archive
// lies on the volume, so it has nothing to keep): the run fails with its
// mapped status and leaves everything as it was, also the count of an
// outer run that holds the restart record.
TEST_F(RestoreToItself, ARefusedPreparationLeavesDiskAndEngineAsTheyWere) {
  const std::string image = File("mbr.img");
  const std::string before = Digest(image);
  ASSERT_NO_FATAL_FAILURE(Open(image, {"fat.qbf"}, 0));
  CPartition* ntfs = PartitionAt(kNtfs);
  ASSERT_NE(ntfs, nullptr);
  g_RestartMbrSaved = 1;
  CBaseObj::m_writeEnable = 1;
  EXPECT_EQ(ntfs->ArcRestoreToItSelf(members_[0]), MapOMVLError(OMVL::OMVL_E_BAD_PARAMETER));
  CBaseObj::m_writeEnable = 0;
  ExpectSettled(ntfs, 1);
  ASSERT_NO_FATAL_FAILURE(Stop());
  EXPECT_EQ(Digest(image), before);
}

// After a restart the record names the archive by a hidden-area reference
// on the partition's disk. A start at the partition's own start is taken
// (offset 0) and the restore tried; the area holds no archive, so it fails
// and settles. A record that says a password is needed, which this engine
// never writes down, fails before anything is locked; a start in free
// space names no partition.
TEST_F(RestoreToItself, ARunCarriedOnFromTheRestartRecordSettlesOnEveryPath) {
  const std::string image = File("mbr.img");
  const std::string before = Digest(image);
  struct Case {
    const char* what;
    uint64_t start;
    bool needsPassword;
    uint32_t refused;  // 0: the restore is tried
  };
  const Case cases[] = {
      {"at the partition's start", kNtfs, false, 0},
      {"a password needed", kNtfs, true, JRV_E_WRONG_PASSWORD},
      {"in free space", kExt - 1, false, JRV_E_BAD_OBJECT_TYPE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(Open(image, {"fat.qbf"}, 0));
    const polder::imgref_* own = members_[0]->GetArchiveRef();
    ASSERT_NE(own, nullptr);
    // The reference as the engine records it: its names without spare
    // room.
    std::vector<uint8_t> ref(reinterpret_cast<const uint8_t*>(own),
                             reinterpret_cast<const uint8_t*>(own) + polder::kRefFixedBytes);
    const polder::RefStrings names =
        polder::GetRefStrings(reinterpret_cast<const uint8_t*>(own), own->size);
    for (std::string_view name : {names.first, names.fileName, names.indexName}) {
      ref.insert(ref.end(), name.begin(), name.end());
      ref.push_back(0);
    }
    blockfield::Put<uint16_t>(ref.data(), 0, static_cast<uint16_t>(ref.size()));
    ObjID_tag id = IdOf(Disk(0));
    id.partStart = c.start;
    id.partFlags = id.partFlags | OBJID_START64_VALID;
    std::memcpy(ref.data() + offsetof(polder::imgref_, location), &id, sizeof id);
    ref[offsetof(polder::imgref_, kind)] = ARCREF_HIDDEN_AREA;
    ASSERT_TRUE(
        SetRestoreToItselfRecord(ref.data(), static_cast<uint32_t>(ref.size()), c.needsPassword));
    // No password text behind the reference, only the flag.
    EXPECT_EQ(RRec.params[ref.size()], 0);
    EXPECT_EQ(RRec.params[ref.size() + 1], c.needsPassword ? 1 : 0);
    const uint32_t rc = stubRestartAct(RRec.code, RRec.params, RRec.paramLength);
    if (c.refused)
      EXPECT_EQ(rc, c.refused);
    else
      EXPECT_TRUE(rc != JRV_OK && rc != JRV_E_BAD_OBJECT_TYPE && rc != JRV_E_BAD_PARAMETER) << rc;
    ExpectSettled(PartitionAt(kNtfs), 0);
    EXPECT_EQ(CBaseObj::IsWriteEnable(), 0);
    ASSERT_NO_FATAL_FAILURE(Stop());
    EXPECT_EQ(Digest(image), before);
  }
}

}  // namespace
}  // namespace compoundrestore_test
