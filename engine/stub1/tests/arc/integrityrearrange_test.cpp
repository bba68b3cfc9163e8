// SPDX-License-Identifier: GPL-2.0-or-later
// The archive check (294) and rearrange (318) as the host drives them,
// over archives the partition backup (274) wrote of real volumes: a good
// archive passes and a flipped byte is found; a rearranged archive has
// its new split size, level and password and restores what the old one
// restores (fsck.fat, diff -r, cmp); its size estimate follows its
// formulas; and a rearrange cut off at a write leaves the old archive
// restoring as before and no row for a half new one.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/api/actblocks_rearrange.h"
#include "engine/api/actcodes.h"
#include "engine/api/questioncodes.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/stub1/arc/arcinfo.h"
#include "engine/stub1/arc/newarchive.h"
#include "engine/stub1/manager/arcrearrange.h"
#include "engine/stub1/records/storedaction.h"
#include "engine/stub1/tests/arc/archive_double.h"
#include "engine/stub1/tests/arc/backuprestore_fixture.h"
#include "testsupport/cutpoints.h"

namespace integrityrearrange_test {
namespace {

using namespace backuprestore_e2e;

constexpr uint32_t kCheck = Code(ActCode::checkIntegrity),
                   kRearrange = Code(ActCode::rearrangeArchive);
constexpr uint32_t kCheckNow = 0x4000;
constexpr uint64_t kOverhead = 0x200000;
// The part of the data a level leaves, in thousandths (level 7 between
// its neighbours).
constexpr uint32_t kPerMille[] = {1000, 900, 700, 680, 660, 640, 620, 600, 590, 580, 800};

std::vector<uint8_t> CheckBlock(uint64_t archive) {
  std::vector<uint8_t> b = RestoreBlock(archive, 0);
  return b;
}

struct NewArchive {
  std::string path;
  uint32_t split = kNoSplit;
  uint32_t level = 5;
  std::string password;
  uint8_t predict = 0;
  uint8_t mode = 0;

