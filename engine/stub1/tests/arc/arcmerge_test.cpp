// SPDX-License-Identifier: GPL-2.0-or-later
// The merge of archives (281) as the host drives it: a FAT volume backed up
// (274) into a base and two increments in a host folder, the set merged
// into one compound container. The merged archive lists the three, each
// source's database row names it as parent, its index file says it is a
// merged archive, and the sources stay as they were and restore the
// newest state (fsck.fat, mcopy, diff -r). Also the step that only records
// the merge, the block's refusals, and a merge cut at its writes (the
// crash shim kills a program of its own at each write of the container).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/api/actblocks_backup.h"
#include "engine/api/actcodes.h"
#include "engine/api/questioncodes.h"
#include "engine/archtable/archtable.h"
#include "engine/backupindex/backupindexblock.h"
#include "engine/base/handles.h"
#include "engine/stub1/arc/backupindexhost_stub.h"
#include "engine/stub1/arc/newarchive.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/part/blockfield.h"
#include "engine/stub1/tests/arc/arclookup_blocks.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "polder/imghdr.h"
#include "polder/imgref.h"
#include "testsupport/command.h"
#include "testsupport/crashshim.h"
#include "testsupport/cutpoints.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace arcmerge_test {
namespace {

using blockfield::Put;
using vxscan::Sh;

constexpr uint32_t kRestore = Code(ActCode::restore), kBackup = Code(ActCode::backup),
                   kLookUp = Code(ActCode::getArchiveHandle), kMerge = Code(ActCode::mergeArchives),
                   kApply = Code(ActCode::applyStep);
constexpr uint32_t kNoSplit = 0xFFFFFFFFu;
// A GPT disk of 40 MiB with one FAT volume (16 MiB) and one empty
// partition of the same size to restore into.
constexpr uint64_t kFat = 2048, kFatSectors = 32768;
constexpr uint64_t kSpare = 36864;

std::string Q(const std::string& s) { return vxtest::ShellQuote(s); }

std::string FatAt(const std::string& image, uint64_t start) {
  return Q(image + "@@" + std::to_string(start * 512));
}

std::string MakeDisk(const std::string& image, const std::string& tree) {
  int st = 0;
  const std::string basic = ", type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\\n";
  std::string out =
      Sh("rm -f " + Q(image) + " && truncate -s 40M " + Q(image) +
             " && printf 'label: gpt\\nstart=" + std::to_string(kFat) +
             ", size=" + std::to_string(kFatSectors) + basic + "start=" + std::to_string(kSpare) +
             ", size=" + std::to_string(kFatSectors) + basic +
             "' | sfdisk -q --no-reread --no-tell-kernel " + Q(image) +
             " && (mkfs.fat -F 16 -s 4 -n SRCFAT --offset " + std::to_string(kFat) + " " +
             Q(image) + " " + std::to_string(kFatSectors / 2) + ") >/dev/null 2>&1 && mkdir -p " +
             Q(tree + "/docs") + " && head -c 300000 /dev/urandom > " + Q(tree + "/big.bin") +
             " && echo one > " + Q(tree + "/docs/one.txt") + " && mcopy -s -i " +
             FatAt(image, kFat) + " " + Q(tree) + "/* ::/",
         &st);
  return st ? "disk: " + out : "";
}

std::vector<uint8_t> BackupBlock(const std::string& path, uint64_t source, uint32_t flags,
                                 uint64_t base) {
  std::vector<uint8_t> b(sizeof(_BACKUP_INFO) + path.size() + 1, 0);
  auto* info = reinterpret_cast<_BACKUP_INFO*>(b.data());
  info->length = static_cast<uint32_t>(b.size());
  info->sourceHandle = source;
  info->flags = flags;
  info->splitSize = kNoSplit;
  info->compression = 6;
  info->baseHandle = base;
  std::memcpy(b.data() + sizeof(_BACKUP_INFO), path.c_str(), path.size() + 1);
  return b;
}

// The merge block: the new archive's index file and file, then the
// archives merged, the list ended by an empty name.
std::vector<uint8_t> MergeBlock(const std::string& index, const std::string& file,
                                const std::vector<std::string>& merged) {
  std::vector<uint8_t> b(sizeof(_MERGE_ARCHIVES_INFO), 0);
  auto add = [&b](const std::string& name) {
    b.insert(b.end(), name.begin(), name.end());
    b.push_back(0);
  };
  add(index);
  add(file);
  for (const std::string& m : merged) add(m);
  b.push_back(0);
  auto* info = reinterpret_cast<_MERGE_ARCHIVES_INFO*>(b.data());
  info->length = static_cast<uint32_t>(b.size());
  info->count = static_cast<uint32_t>(merged.size() + 1);
  std::strcpy(info->label, "merged set");
  return b;
}

uint32_t Act(uint64_t man, uint32_t code, std::vector<uint8_t>& block) {
  return stubAct(man, code, block.data(), static_cast<uint32_t>(block.size()));
}

std::string Digest(const std::string& path) { return vxscan::Trim(Sh("sha256sum < " + Q(path))); }

// Every file of a folder with its checksum.
std::string FolderDigest(const std::string& dir) {
  return Sh("cd " + Q(dir) + " && find . -type f | sort | xargs -r sha256sum");
}

using ArchiveDirectory::ARC_GUID;

class ArcMerge : public vxstub::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("mkfs.fat", "mcopy", "fsck.fat", "sha256sum", "diff");
    image_ = work_.file("disk.img");
    tree_ = work_.file("tree");
    arcs_ = work_.file("arcs");
    std::filesystem::create_directories(arcs_);
    ASSERT_EQ(MakeDisk(image_, tree_), "");
    ::setenv("XDG_STATE_HOME", work_.file("state").c_str(), 1);
  }
  void TearDown() override {
    CBaseObj::m_writeEnable = 0;
    EngineTest::TearDown();
  }
  void StartEngine() { ASSERT_EQ(Start(image_), 0u); }
  void Stop() {
    CBaseObj::m_writeEnable = 0;
    ASSERT_EQ(stubDone(), 0u);
  }
  uint64_t Listed(const std::string& path) {
    std::vector<uint8_t> look = vxarclist::LookUp("", path);
    EXPECT_EQ(Act(0, kLookUp, look), 0u) << path;
    return vxarclist::HandleIn(look);
  }
  uint32_t Backup(const std::string& path, uint32_t flags = 0, uint64_t base = 0) {
    CBaseObj::m_writeEnable = 1;
    std::vector<uint8_t> b = BackupBlock(path, PartAt(Disk(0), kFat), flags, base);
    const uint32_t rc = Act(0, kBackup, b);
    CBaseObj::m_writeEnable = 0;
    return rc;
  }
  // One more file on the volume, between two backups (the engine is off).
  void ChangeVolume(const std::string& name) {
    int st = 0;
    const std::string out =
        Sh("head -c 20000 /dev/urandom > " + Q(tree_ + "/" + name) + " && mcopy -o -i " +
               FatAt(image_, kFat) + " " + Q(tree_ + "/" + name) + " ::/" + name,
           &st);
    ASSERT_EQ(st, 0) << out;
  }
  // A base and two increments of the FAT volume, each after a change.
  void MakeSet() {
    StartEngine();
    ASSERT_EQ(Backup(Base()), 0u);
    Stop();
    ChangeVolume("two.bin");
    StartEngine();
    ASSERT_EQ(Backup(Inc(1), BACKUP_INCREMENTAL, Listed(Base())), 0u);
    Stop();
    ChangeVolume("three.bin");
    StartEngine();
    ASSERT_EQ(Backup(Inc(2), BACKUP_INCREMENTAL, Listed(Inc(1))), 0u);
    Stop();
  }
  std::string Base() const { return arcs_ + "/base.qbf"; }
  std::string Inc(int n) const { return arcs_ + "/inc" + std::to_string(n) + ".qbf"; }
  std::string Merged() const { return arcs_ + "/merged.qbf"; }
  std::string MergedIndex() const { return arcs_ + "/merged.qfi"; }
  std::vector<std::string> Sources() const { return {Base(), Inc(1), Inc(2)}; }
  std::vector<uint8_t> Merge() { return MergeBlock(MergedIndex(), Merged(), Sources()); }

  // The archive database's row whose Location is the path.
  static bool RowAt(const std::string& path, ARC_GUID* parent, int* parentType,
                    ARC_GUID* id = nullptr) {
    using namespace ArchiveDirectory;
    IArchiveTable* table = getArchiveTable();
    if (!table) return false;
    IsArcLocation at(path.c_str(), Location);
    if (table->select_(PredicateList(at)) != ADB_OK || table->selection().size() != 1) return false;
    CTableRow* row = *table->selection().begin();
    if (parent) row->fieldAsGUID(ParentID, *parent);
    if (parentType) *parentType = row->fieldAsInt(ParentType);
    if (id) row->fieldAsGUID(ArchiveID, *id);
    return true;
  }
  // Restores the archive onto the spare partition; the volume there is
  // clean for fsck.fat and holds the tree.
  void ExpectRestoresTree(const std::string& archive) {
    StartEngine();
    const uint64_t handle = Listed(archive);
    CBaseObj::m_writeEnable = 1;
    std::vector<uint8_t> b(sizeof(_RESTORE_INFO) + 1, 0);
    Put<uint32_t>(b.data(), 0, static_cast<uint32_t>(b.size()));
    Put<uint64_t>(b.data(), offsetof(_RESTORE_INFO, archiveHandle), handle);
    Put<uint64_t>(b.data(), offsetof(_RESTORE_INFO, targetHandle), PartAt(Disk(0), kSpare));
    EXPECT_EQ(Act(0, kRestore, b), 0u) << archive;
    Stop();
    ExpectTreeAt(kSpare);
  }
  // The FAT volume at `start` of the disk is clean for fsck.fat and holds
  // the tree.
  void ExpectTreeAt(uint64_t start, const std::string& image = "") {
    const std::string vol = work_.file("restored.vol");
    const std::string out = work_.file("restored");
    int st = 0;
    std::string said = Sh(
        "dd if=" + Q(image.empty() ? image_ : image) + " of=" + Q(vol) +
            " bs=1M iflag=skip_bytes,count_bytes skip=" + std::to_string(start * 512) +
            " count=" + std::to_string(kFatSectors * 512) + " status=none && fsck.fat -n " + Q(vol),
        &st);
    EXPECT_EQ(st, 0) << said;
    said = Sh("rm -rf " + Q(out) + " && mkdir -p " + Q(out) + " && mcopy -s -n -i " + Q(vol) +
                  " ::/* " + Q(out) + " && diff -r " + Q(tree_) + " " + Q(out),
              &st);
    EXPECT_EQ(st, 0) << said;
  }

  // Another disk with one empty partition where the archived one lay.
  static std::string MakeOtherDisk(const std::string& image) {
    int st = 0;
    const std::string out =
        Sh("rm -f " + Q(image) + " && truncate -s 40M " + Q(image) +
               " && printf 'label: gpt\\nstart=" + std::to_string(kFat) +
               ", size=" + std::to_string(kFatSectors) +
               ", type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\\n' | sfdisk -q --no-reread "
               "--no-tell-kernel " +
               Q(image),
           &st);
    return st ? "sfdisk: " + out : "";
  }

  std::string image_, tree_, arcs_;
};

// ---- The merge -------------------------------------------------------------------

TEST_F(ArcMerge, ABaseAndTwoIncrementsBecomeOneArchiveEachSourceItsChild) {
  MakeSet();
  const std::string sourcesBefore = FolderDigest(arcs_);
  StartEngine();
  std::vector<uint8_t> block = Merge();
  CBaseObj::m_writeEnable = 1;
  ASSERT_EQ(Act(0, kMerge, block), 0u);
  CBaseObj::m_writeEnable = 0;

  // The new container lists the three archives by name.
  CNewArchive* merged = vxarclist::ArchiveOf(Listed(Merged()));
  ASSERT_NE(merged, nullptr);
  ASSERT_EQ(merged->Open(1, 0), JRV_OK);
  const polder::IMGHDR* h = merged->GetHeader();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->arc_kind, IMGHDR_KIND_SET);
  EXPECT_STREQ(h->label, "merged set");
  EXPECT_NE(h->flags & polder::kHdrCompressed, 0) << "the sources are compressed";
  std::vector<std::string> listed;
  polder::RefWalker walk(const_cast<polder::IMGHDR*>(h)->GetRefArea(), h->GetRefSize(),
                         h->ref_count);
  const uint8_t* record = nullptr;
  size_t size = 0;
  while (walk.Next(&record, &size))
    listed.emplace_back(polder::GetRefStrings(record, size).fileName);
  EXPECT_FALSE(walk.Damaged());
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, Sources());
  const ARC_GUID guid{h->guid_low, h->guid_high};
  merged->Close(1);

  // Each source's row names the new archive as its parent, of type 5;
  // the new archive has a row of its own.
  for (const std::string& source : Sources()) {
    ARC_GUID parent{0, 0};
    int type = 0;
    ASSERT_TRUE(RowAt(source, &parent, &type)) << source;
    EXPECT_EQ(parent.low, guid.low) << source;
    EXPECT_EQ(parent.high, guid.high) << source;
    EXPECT_EQ(type, 5) << source;
  }
  ARC_GUID own{0, 0};
  ASSERT_TRUE(RowAt(Merged(), nullptr, nullptr, &own));
  EXPECT_EQ(own.low, guid.low);
  EXPECT_EQ(own.high, guid.high);

  // The index file names the archive as a merged one (type 4).
  _STUB_FILE_INFO where{};
  std::strncpy(where.path, MergedIndex().c_str(), sizeof where.path - 1);
  auto* computer = static_cast<CComputer*>(CStubMan::m_pMan->GetComputer());
  StubBackupInfoIndex::CBackupIndexBlock index(IndexFileHostOf(computer), where);
  ASSERT_EQ(index.Load(), JRV_OK);
  EXPECT_EQ(index.GetArchiveType(), uint32_t{StubBackupInfoIndex::ARCTYPE_DISK});
  EXPECT_STREQ(index.GetArchivePath(), Merged().c_str());
  uint32_t low = 0, high = 0;
  index.GetArchiveGuid(&low, &high);
  EXPECT_EQ(low, guid.low);
  EXPECT_EQ(high, guid.high);
  Stop();

  // The sources are only read, and the newest restores the newest state.
  std::filesystem::remove(Merged());
  std::filesystem::remove(MergedIndex());
  EXPECT_EQ(FolderDigest(arcs_), sourcesBefore);
  ExpectRestoresTree(Inc(2));
}