  explicit NewArchive(std::string at) : path(std::move(at)) {}
  NewArchive& Split(uint32_t mib) { return split = mib, *this; }
  NewArchive& Level(uint32_t l) { return level = l, *this; }
  NewArchive& Password(std::string p) { return password = std::move(p), *this; }
  NewArchive& Predict(uint8_t p) { return predict = p, *this; }
  NewArchive& EstimateOnly() { return mode = REARRANGE_ESTIMATE_ONLY, *this; }
};

// The host's rearrange block: the archive by its handle, the new
// archive's backup block after it.
std::vector<uint8_t> RearrangeBlock(uint64_t archive, const NewArchive& to) {
  const uint32_t names = to.split != kNoSplit ? uint32_t{BACKUP_AUTO_NAMES} : 0u;
  std::vector<uint8_t> backup = BackupBlock(to.path, 0, names, to.split);
  auto* info = reinterpret_cast<_BACKUP_INFO*>(backup.data());
  info->compression = to.level;
  info->predictType = to.predict;
  std::strncpy(info->password, to.password.c_str(), sizeof info->password - 1);
  std::vector<uint8_t> b(sizeof(_REARRANGE_ARCHIVE_BLOCK), 0);
  b.insert(b.end(), backup.begin(), backup.end());
  auto* head = reinterpret_cast<_REARRANGE_ARCHIVE_BLOCK*>(b.data());
  head->length = static_cast<uint32_t>(b.size());
  head->mode = to.mode;
  head->archiveHandle = archive;
  return b;
}

uint64_t EstimateIn(const std::vector<uint8_t>& block) {
  const auto* info =
      reinterpret_cast<const _BACKUP_INFO*>(block.data() + sizeof(_REARRANGE_ARCHIVE_BLOCK));
  return info->archiveSize;
}

class IntegrityRearrange : public BackupRestoreE2e {
 protected:
  uint32_t Check(uint64_t archive, uint64_t man = 0) {
    std::vector<uint8_t> b = CheckBlock(archive);
    return Act(man, kCheck, b);
  }
  uint32_t Rearrange(uint64_t archive, const NewArchive& to, uint64_t* estimate = nullptr) {
    std::vector<uint8_t> b = RearrangeBlock(archive, to);
    CBaseObj::m_writeEnable = 1;
    const uint32_t rc = Act(0, kRearrange, b);
    CBaseObj::m_writeEnable = 0;
    if (estimate) *estimate = EstimateIn(b);
    return rc;
  }
  // The archived volume's used sectors and sector size, as the archive
  // itself records them.
  void SourceOf(uint64_t archive, uint64_t* used, uint64_t* sectorBytes) {
    CArchive* arc = CArchive::FromHandle(archive);
    ASSERT_NE(arc, nullptr);
    auto info = std::make_unique<_GET_ARCHIVE_INFO>();
    ASSERT_EQ(arc->GetInfo(info.get(), 1), JRV_OK);
    *used = info->source.part.volumeUsedSize;
    *sectorBytes = info->source.part.sectorSize;
  }
  std::vector<std::string> Parts(const std::string& first) {
    std::vector<std::string> parts;
    const std::filesystem::path f(first);
    for (const auto& e : std::filesystem::directory_iterator(f.parent_path())) {
      const std::string name = e.path().filename().string();
      if (name.rfind(f.stem().string(), 0) == 0 && e.path().extension() != ".qfm")
        parts.push_back(e.path().string());
    }
    std::sort(parts.begin(), parts.end());
    return parts;
  }
};

// ---- 294 -----------------------------------------------------------------------

TEST_F(IntegrityRearrange, AGoodArchivePassesAndAFlippedByteIsFound) {
  const std::string path = work_.file("fat.qbf");
  ASSERT_EQ(Backup(kFat, path), 0u);
  EXPECT_EQ(Check(Listed(path)), 0u);
  Stop();
  // A byte in the middle of the file lies in a data block (the archive
  // holds 3 MiB of file data behind its header).
  const uint64_t size = FileSize(path);
  ASSERT_GT(size, uint64_t{1} << 20);
  int st = 0;
  const std::string out =
      Sh("printf '\\377' | dd of=" + Q(path) + " bs=1 seek=" + std::to_string(size / 2) +
             " conv=notrunc status=none && cmp -s /dev/null /dev/null",
         &st);
  ASSERT_EQ(st, 0) << out;
  StartBoth();
  static std::vector<uint32_t> asked;
  const CRITANS_PROC saved = CritAns;
  CritAns = [](uint32_t code, void*) -> int32_t {
    asked.push_back(code);
    return 0;
  };
  const uint32_t rc = Check(Listed(path));
  CritAns = saved;
  // The container asks the host about the damaged block; a host that
  // does not let it pass stops the check, which says the archive is
  // damaged.
  EXPECT_EQ(rc, uint32_t{JRV_E_ARCHIVE_DAMAGED}) << std::hex << rc;
  ASSERT_FALSE(asked.empty());
  for (uint32_t a : asked) EXPECT_EQ(a, uint32_t{CRITANS_BAD_BLOCK});
}

// A member the archive lists but that does not open again for its check
// (its opener fails, as a member file damaged after the listing does):
// the host is asked about it (265), and its answer decides. 0 stops the
// check; any other answer leaves the member out and checks the rest.
TEST_F(IntegrityRearrange, AMemberThatDoesNotOpenIsLeftToTheHost) {
  const std::string path = work_.file("fat.qbf");
  ASSERT_EQ(Backup(kFat, path), 0u);
  CArchive* whole = CArchive::FromHandle(Listed(path));
  ASSERT_NE(whole, nullptr);
  static std::vector<uint32_t> asked;
  static int32_t answer = 0;
  const CRITANS_PROC saved = CritAns;
  CritAns = [](uint32_t code, void*) -> int32_t {
    asked.push_back(code);
    return answer;
  };
  struct Case {
    int32_t answer;
    uint32_t result;
  };
  for (const Case& c : {Case{0, JRV_E_BROKEN_BY_USER}, Case{1, 0}}) {
    SCOPED_TRACE(c.answer);
    vxarc::TestArchive disk(OBJ_TYPE_NEW_ARCHIVE, CStubMan::m_pMan);
    disk.kindOnRead = ARC_KIND_DISK;
    vxarc::MemberLike broken(CStubMan::m_pMan, whole, JRV_E_INVALID_ARCHIVE);
    ASSERT_EQ(disk.AddChild(&broken), JRV_OK);
    asked.clear();
    answer = c.answer;
    EXPECT_EQ(Check(HandleOf(&disk)), c.result);
    EXPECT_EQ(asked, std::vector<uint32_t>{CRITANS_CHILD_UNOPENED});
    EXPECT_GE(broken.opens, 1);
  }
  CritAns = saved;
}

// A disk archive of the source disk whose first member's file was
// replaced by its second member's: a valid archive of the same set, which
// opens under the first member's name.
class SwappedMember : public IntegrityRearrange {
 protected:
  std::string MakeSwapped() {
    std::string path = work_.file("disk.qbf");
    CBaseObj::m_writeEnable = 1;
    std::vector<uint8_t> b = BackupBlock(path, Disk(0));
    EXPECT_EQ(Act(0, kBackup, b), 0u);
    CBaseObj::m_writeEnable = 0;
    Stop();
    std::vector<std::string> members;
    for (const auto& e : std::filesystem::directory_iterator(work_.path())) {
      const std::string name = e.path().filename().string();
      if (name.rfind("disk_", 0) == 0 && e.path().extension() != ".qfm")
        members.push_back(e.path().string());
    }
    std::sort(members.begin(), members.end());
    EXPECT_EQ(members.size(), 3u);
    if (members.size() == 3u) Sh("cp " + Q(members[1]) + " " + Q(members[0]));
    Restart();
    return path;
  }
  // The engine started again, the host's answers ours (a start installs
  // its own).
  void Restart() {
    StartBoth();
    Asked().clear();
    CritAns = [](uint32_t code, void*) -> int32_t {
      Asked().push_back(code);
      return Answer();
    };
  }
  static std::vector<uint32_t>& Asked() {
    static std::vector<uint32_t> asked;
    return asked;
  }
  // The questions about a member that does not open. (The swapped file's
  // neighbour, the first member's file map, no longer fits it: the host
  // may be asked about that map too.)
  static long Unopened() {
    return std::count(Asked().begin(), Asked().end(), uint32_t{CRITANS_CHILD_UNOPENED});
  }
  static int32_t& Answer() {
    static int32_t answer = 0;
    return answer;
  }
  void SetUp() override {
    IntegrityRearrange::SetUp();
    saved_ = CritAns;
  }
  void TearDown() override {
    CritAns = saved_;
    IntegrityRearrange::TearDown();
  }
  CRITANS_PROC saved_ = nullptr;
};

// The swapped member is no member here: the host is asked about it as
// about a member that does not open (265). 0 stops the check; another
// answer leaves it out and the two real members pass.
TEST_F(SwappedMember, TheCheckPutsItToTheHost) {
  const std::string path = MakeSwapped();
  struct Case {
    int32_t answer;
    uint32_t result;
  };
  for (const Case& c : {Case{0, JRV_E_BROKEN_BY_USER}, Case{1, 0}}) {
    SCOPED_TRACE(c.answer);
    Asked().clear();
    Answer() = c.answer;
    EXPECT_EQ(Check(Listed(path)), c.result);
    EXPECT_EQ(Unopened(), 1);
  }
}

// A whole-disk restore of it is refused before the target disk is
// touched when the host does not let the member go.
TEST_F(SwappedMember, ADiskRestoreStopsBeforeWriting) {
  const std::string path = MakeSwapped();
  Stop();
  const std::string before = Digest(target_);
  Restart();
  Answer() = 0;
  const uint64_t archive = Listed(path);
  CBaseObj::m_writeEnable = 1;
  std::vector<uint8_t> b = RestoreBlock(archive, Disk(1));
  const uint32_t rc = Act(0, kRestore, b);
  CBaseObj::m_writeEnable = 0;
  EXPECT_EQ(rc, uint32_t{JRV_E_BROKEN_BY_USER}) << std::hex << rc;
  EXPECT_EQ(Unopened(), 1);
  Stop();
  EXPECT_EQ(Digest(target_), before);
  StartBoth();
}

TEST_F(IntegrityRearrange, AUserBreakEndsTheCheck) {
  const std::string path = work_.file("fat.qbf");
  ASSERT_EQ(Backup(kFat, path), 0u);
  std::vector<uint8_t> b = CheckBlock(Listed(path));
  const CRITANS_PROC saved = CritAns;
  CritAns = [](uint32_t, void*) -> int32_t { return 1; };  // yes, stop
  SetBreak();
  CStubMan* man = CStubMan::m_pMan;
  const auto length = static_cast<uint32_t>(b.size());
  EXPECT_EQ(man->ArcCheckIntegrity(b.data(), length, nullptr), uint32_t{JRV_E_BROKEN_BY_USER});
  BrkClear();
  CritAns = saved;
  EXPECT_EQ(man->ArcCheckIntegrity(b.data(), length, nullptr), 0u) << "the archive is whole";
}

// A recorded check checks at once; the stored copy names the archive by
// its reference, with no handles and no check word, so the replay only
// opens it.
TEST_F(IntegrityRearrange, ARecordedCheckRunsAtOnceAndStoresACopyWithoutTheCheck) {
  const std::string path = work_.file("fat.qbf");
  ASSERT_EQ(Backup(kFat, path), 0u);
  std::vector<uint8_t> b = CheckBlock(Listed(path));
  Put<uint64_t>(b.data(), offsetof(_RESTORE_INFO, targetHandle), 77);
  Put<uint32_t>(b.data(), offsetof(_RESTORE_INFO, area), kCheckNow);
  _STUBACTION stored;
  stored.code = static_cast<int32_t>(kCheck);
  stored.params = new uint8_t[b.size()];
  stored.length = static_cast<uint32_t>(b.size());
  std::memcpy(stored.params, b.data(), b.size());
  // The handler replaces the copy (freeing the one given).
  ASSERT_EQ(CStubMan::m_pMan->ArcCheckIntegrity(b.data(), stored.length, &stored), 0u);
  const std::unique_ptr<uint8_t[]> copyBytes(stored.params);
  EXPECT_EQ(reinterpret_cast<_RESTORE_INFO*>(b.data())->area, kCheckNow);
  ASSERT_GT(stored.length, sizeof(_RESTORE_INFO) + polder::kRefFixedBytes);
  const auto* copy = reinterpret_cast<const _RESTORE_INFO*>(stored.params);
  EXPECT_EQ(copy->length, stored.length);
  EXPECT_EQ(copy->area, 0u);
  EXPECT_EQ(copy->targetHandle, 0u);
  EXPECT_EQ(copy->archiveHandle, 0u);
  const auto* ref = reinterpret_cast<const polder::imgref_*>(stored.params + sizeof(_RESTORE_INFO));
  EXPECT_EQ(std::string(imgRef_GetFileName(ref)), path);

  // The copy as the replay runs it: by reference, without the check.
  std::vector<uint8_t> replay(stored.params, stored.params + stored.length);
  EXPECT_EQ(Act(0, kCheck, replay), 0u);
}

// A disk archive is checked member by member: whole, it passes; a byte
// flipped in the data of its first member's file is found there.
TEST_F(IntegrityRearrange, ADiskArchiveIsCheckedMemberByMember) {
  const std::string path = work_.file("disk.qbf");
  CBaseObj::m_writeEnable = 1;
  std::vector<uint8_t> b = BackupBlock(path, Disk(0));
  ASSERT_EQ(Act(0, kBackup, b), 0u);
  CBaseObj::m_writeEnable = 0;
  EXPECT_EQ(Check(Listed(path)), 0u);
  Stop();
  std::vector<std::string> members;
  for (const auto& e : std::filesystem::directory_iterator(work_.path())) {
    const std::string name = e.path().filename().string();
    if (name.rfind("disk_", 0) == 0 && e.path().extension() != ".qfm")
      members.push_back(e.path().string());
  }
  std::sort(members.begin(), members.end());
  ASSERT_EQ(members.size(), 3u);
  const uint64_t size = FileSize(members[0]);
  ASSERT_GT(size, uint64_t{1} << 20);
  // Every bit of the byte turned over: a byte set to a fixed value left the
  // file as it was whenever it already held that value there.
  {
    std::fstream f(members[0], std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(static_cast<std::streamoff>(size / 2));
    const int old = f.get();
    ASSERT_NE(old, std::char_traits<char>::eof());
    f.seekp(static_cast<std::streamoff>(size / 2));
    f.put(static_cast<char>(~old));
    ASSERT_TRUE(f.good());
  }
  StartBoth();
  static std::vector<uint32_t> asked;
  asked.clear();
  const CRITANS_PROC saved = CritAns;
  CritAns = [](uint32_t code, void*) -> int32_t {
    asked.push_back(code);
    return 0;
  };
  EXPECT_EQ(Check(Listed(path)), uint32_t{JRV_E_ARCHIVE_DAMAGED});
  CritAns = saved;
  EXPECT_NE(std::find(asked.begin(), asked.end(), uint32_t{CRITANS_BAD_BLOCK}), asked.end());
}

// The same question from outside: a disk archive listed and checked
// whole, then its first member's file replaced by an archive that needs a
// password (the member lists but no longer opens), and a byte flipped in
// the data of another member. The host is asked once (265) with the
// member's file name: 0 stops the check there; any other answer leaves
// the member out and checks the rest, where the flipped byte is found.
TEST_F(IntegrityRearrange, AMemberThatNoLongerOpensIsLeftToTheHost) {
  const std::string path = work_.file("disk.qbf");
  CBaseObj::m_writeEnable = 1;
  std::vector<uint8_t> b = BackupBlock(path, Disk(0));
  ASSERT_EQ(Act(0, kBackup, b), 0u);
  const std::string locked = work_.file("locked.qbf");
  std::vector<uint8_t> lockedBlock = BackupBlock(locked, PartAt(Disk(0), kFat));
  std::strcpy(reinterpret_cast<_BACKUP_INFO*>(lockedBlock.data())->password, "secret");
  ASSERT_EQ(Act(0, kBackup, lockedBlock), 0u);
  CBaseObj::m_writeEnable = 0;
  const uint64_t handle = Listed(path);
  ASSERT_EQ(Check(handle), 0u);
  std::vector<std::string> members;
  for (const auto& e : std::filesystem::directory_iterator(work_.path())) {
    const std::string name = e.path().filename().string();
    if (name.rfind("disk_", 0) == 0 && e.path().extension() != ".qfm")
      members.push_back(e.path().string());
  }
  std::sort(members.begin(), members.end());
  ASSERT_EQ(members.size(), 3u);
  const uint64_t size = FileSize(members[1]);
  ASSERT_GT(size, uint64_t{1} << 20);
  int st = 0;
  const std::string out =
      Sh("cp " + Q(locked) + " " + Q(members[0]) + " && printf '\\377' | dd of=" + Q(members[1]) +
             " bs=1 seek=" + std::to_string(size / 2) + " conv=notrunc status=none",
         &st);
  ASSERT_EQ(st, 0) << out;

  static std::vector<uint32_t> asked;
  static std::vector<std::string> named;
  static int32_t answer = 0;
  const CRITANS_PROC saved = CritAns;
  CritAns = [](uint32_t code, void* block) -> int32_t {
    asked.push_back(code);
    if (code != CRITANS_CHILD_UNOPENED) return 0;
    named.emplace_back(block ? static_cast<const char*>(block) : "");
    return answer;
  };
  struct Case {
    int32_t answer;
    std::vector<uint32_t> asked;
    uint32_t result;
  };
  // Stopped by the host either way: at the member, or at the bad block,
  // where the check says the archive is damaged.
  for (const Case& c :
       {Case{0, {CRITANS_CHILD_UNOPENED}, JRV_E_BROKEN_BY_USER},
        Case{1, {CRITANS_CHILD_UNOPENED, CRITANS_BAD_BLOCK}, JRV_E_ARCHIVE_DAMAGED}}) {
    SCOPED_TRACE(c.answer);
    asked.clear();
    named.clear();
    answer = c.answer;
    EXPECT_EQ(Check(handle), c.result);
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(named, std::vector<std::string>{std::filesystem::path(members[0]).filename()});
  }
  CritAns = saved;
}

// ---- 318 -----------------------------------------------------------------------

// The raw volume at level 0: 20 MiB that the new split size cuts into
// parts of 8 MiB (the least part), and a restore of the new archive that
// equals the volume byte for byte.
TEST_F(IntegrityRearrange, ARearrangedArchiveHasItsNewPartsAndRestoresTheSame) {
  const std::string old = work_.file("raw.qbf");
  ASSERT_EQ(Backup(kRaw, old), 0u);
  const std::string oldDigest = Digest(old);
  const std::string fresh = work_.file("split/raw.qbf");
  std::filesystem::create_directories(work_.file("split"));
  ASSERT_EQ(Rearrange(Listed(old), NewArchive(fresh).Split(3).Level(0)), 0u);
  EXPECT_EQ(Digest(old), oldDigest) << "the old archive is only read";
  const std::vector<std::string> parts = Parts(fresh);
  ASSERT_GE(parts.size(), 3u);
  // Every part but the last one written is 8 MiB.
  uint64_t total = 0;
  size_t whole = 0;
  for (const std::string& part : parts) {
    const uint64_t size = FileSize(part);
    total += size;
    whole += size == uint64_t{8} << 20 ? 1 : 0;
    EXPECT_LE(size, uint64_t{8} << 20) << part;
  }
  EXPECT_EQ(whole, parts.size() - 1);
  EXPECT_GE(total, kRawSectors * 512) << "level 0 keeps every byte";
  EXPECT_EQ(Restore(fresh, kRaw), 0u);
  Stop();
  ExpectSameRawWindows();
}

// The FAT volume at another level and with a password: the new archive
// opens with the new password only and restores the same tree.
TEST_F(IntegrityRearrange, ANewPasswordOpensTheNewArchiveAndTheOldOneDoesNot) {
  const std::string old = work_.file("fat.qbf");
  ASSERT_EQ(Backup(kFat, old), 0u);
  const std::string fresh = work_.file("fat9.qbf");
  ASSERT_EQ(Rearrange(Listed(old), NewArchive(fresh).Level(9).Password("n3w-secret")), 0u);
  Stop();
  StartBoth();
  std::vector<uint8_t> none = vxarclist::LookUp("", fresh);
  EXPECT_NE(Act(0, kLookUp, none), 0u) << "no password";
  std::vector<uint8_t> wrong = vxarclist::LookUp("", fresh, "old-secret");
  EXPECT_NE(Act(0, kLookUp, wrong), 0u) << "another password";
  std::vector<uint8_t> right = vxarclist::LookUp("", fresh, "n3w-secret");
  ASSERT_EQ(Act(0, kLookUp, right), 0u);
  const uint64_t archive = vxarclist::HandleIn(right);
  EXPECT_EQ(Check(archive), 0u);
  CBaseObj::m_writeEnable = 1;
  std::vector<uint8_t> b = RestoreBlock(archive, PartAt(Disk(1), kFat));
  EXPECT_EQ(Act(0, kRestore, b), 0u);
  CBaseObj::m_writeEnable = 0;
  Stop();
  ExpectFat(Window(target_, kFat, kFatSectors, "fat.vol"), "out");
}

// The estimate by formula reads no block and writes no file.
TEST_F(IntegrityRearrange, TheEstimateFollowsItsFormulaAtEveryLevel) {
  const std::string old = work_.file("ntfs.qbf");
  ASSERT_EQ(Backup(kNtfs, old), 0u);
  const uint64_t archive = Listed(old);
  uint64_t used = 0, s = 0;
  SourceOf(archive, &used, &s);
  ASSERT_GT(used, 1000u);
  const std::string fresh = work_.file("never.qbf");
  for (uint32_t level = 0; level <= 10; ++level) {
    SCOPED_TRACE(level);
    const uint64_t k = kPerMille[level];
    const uint64_t sectors = level == 0 ? used : used / 1000 * k + used % 1000 * k / 1000;
    uint64_t estimate = 0;
    ASSERT_EQ(Rearrange(archive,
                        NewArchive(fresh).Level(level).Predict(PREDICT_FIXED_RATIO).EstimateOnly(),
                        &estimate),
              0u);
    EXPECT_EQ(estimate, sectors * s + kOverhead);
  }
  uint64_t estimate = 0;
  ASSERT_EQ(
      Rearrange(archive, NewArchive(fresh).Predict(PREDICT_USED_SIZE).EstimateOnly(), &estimate),
      0u);
  EXPECT_EQ(estimate, used * s + kOverhead);
  EXPECT_FALSE(std::filesystem::exists(fresh));
}

// The sampled estimate of the FAT volume, whose archive the sample reads
// whole, within a tenth of the archive a real rearrange writes.
TEST_F(IntegrityRearrange, TheSampledEstimateIsCloseToTheRealSize) {
  const std::string old = work_.file("fat.qbf");
  ASSERT_EQ(Backup(kFat, old), 0u);
  const uint64_t archive = Listed(old);
  const std::string fresh = work_.file("real.qbf");
  uint64_t estimate = 0;
  ASSERT_EQ(Rearrange(archive, NewArchive(fresh).Predict(PREDICT_SAMPLED_TRIAL).EstimateOnly(),
                      &estimate),
            0u);
  EXPECT_FALSE(std::filesystem::exists(fresh));
  ASSERT_EQ(Rearrange(archive, NewArchive(fresh)), 0u);
  const uint64_t real = FileSize(fresh);
  ASSERT_GT(real, 0u);
  EXPECT_GT(estimate, real - real / 10) << real;
  EXPECT_LT(estimate, real + real / 10) << real;
}

TEST_F(IntegrityRearrange, AnInProcessRecordWithoutItsBlocksIsABadParameter) {
  CStubMan& man = *CStubMan::m_pMan;
  _RESTORE_INFO source{};
  std::vector<uint8_t> backup = BackupBlock("/nowhere.qbf", 0);
  _REARRANGE_ARCHIVE_INFO record;
  EXPECT_EQ(man.ArcRearrange(nullptr, 0), uint32_t{JRV_E_BAD_PARAMETER});
  EXPECT_EQ(man.ArcRearrange(&record, 0), uint32_t{JRV_E_BAD_PARAMETER});
  record.source = &source;
  EXPECT_EQ(man.ArcRearrange(&record, 0), uint32_t{JRV_E_BAD_PARAMETER});
  record.target = reinterpret_cast<_BACKUP_INFO*>(backup.data());
  EXPECT_EQ(man.ArcRearrange(&record, 0), uint32_t{JRV_E_BAD_PARAMETER}) << "no archive";
}

// ---- 318 cut off -----------------------------------------------------------------

// The rearrange in a child process whose files may not grow past `limit`
// bytes: the write that would is its last (SIGXFSZ ends it there, as a
// power cut would). Negative: no limit.
int RearrangeCut(uint64_t archive, const std::string& fresh, int64_t limit) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (limit >= 0) {
      const rlimit cap{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
      ::setrlimit(RLIMIT_FSIZE, &cap);
    }
    std::vector<uint8_t> b = RearrangeBlock(archive, NewArchive(fresh).Level(1));
    CBaseObj::m_writeEnable = 1;
    const uint32_t rc = Act(0, kRearrange, b);
    ::_exit(rc == 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

class RearrangeCrash : public IntegrityRearrange {
 protected:
  void CutAndJudge(bool every) {
    const std::string old = work_.file("fat.qbf");
    ASSERT_EQ(Backup(kFat, old), 0u);
    const std::string oldDigest = Digest(old);
    const uint64_t archive = Listed(old);
    // The whole run: how large the new archive grows.
    const std::string whole = work_.file("whole.qbf");
    ASSERT_EQ(RearrangeCut(archive, whole, -1), 0);
    const uint64_t total = FileSize(whole);
    ASSERT_GT(total, 0u);
    constexpr uint64_t kStep = 64 * 1024;
    const std::vector<int64_t> cuts = vxtest::CutPoints(total / kStep + 1, every);
    for (const int64_t cut : cuts) {
      const auto limit = static_cast<int64_t>(cut * kStep);
      SCOPED_TRACE(limit);
      const std::string fresh = work_.file("cut" + std::to_string(cut) + ".qbf");
      const int status = RearrangeCut(archive, fresh, limit);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
      EXPECT_EQ(Digest(old), oldDigest);
      // Nothing takes the half archive for a whole one: it does not
      // open, or its check fails.
      std::vector<uint8_t> look = vxarclist::LookUp("", fresh);
      if (Act(0, kLookUp, look) == 0) {
        EXPECT_NE(Check(vxarclist::HandleIn(look)), 0u);
      }
    }
    // The user starts again: the rearrange finishes and its archive is
    // whole.
    const std::string again = work_.file("again.qbf");
    ASSERT_EQ(RearrangeCut(archive, again, -1), 0);
    std::vector<uint8_t> look = vxarclist::LookUp("", again);
    ASSERT_EQ(Act(0, kLookUp, look), 0u);
    EXPECT_EQ(Check(vxarclist::HandleIn(look)), 0u);
    // The old archive restores as before.
    EXPECT_EQ(Restore(old, kFat), 0u);
    Stop();
    ExpectFat(Window(target_, kFat, kFatSectors, "fat.vol"), "out");
  }
};

TEST_F(RearrangeCrash, ACutLeavesTheOldArchiveWholeAndNoNewOne) {
  VX_NEED_TOOLS("fsck.fat", "mcopy");
  CutAndJudge(false);
}

TEST_F(RearrangeCrash, ACutAtEveryWriteLeavesTheOldArchiveWhole) { CutAndJudge(true); }

}  // namespace
}  // namespace integrityrearrange_test