// The merged archive restored as a whole (272 without a target) onto the
// disk zeroed: its members go back to their archived place, the newest
// last, and the volume there holds the newest state. Run at once, and as
// a host runs it: planned in a step, where the zeroed disk in the archived
// disk's place is asked about once (279, answered "go on"), then applied.
TEST_F(ArcMerge, TheMergedArchiveRestoresTheNewestStateOntoAZeroedDisk) {
  MakeSet();
  StartEngine();
  std::vector<uint8_t> block = Merge();
  CBaseObj::m_writeEnable = 1;
  ASSERT_EQ(Act(0, kMerge, block), 0u);
  CBaseObj::m_writeEnable = 0;
  Stop();

  // The host's answers, installed after each start (the start installs
  // its own).
  static std::vector<uint32_t> asked;
  const auto goOn = [](uint32_t code, void*) -> int32_t {
    asked.push_back(code);
    return 1;
  };
  struct Route {
    const char* name;
    bool planned;
    std::vector<uint32_t> asked;
  };
  for (const Route& r : {Route{"at once", false, {}},
                         Route{"planned and applied", true, {CRITANS_ASIS_DISK_DIFFERS}}}) {
    SCOPED_TRACE(r.name);
    ASSERT_EQ(Sh("rm " + Q(image_) + " && truncate -s 40M " + Q(image_) + " && echo ok"), "ok\n");
    asked.clear();
    StartEngine();
    CritAns = goOn;
    const uint64_t step = r.planned ? OpenStep() : 0;
    std::vector<uint8_t> look = vxarclist::LookUp("", Merged());
    ASSERT_EQ(Act(step, kLookUp, look), 0u);
    const uint64_t handle = vxarclist::HandleIn(look);
    ASSERT_NE(handle, 0u);
    std::vector<uint8_t> b(sizeof(_RESTORE_INFO) + 1, 0);
    Put<uint32_t>(b.data(), 0, static_cast<uint32_t>(b.size()));
    Put<uint64_t>(b.data(), offsetof(_RESTORE_INFO, archiveHandle), handle);
    if (r.planned) {
      EXPECT_EQ(Act(step, kRestore, b), 0u);
      EXPECT_EQ(stubAct(step, kApply, nullptr, 0), 0u);
    } else {
      CBaseObj::m_writeEnable = 1;
      EXPECT_EQ(Act(0, kRestore, b), 0u);
    }
    Stop();
    EXPECT_EQ(asked, r.asked);
    ExpectTreeAt(kFat);
    const std::string after = Sh("sfdisk -d " + Q(image_) + " | grep start=");
    // The archived partition is back at its place; only it was archived.
    EXPECT_NE(after.find("start=        2048, size=       32768"), std::string::npos) << after;
    EXPECT_EQ(after.find("start=       36864"), std::string::npos) << after;
  }
}

// The merged archive restored onto a partition of another disk, as the
// archive merged last restores there: the volume holds the newest state
// (fsck.fat, mcopy, diff -r), the archived disk is left alone. Run at once,
// and planned in a step and applied.
TEST_F(ArcMerge, TheMergedArchiveRestoresTheNewestStateOntoAnotherDisksPartition) {
  MakeSet();
  StartEngine();
  std::vector<uint8_t> block = Merge();
  CBaseObj::m_writeEnable = 1;
  ASSERT_EQ(Act(0, kMerge, block), 0u);
  CBaseObj::m_writeEnable = 0;
  Stop();
  const std::string other = work_.file("other.img");
  const std::string archivedDisk = Digest(image_);
  for (const bool planned : {false, true}) {
    SCOPED_TRACE(planned ? "planned and applied" : "at once");
    ASSERT_EQ(MakeOtherDisk(other), "");
    ASSERT_EQ(Start(image_ + ":" + other), 0u);
    const uint64_t step = planned ? OpenStep() : 0;
    std::vector<uint8_t> look = vxarclist::LookUp("", Merged());
    ASSERT_EQ(Act(step, kLookUp, look), 0u);
    std::vector<uint8_t> b(sizeof(_RESTORE_INFO) + 1, 0);
    Put<uint32_t>(b.data(), 0, static_cast<uint32_t>(b.size()));
    Put<uint64_t>(b.data(), offsetof(_RESTORE_INFO, archiveHandle), vxarclist::HandleIn(look));
    Put<uint64_t>(b.data(), offsetof(_RESTORE_INFO, targetHandle),
                  PartAt(Disk(1, step), kFat, step));
    if (planned) {
      EXPECT_EQ(Act(step, kRestore, b), 0u);
      EXPECT_EQ(stubAct(step, kApply, nullptr, 0), 0u);
    } else {
      CBaseObj::m_writeEnable = 1;
      EXPECT_EQ(Act(0, kRestore, b), 0u);
    }
    Stop();
    ExpectTreeAt(kFat, other);
    const std::string verified = Sh("sgdisk -v " + Q(other));
    EXPECT_NE(verified.find("No problems found"), std::string::npos) << verified;
    EXPECT_EQ(Digest(image_), archivedDisk);
  }
}

// A step records the merge and writes nothing; its application merges.
TEST_F(ArcMerge, AStepRecordsTheMergeAndItsApplyMakesIt) {
  MakeSet();
  StartEngine();
  const std::string before = FolderDigest(arcs_);
  const uint64_t step = OpenStep();
  ASSERT_NE(step, 0u);
  std::vector<uint8_t> block = Merge();
  ASSERT_EQ(Act(step, kMerge, block), 0u);
  EXPECT_EQ(FolderDigest(arcs_), before);
  EXPECT_EQ(Digest(image_), Digest(image_));
  ARC_GUID parent{0, 0};
  ASSERT_TRUE(RowAt(Base(), &parent, nullptr));
  EXPECT_EQ(parent.low | parent.high, 0u) << "a step changed the database";
  ASSERT_EQ(stubAct(step, kApply, nullptr, 0), 0u);
  EXPECT_TRUE(std::filesystem::exists(Merged()));
  EXPECT_TRUE(std::filesystem::exists(MergedIndex()));
  int type = 0;
  ASSERT_TRUE(RowAt(Inc(2), &parent, &type));
  EXPECT_EQ(type, 5);
  EXPECT_NE(parent.low | parent.high, 0u);
  Stop();
}

// A row whose location merely begins with a merged archive's name is not
// that archive's and keeps its parent.
TEST_F(ArcMerge, OnlyTheRowsOfTheMergedNamesGetTheParent) {
  using namespace ArchiveDirectory;
  MakeSet();
  StartEngine();
  IArchiveTable* table = getArchiveTable();
  ASSERT_NE(table, nullptr);
  const ARC_GUID other{0x77, 0x1};
  const std::string longer = Base() + ".old";
  FieldList row;
  row << CTableField(ArchiveID, other) << CTableField(Location, longer.c_str())
      << CTableField(ArchiveType, 1) << CTableField(DBVersion, kDBVersion);
  ASSERT_EQ(table->insert_(row, nullptr, false), 0);
  std::vector<uint8_t> block = Merge();
  CBaseObj::m_writeEnable = 1;
  ASSERT_EQ(Act(0, kMerge, block), 0u);
  CBaseObj::m_writeEnable = 0;
  ARC_GUID parent{0, 0};
  int type = 0;
  ASSERT_TRUE(RowAt(longer, &parent, &type));
  EXPECT_EQ(parent.low | parent.high, 0u);
  EXPECT_NE(type, 5);
  ASSERT_TRUE(RowAt(Base(), &parent, &type));
  EXPECT_EQ(type, 5);
  Stop();
}

// The block's refusals, each before anything is made.
TEST_F(ArcMerge, ABlockThatCannotBeMergedIsRefusedWithItsCode) {
  StartEngine();
  const std::string a = arcs_ + "/a.qbf";
  struct Case {
    const char* what;
    std::vector<uint8_t> block;
    uint32_t length;  // 0: the block's own
    uint32_t want;
  };
  auto declaring = [&](uint32_t declared) {
    std::vector<uint8_t> b = MergeBlock(arcs_ + "/m.qfi", arcs_ + "/m.qbf", {a});
    Put<uint32_t>(b.data(), 0, declared);
    return b;
  };
  const std::vector<Case> cases = {
      {"fixed part only", std::vector<uint8_t>(sizeof(_MERGE_ARCHIVES_INFO), 0), 0,
       JRV_E_PARAM_TOO_SMALL},
      {"declares more than given", declaring(5000), 0, JRV_E_BAD_PARAMETER},
      {"no names", std::vector<uint8_t>(sizeof(_MERGE_ARCHIVES_INFO) + 2, 0), 0,
       JRV_E_BAD_PARAMETER},
      {"over one of its sources", MergeBlock(arcs_ + "/m.qfi", a, {a}), 0, JRV_E_BAD_PARAMETER},
      {"on sftp", MergeBlock(arcs_ + "/m.qfi", "sftp://host/m.qbf", {a}), 0,
       JRV_E_NO_RANDOM_ACCESS},
  };
  CBaseObj::m_writeEnable = 1;
  for (const Case& c : cases) {
    std::vector<uint8_t> b = c.block;
    const uint32_t length = c.length ? c.length : static_cast<uint32_t>(b.size());
    EXPECT_EQ(stubAct(0, kMerge, b.data(), length), c.want) << c.what;
  }
  EXPECT_EQ(stubAct(0, kMerge, nullptr, 2000), uint32_t{JRV_E_BAD_PARAMETER});
  CBaseObj::m_writeEnable = 0;
  EXPECT_TRUE(std::filesystem::is_empty(arcs_));
  Stop();
}

// ---- A merge cut short -----------------------------------------------------------

// The child run of the crash test: the merge the parent named, done whole
// unless the crash shim ends the program at one of its writes. Only the
// parent's run sets the variables; anywhere else there is nothing to do.
TEST_F(ArcMerge, ChildRunOfTheCutMerge) {
  const char* arcs = std::getenv("VX_MERGE_CHILD_ARCS");
  const char* image = std::getenv("VX_MERGE_CHILD_IMAGE");
  if (!arcs || !image) GTEST_SKIP() << "only the crash test runs it";
  arcs_ = arcs;
  image_ = image;
  // The parent's folder: its state, and the archive database the engine
  // keeps in its current folder.
  const char* parent = std::getenv("VX_MERGE_CHILD_DIR");
  ASSERT_NE(parent, nullptr);
  ::setenv("XDG_STATE_HOME", (std::string(parent) + "/state").c_str(), 1);
  ASSERT_EQ(::chdir(parent), 0);
  StartEngine();
  std::vector<uint8_t> block = Merge();
  CBaseObj::m_writeEnable = 1;
  EXPECT_EQ(Act(0, kMerge, block), 0u);
  Stop();
}

class ArcMergeCut : public ArcMerge {
 protected:
  // The merge in a program of its own, with the crash shim on the new
  // container's file: `mode` count or kill, `at` the write it is killed
  // after. The program's wait status.
  int RunChild(const std::string& mode, uint64_t at) {
    Sh("touch " + Q(Merged()));
    const std::string command =
        "cd " + Q(work_.path()) + " && VX_MERGE_CHILD_ARCS=" + Q(arcs_) +
        " VX_MERGE_CHILD_IMAGE=" + Q(image_) + " VX_MERGE_CHILD_DIR=" + Q(work_.path()) +
        " LD_PRELOAD=" + Q(vxtest::CrashShimPath()) + " VX_CRASH_FILE=" + Q(Merged()) +
        " VX_CRASH_MODE=" + mode + " VX_CRASH_AT=" + std::to_string(at) +
        " VX_CRASH_REPORT=" + Q(work_.file("writes")) + " " + Q(self_) +
        " --gtest_filter=ArcMerge.ChildRunOfTheCutMerge >/dev/null 2>&1";
    return std::system(command.c_str());
  }
  // The archives as the backups left them, put back before each cut.
  void Keep() { Sh("cd " + Q(work_.path()) + " && rm -rf kept && cp -a arcs kept"); }
  void PutBack() { Sh("cd " + Q(work_.path()) + " && rm -rf arcs && cp -a kept arcs"); }
  std::string SourcesDigest() {
    std::string all;
    for (const std::string& source : Sources()) all += Digest(source);
    return all;
  }
  void CutAfterEachWrite(bool every);

  std::string self_;
};

void ArcMergeCut::CutAfterEachWrite(bool every) {
  VX_NEED_CRASH_SHIM();
  char exe[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  self_ = exe;
  MakeSet();
  Keep();
  const std::string sources = SourcesDigest();
  ASSERT_EQ(RunChild("count", 0), 0);
  const uint64_t total = std::stoull("0" + vxscan::Trim(Sh("cat " + Q(work_.file("writes")))));
  ASSERT_GT(total, 0u);
  for (const int64_t cut : vxtest::CutPoints(total, every)) {
    SCOPED_TRACE("cut after " + std::to_string(cut + 1) + " of " + std::to_string(total) +
                 " writes");
    PutBack();
    const int status = RunChild("kill", static_cast<uint64_t>(cut) + 1);
    EXPECT_TRUE(WIFSIGNALED(status) || WEXITSTATUS(status) == 137) << status;
    // The sources are as they were, and the half container has no index
    // file that would present it as an archive.
    EXPECT_EQ(SourcesDigest(), sources);
    EXPECT_FALSE(std::filesystem::exists(MergedIndex()));
    // Run again as the user would: the merge is made over the half file.
    StartEngine();
    std::vector<uint8_t> block = Merge();
    CBaseObj::m_writeEnable = 1;
    EXPECT_EQ(Act(0, kMerge, block), 0u);
    CBaseObj::m_writeEnable = 0;
    EXPECT_TRUE(RowAt(Merged(), nullptr, nullptr));
    EXPECT_TRUE(std::filesystem::exists(MergedIndex()));
    Stop();
  }
  // The sources restore the newest state after all the cuts.
  ExpectRestoresTree(Inc(2));
}

TEST_F(ArcMergeCut, ACutAtSampledWritesLeavesTheSourcesAndNoIndexOfTheHalfContainer) {
  CutAfterEachWrite(false);
}
TEST_F(ArcMergeCut, ACutAtEveryWriteLeavesTheSourcesAndNoIndexOfTheHalfContainer) {
  CutAfterEachWrite(true);
}

// ---- The merged archive's restore onto another disk cut short ---------------------

// The child run of the crash test: the merged archive restored at once onto
// the other disk's partition, unless the crash shim ends the program.
TEST_F(ArcMerge, ChildRunOfTheMergedRestore) {
  const char* dir = std::getenv("VX_MERGEDRESTORE_DIR");
  if (!dir) GTEST_SKIP() << "only the crash test runs it";
  const std::string d(dir);
  arcs_ = d + "/arcs";
  image_ = d + "/disk.img";
  ::setenv("XDG_STATE_HOME", (d + "/state").c_str(), 1);
  ASSERT_EQ(::chdir(dir), 0);
  ASSERT_EQ(Start(image_ + ":" + d + "/other.img"), 0u);
  std::vector<uint8_t> look = vxarclist::LookUp("", Merged());
  ASSERT_EQ(Act(0, kLookUp, look), 0u);
  std::vector<uint8_t> b(sizeof(_RESTORE_INFO) + 1, 0);
  Put<uint32_t>(b.data(), 0, static_cast<uint32_t>(b.size()));
  Put<uint64_t>(b.data(), offsetof(_RESTORE_INFO, archiveHandle), vxarclist::HandleIn(look));
  Put<uint64_t>(b.data(), offsetof(_RESTORE_INFO, targetHandle), PartAt(Disk(1), kFat));
  CBaseObj::m_writeEnable = 1;
  EXPECT_EQ(Act(0, kRestore, b), 0u);
  Stop();
}

// The merged archive's restore onto the other disk's partition cut after
// each of its writes: sgdisk finds the other disk's table clean, the
// archived disk is left alone, and the restore asked again finishes with
// the newest state (fsck.fat, mcopy, diff -r).
class ArcMergedRestoreCut : public ArcMerge {
 protected:
  void CutAfterEachWrite(bool every) {
    VX_NEED_CRASH_SHIM();
    char exe[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    MakeSet();
    StartEngine();
    std::vector<uint8_t> block = Merge();
    CBaseObj::m_writeEnable = 1;
    ASSERT_EQ(Act(0, kMerge, block), 0u);
    CBaseObj::m_writeEnable = 0;
    Stop();
    const std::string other = work_.file("other.img"), empty = work_.file("empty.img");
    ASSERT_EQ(MakeOtherDisk(empty), "");
    const std::string archivedDisk = Digest(image_);
    const auto child = [&](const std::string& mode, uint64_t at) {
      const std::string command =
          "VX_MERGEDRESTORE_DIR=" + Q(work_.path()) + " LD_PRELOAD=" + Q(vxtest::CrashShimPath()) +
          " VX_CRASH_FILE=" + Q(other) + " VX_CRASH_BY_NAME=1 VX_CRASH_MODE=" + mode +
          " VX_CRASH_AT=" + std::to_string(at) + " VX_CRASH_REPORT=" + Q(work_.file("writes")) +
          " " + Q(exe) + " --gtest_filter=ArcMerge.ChildRunOfTheMergedRestore >/dev/null 2>&1";
      return std::system(command.c_str());
    };
    Sh("cp " + Q(empty) + " " + Q(other));
    ASSERT_EQ(child("count", 0), 0);
    const uint64_t total = std::stoull("0" + vxscan::Trim(Sh("cat " + Q(work_.file("writes")))));
    ASSERT_GT(total, 0u);
    for (const int64_t cut : vxtest::CutPoints(total, every)) {
      SCOPED_TRACE("cut after " + std::to_string(cut + 1) + " of " + std::to_string(total) +
                   " writes");
      Sh("cp " + Q(empty) + " " + Q(other));
      const int status = child("kill", static_cast<uint64_t>(cut) + 1);
      EXPECT_TRUE(WIFSIGNALED(status) || WEXITSTATUS(status) == 137) << status;
      std::string verified = Sh("sgdisk -v " + Q(other));
      EXPECT_NE(verified.find("No problems found"), std::string::npos) << verified;
      EXPECT_EQ(child("count", 0), 0) << "the restore asked again did not finish";
      verified = Sh("sgdisk -v " + Q(other));
      EXPECT_NE(verified.find("No problems found"), std::string::npos) << verified;
      ExpectTreeAt(kFat, other);
      EXPECT_EQ(Digest(image_), archivedDisk);
    }
  }
};

TEST_F(ArcMergedRestoreCut, ACutAtSampledWritesIsFinishedByTheRestoreAskedAgain) {
  CutAfterEachWrite(false);
}
TEST_F(ArcMergedRestoreCut, ACutAtEveryWriteIsFinishedByTheRestoreAskedAgain) {
  CutAfterEachWrite(true);
}

}  // namespace
}  // namespace arcmerge_test
