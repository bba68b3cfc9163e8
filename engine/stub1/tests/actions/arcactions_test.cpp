// SPDX-License-Identifier: GPL-2.0-or-later
// The archive actions of stubAct as a host meets them: every code's rule
// on its block, the short queries answered on an archive of the list of
// open archives (a test double: the archive classes live elsewhere), the
// lent block devices, the optical drive queries with and without the
// emulated burners, the codes a step records, and an action log that
// never shows a secret of these blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/actblocks_arcquery.h"
#include "engine/api/actcodes.h"
#include "engine/base/handles.h"
#include "engine/stub1/arc/archive.h"
#include "engine/stub1/arc/arclist.h"
#include "engine/stub1/manager/stubentry.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/part/blockfield.h"
#include "engine/stub1/records/storedaction.h"
#include "engine/stub1/tests/stubact_fixture.h"

namespace arcactions_test {

namespace {

using blockfield::Get;
using blockfield::Put;

constexpr uint32_t kNoOp = JRV_E_NOT_SUPPORTED;  // "Invalid operation code"
constexpr uint32_t kPlainArchiveType = 10;

// A block device that counts its ends.
class CountedBlock final : public FDISK::CVolumeRWBlock {
 public:
  explicit CountedBlock(int* destroyed) : m_destroyed(destroyed) {}
  uint32_t ReadBlocks(const uint64_t&, void*, uint32_t) override { return 0; }
  uint32_t WriteBlocks(const uint64_t&, const void*, uint32_t) override { return 0; }
  uint32_t GetBlockSize() override { return 512; }
  void SetBlockSize(uint32_t) override {}
  uint64_t GetNumberOfBlocks() override { return 8; }
  void Destroy() override {
    ++*m_destroyed;
    delete this;
  }
  void SetReadWriteMode(bool) override {}

 private:
  ~CountedBlock() = default;
  int* m_destroyed;
};

// An archive that records what the actions ask of it.
class FakeArchive : public CArchive {
 public:
  explicit FakeArchive(uint32_t type = OBJ_TYPE_NEW_ARCHIVE, int* deleted = nullptr)
      : CArchive(type), m_deleted(deleted) {}
  ~FakeArchive() override {
    if (m_deleted) ++*m_deleted;
  }
  JRV_STATUS GetInfo(_GET_ARCHIVE_INFO* info, int cached) override {
    calls += "GetInfo(" + std::to_string(cached) + ")";
    info->kind = 1;
    return 0x7001;
  }
  JRV_STATUS GetInfo2(_GET_ARCHIVE_INFO* info) override {
    calls += "GetInfo2";
    info->kind = 2;
    return 0x7002;
  }
  JRV_STATUS GetInfoFromIndexFile(_GET_ARCHIVE_INFO* info) override {
    calls += "GetInfoFromIndexFile";
    info->kind = 3;
    return 0x7003;
  }
  const polder::imgref_* GetArchiveRef() override {
    return reference.empty() ? nullptr : reinterpret_cast<const polder::imgref_*>(reference.data());
  }
  JRV_STATUS CreateRWBlock(FDISK::CVolumeRWBlock** block) override {
    *block = new CountedBlock(blockEnds);
    ++blocksMade;
    return JRV_OK;
  }
  uint32_t OldExcludesCompatibility_LoadExcludesFile(void* masks) override {
    calls += masks ? "Excludes(masks)" : "Excludes";
    return 0x2468;
  }
  JRV_STATUS CloseFiles() override {
    ++closes;
    return JRV_OK;
  }

  std::string calls;
  std::vector<uint8_t> reference;
  int blocksMade = 0, blocksDestroyed = 0, closes = 0;
  int* blockEnds = &blocksDestroyed;  // where the blocks count their ends

 private:
  int* m_deleted;
};

class ArcActions : public vxstub::EngineTest {
 protected:
  uint32_t StartEngine(uint32_t flags = 0) { return Start("", STUBINIT_NO_DISKS | flags); }
  // An archive made for the test and listed, as the list owns it.
  FakeArchive* Listed(uint32_t type = OBJ_TYPE_NEW_ARCHIVE, int* deleted = nullptr) {
    auto* a = new FakeArchive(type, deleted);
    EXPECT_EQ(CStubMan::m_pArcList->AddArcToList(a), 0u);
    return a;
  }
  static uint32_t Act(uint64_t man, ActCode code, std::vector<uint8_t>& block) {
    return stubAct(man, Code(code), block.data(), static_cast<uint32_t>(block.size()));
  }
};

// Every code's rule: the least block reaches the code (its handler's
// answer on a zeroed block), one byte less is refused with the code's
// own answer, a null block with another.
TEST_F(ArcActions, EveryCodesRuleOnItsBlock) {
  ASSERT_EQ(StartEngine(), 0u);
  struct Case {
    ActCode code;
    uint32_t least;    // 0: no rule on the length
    uint32_t atLeast;  // the answer to a zeroed block of `least` bytes
    uint32_t shorter;  // one byte less
    uint32_t null;     // a null block of `least` bytes
  };
  constexpr uint32_t kSmall = JRV_E_PARAM_TOO_SMALL, kBad = JRV_E_BAD_PARAMETER,
                     kMem = JRV_E_NO_MEMORY, kArc = JRV_E_INVALID_ARCHIVE, kFile = JRV_E_FILE_IO;
  const Case cases[] = {
      {ActCode::restore, 1120, kSmall, kSmall, kBad},  // a zeroed block declares no length
      {ActCode::checkRestore, 1120, kSmall, kSmall, kBad},
      {ActCode::backup, 3974, kBad, kSmall, kBad},             // declares no length
      {ActCode::getArchiveHandle, 1096, kFile, kSmall, kBad},  // no names: nothing opens
      {ActCode::getArchiveParent, 16, 0, kNoOp, kBad},         // no archive: no parent
      {ActCode::getArchiveChildren, 25, kBad, kNoOp, kBad},
      {ActCode::mergeArchives, 1224, kBad, kSmall, kBad},  // names no archive to make
      {ActCode::getArchiveInfo, 4362, kArc, kNoOp, kBad},
      {ActCode::getCDburners, 6, 0, kMem, kBad},                      // no drive here
      {ActCode::getBurnerInfo, 517, JRV_E_NO_SUCH_DISK, kMem, kBad},  // drive 0
      {ActCode::checkIntegrity, 1120, kSmall, kSmall, kBad},          // declares no length
      {ActCode::predictArchiveSize, 3974, kBad, kSmall, kBad},        // declares no length
      {ActCode::getArchiveInfo2, 4362, kArc, kNoOp, kBad},
      {ActCode::getArchiveIndexInfo, 4362, kArc, kNoOp, kBad},
      {ActCode::deleteArchive, 1096, kBad, kNoOp, kBad},        // declares no length
      {ActCode::rearrangeArchive, 3990, kSmall, kSmall, kBad},  // declares no length
      {ActCode::archive319, 9, kArc, kNoOp, kBad},
      {ActCode::archive320, 12, kArc, kSmall, kBad},
      {ActCode::archive321, 12, 0, kSmall, kBad},
      {ActCode::archive324, 1096, kBad, kSmall, kBad},  // neither handle nor name
      {ActCode::archive326, 0, 0, 0, 0},
      {ActCode::addArchiveToDB, 4, kBad, kNoOp, kNoOp},  // no ticket
      {ActCode::queryArchivePartitionDependences, 21, kBad, kNoOp, kNoOp},
      {ActCode::removeFolder, 1847, 0, kSmall, kBad},               // writing is off: nothing goes
      {ActCode::getArchiveExcludeFiles, 2111, kFile, kNoOp, kBad},  // the look-up finds none
  };
  int archiveRows = 0;
  for (const ActCodeRow& row : acttable::kRows) archiveRows += row.archive() ? 1 : 0;
  EXPECT_EQ(archiveRows, static_cast<int>(std::size(cases))) << "a code without its case";
  for (const Case& c : cases) {
    SCOPED_TRACE(Code(c.code));
    const ActCodeRow* row = FindActCode(Code(c.code));
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->archive());
    std::vector<uint8_t> block(std::max<uint32_t>(c.least, 1), 0);
    EXPECT_EQ(stubAct(0, Code(c.code), block.data(), c.least), c.atLeast);
    if (c.least > 0) {
      std::vector<uint8_t> shorter(c.least - 1 + 1, 0);
      EXPECT_EQ(stubAct(0, Code(c.code), shorter.data(), c.least - 1), c.shorter);
    }
    EXPECT_EQ(stubAct(0, Code(c.code), nullptr, c.least), c.null);
  }
  // A code that is no archive action, handed to the archive dispatch,
  // does nothing.
  std::vector<uint8_t> block(16, 0xA5);
  for (int32_t code : {0, 275, 288, 9999, -1})
    EXPECT_EQ(CStubMan::m_pMan->ActArc(code, block.data(), 16, nullptr), 0u) << code;
  EXPECT_EQ(block, std::vector<uint8_t>(16, 0xA5));
}

// 282, 306 and 307 ask the archive that the handle names for its record;
// a dead handle and a live object of another kind are no archive.
TEST_F(ArcActions, InformationRecordsComeFromALiveArchiveOnly) {
  ASSERT_EQ(StartEngine(), 0u);
  FakeArchive* live = Listed();
  FakeArchive* plain = Listed(kPlainArchiveType);
  auto* gone = new FakeArchive;
  const uint64_t dead = HandleOf(gone);
  delete gone;
  const uint64_t manager = HandleOf(CStubMan::m_pMan);
  struct Case {
    ActCode code;
    const char* asked;
    uint32_t result;
    uint32_t kind;
  };
  const Case cases[] = {
      {ActCode::getArchiveInfo, "GetInfo(1)", 0x7001, 1},
      {ActCode::getArchiveInfo2, "GetInfo2", 0x7002, 2},
      {ActCode::getArchiveIndexInfo, "GetInfoFromIndexFile", 0x7003, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    for (FakeArchive* a : {live, plain}) {
      a->calls.clear();
      std::vector<uint8_t> info(sizeof(_GET_ARCHIVE_INFO), 0);
      Put<uint64_t>(info.data(), 0, HandleOf(a));
      EXPECT_EQ(Act(0, c.code, info), c.result);
      EXPECT_EQ(a->calls, c.asked);
      EXPECT_EQ(Get<uint32_t>(info.data(), offsetof(_GET_ARCHIVE_INFO, kind)), c.kind);
    }
    for (uint64_t other : {dead, manager, uint64_t{0}, uint64_t{1} << 40}) {
      std::vector<uint8_t> info(sizeof(_GET_ARCHIVE_INFO), 0);
      Put<uint64_t>(info.data(), 0, other);
      EXPECT_EQ(Act(0, c.code, info), JRV_E_INVALID_ARCHIVE) << other;
      EXPECT_EQ(Get<uint32_t>(info.data(), offsetof(_GET_ARCHIVE_INFO, kind)), 0u);
    }
  }
}

TEST_F(ArcActions, ReferenceKindIsTheReferencesTypeByte) {
  ASSERT_EQ(StartEngine(), 0u);
  FakeArchive* a = Listed();
  _GET_ARCHIVE_REF_KIND query{};
  query.archive = HandleOf(a);
  query.kind = 0x77;
  // Without a reference record the archive is no archive to ask.
  EXPECT_EQ(stubAct(0, Code(ActCode::archive319), &query, sizeof query), JRV_E_INVALID_ARCHIVE);
  EXPECT_EQ(query.kind, 0x77);
  for (uint8_t kind : {0, 3, 4, 5, 6}) {
    a->reference.assign(sizeof(polder::imgref_) + 3, 0);
    a->reference[3] = kind;
    query.kind = 0x77;
    EXPECT_EQ(stubAct(0, Code(ActCode::archive319), &query, sizeof query), 0u);
    EXPECT_EQ(query.kind, kind);
  }
}

// The block device of an archive crosses the interface as a number the
// engine lent; a number it did not lend destroys nothing.
TEST_F(ArcActions, BlockDevicesAreLentByNumberAndTakenBack) {
  ASSERT_EQ(StartEngine(), 0u);
  FakeArchive* a = Listed();
  _GET_ARCHIVE_RWBLOCK request{};
  request.archive = HandleOf(a);
  ASSERT_EQ(stubAct(0, Code(ActCode::archive320), &request, sizeof request), 0u);
  const uint32_t first = request.block;
  EXPECT_NE(first, 0u);
  EXPECT_EQ(a->blocksMade, 1);
  // Asking again gives the old block back first.
  ASSERT_EQ(stubAct(0, Code(ActCode::archive320), &request, sizeof request), 0u);
  EXPECT_EQ(a->blocksDestroyed, 1);
  EXPECT_NE(request.block, first);
  const uint32_t second = request.block;

  // A number nobody was lent, the first again (taken back already) and
  // no number at all: nothing is destroyed.
  for (uint32_t forged : {second + 1000, first, 0u}) {
    _GET_ARCHIVE_RWBLOCK back{};
    back.block = forged;
    EXPECT_EQ(stubAct(0, Code(ActCode::archive321), &back, sizeof back), 0u) << forged;
    EXPECT_EQ(back.block, forged);
    EXPECT_EQ(a->blocksDestroyed, 1);
  }
  // 321 takes the block back; the field keeps its old value.
  _GET_ARCHIVE_RWBLOCK back{};
  back.block = second;
  EXPECT_EQ(stubAct(0, Code(ActCode::archive321), &back, sizeof back), 0u);
  EXPECT_EQ(a->blocksDestroyed, 2);
  EXPECT_EQ(back.block, second);

  // 320 for an archive that is gone still takes the given block back, and
  // the field no longer names it.
  ASSERT_EQ(stubAct(0, Code(ActCode::archive320), &request, sizeof request), 0u);
  request.archive = HandleOf(CStubMan::m_pMan);
  EXPECT_EQ(stubAct(0, Code(ActCode::archive320), &request, sizeof request), JRV_E_INVALID_ARCHIVE);
  EXPECT_EQ(request.block, 0u);
  EXPECT_EQ(a->blocksDestroyed, 3);
  EXPECT_EQ(a->blocksMade, 3);
}

// A block a caller still holds at the engine's end goes before the
// archive under it.
TEST_F(ArcActions, TheEnginesEndTakesBackTheBlocksStillLent) {
  ASSERT_EQ(StartEngine(), 0u);
  int archivesDeleted = 0, blocksDestroyed = 0;
  FakeArchive* a = Listed(OBJ_TYPE_NEW_ARCHIVE, &archivesDeleted);
  a->blockEnds = &blocksDestroyed;
  _GET_ARCHIVE_RWBLOCK request{};
  request.archive = HandleOf(a);
  ASSERT_EQ(stubAct(0, Code(ActCode::archive320), &request, sizeof request), 0u);
  EXPECT_EQ(stubDone(), 0u);
  EXPECT_EQ(blocksDestroyed, 1);
  EXPECT_EQ(archivesDeleted, 1);
  // The number names nothing any more.
  ASSERT_EQ(StartEngine(), 0u);
  _GET_ARCHIVE_RWBLOCK back{};
  back.block = request.block;
  EXPECT_EQ(stubAct(0, Code(ActCode::archive321), &back, sizeof back), 0u);
  EXPECT_EQ(blocksDestroyed, 1);
}

// 326 closes every listed archive's files and keeps them listed; the
// list is the newest first and owns what it lists.
TEST_F(ArcActions, CloseAllClosesEveryListedArchiveAndTheEndDeletesThem) {
  ASSERT_EQ(StartEngine(), 0u);
  ASSERT_NE(CStubMan::m_pArcList, nullptr);
  EXPECT_EQ(CStubMan::m_pArcList->GetMan(), CStubMan::m_pMan);
  EXPECT_EQ(CStubMan::m_pArcList->GetObjType(), static_cast<uint32_t>(OBJ_TYPE_ARC_LIST));
  int deleted = 0;
  FakeArchive* older = Listed(OBJ_TYPE_NEW_ARCHIVE, &deleted);
  FakeArchive* newer = Listed(OBJ_TYPE_VHD_ARCHIVE, &deleted);
  EXPECT_EQ(CStubMan::m_pArcList->GetFirstItem()->archive, newer);
  // Listing again adds nothing; a null item is passed over by every walk.
  EXPECT_EQ(CStubMan::m_pArcList->AddArcHandle(older), 0u);
  ASSERT_EQ(CStubMan::m_pArcList->AddArcToList(nullptr), 0u);
  EXPECT_EQ(CStubMan::m_pArcList->GetEntries(), 3u);

  EXPECT_EQ(stubAct(0, Code(ActCode::archive326), nullptr, 0), 0u);
  EXPECT_EQ(older->closes, 1);
  EXPECT_EQ(newer->closes, 1);
  EXPECT_EQ(CStubMan::m_pArcList->GetEntries(), 3u);
  EXPECT_EQ(CStubMan::m_pArcList->Present(older), 1);

  // A step's manager shares the one list.
  const uint64_t step = OpenStep();
  ASSERT_NE(step, 0u);
  EXPECT_EQ(stubAct(step, Code(ActCode::archive326), nullptr, 0), 0u);
  EXPECT_EQ(older->closes, 2);

  EXPECT_EQ(stubDone(), 0u);
  EXPECT_EQ(deleted, 2);
  EXPECT_EQ(CStubMan::m_pArcList, nullptr);
}

// 347 with a live archive asks it for the list and stores the answer; it
// opens and closes nothing. Without one it needs the look-up by names.
TEST_F(ArcActions, OldExcludesOfALiveArchiveOpenNothing) {
  ASSERT_EQ(StartEngine(), 0u);
  FakeArchive* a = Listed();
  std::vector<uint8_t> query(sizeof(_GET_ARCHIVE_EXCLUDES), 0);
  Put<uint64_t>(query.data(), 0, HandleOf(a));
  EXPECT_EQ(Act(0, ActCode::getArchiveExcludeFiles, query), 0u);
  EXPECT_EQ(a->calls, "Excludes");
  EXPECT_EQ(Get<uint32_t>(query.data(), offsetof(_GET_ARCHIVE_EXCLUDES, result)), 0x2468u);
  EXPECT_EQ(a->closes, 0);
  EXPECT_EQ(CStubMan::m_pArcList->GetEntries(), 1u);

  a->calls.clear();
  std::vector<uint8_t> byName(sizeof(_GET_ARCHIVE_EXCLUDES), 0);
  Put<uint64_t>(byName.data(), 0, HandleOf(CStubMan::m_pMan));
  EXPECT_EQ(Act(0, ActCode::getArchiveExcludeFiles, byName), JRV_E_FILE_IO);
  EXPECT_EQ(a->calls, "");
  EXPECT_EQ(Get<uint32_t>(byName.data(), offsetof(_GET_ARCHIVE_EXCLUDES, result)), 0u);
}

// This machine has no drive that writes discs: the list is empty and
// every drive number but the emulated burners' is out of range, the
// record left as it was.
TEST_F(ArcActions, WithoutADriveTheListIsEmptyAndNoBurnerIsDescribed) {
  ASSERT_EQ(StartEngine(), 0u);
  std::vector<uint8_t> list(16, 0);
  list[4] = 11;
  EXPECT_EQ(Act(0, ActCode::getCDburners, list), 0u);
  EXPECT_EQ(list[4], 0u);
  for (int drive : {0, 1, 2, 100, 105, 255}) {
    std::vector<uint8_t> record(sizeof(_OBR_BURNER_RECORD), 0x5A);
    record[0] = static_cast<uint8_t>(drive);
    EXPECT_EQ(Act(0, ActCode::getBurnerInfo, record), JRV_E_NO_SUCH_DISK) << drive;
    EXPECT_EQ(std::vector<uint8_t>(record.begin() + 1, record.end()),
              std::vector<uint8_t>(record.size() - 1, 0x5A));
  }
}

// With the emulator flag the four emulated burners are the drives; a
// list without room for them learns how many there are, and the room a
// caller claims never reaches past its block.
TEST_F(ArcActions, EmulatedBurnersAreListedAndDescribed) {
  ASSERT_EQ(StartEngine(STUBINIT_OBR_EMULATOR), 0u);
  struct ListCase {
    uint32_t length;  // of the block
    uint8_t room;     // claimed
    uint32_t result;
  };
  const ListCase lists[] = {{16, 10, 0},
                            {9, 4, 0},
                            {9, 3, JRV_E_NO_MEMORY},
                            {8, 200, JRV_E_NO_MEMORY},
                            {6, 0, JRV_E_NO_MEMORY},
                            {6, 255, JRV_E_NO_MEMORY}};
  for (const ListCase& c : lists) {
    SCOPED_TRACE(c.length);
    // The block sits in a larger buffer whose tail must stay untouched.
    std::vector<uint8_t> buffer(c.length + 32, 0xEE);
    std::fill(buffer.begin(), buffer.begin() + c.length, 0);
    buffer[4] = c.room;
    EXPECT_EQ(stubAct(0, Code(ActCode::getCDburners), buffer.data(), c.length), c.result);
    EXPECT_EQ(buffer[4], 4u);
    if (c.result == 0) {
      EXPECT_EQ(std::string(buffer.begin() + 5, buffer.begin() + 9), "efgh");
    }
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + c.length, buffer.end()),
              std::vector<uint8_t>(32, 0xEE));
  }
  struct BurnerCase {
    uint8_t drive;
    uint32_t flags;
    const char* name;
  };
  const BurnerCase burners[] = {{'e', 0x3, "CD Burner Emulator"},
                                {'f', 0x60, "DVD Burner Emulator"},
                                {'g', 0x60, "DVD DL Burner Emulator"},
                                {'h', 0x180, "BD Burner Emulator"}};
  for (const BurnerCase& c : burners) {
    _OBR_BURNER_RECORD record{};
    std::memset(&record, 0x5A, sizeof record);
    record.drive = c.drive;
    EXPECT_EQ(stubAct(0, Code(ActCode::getBurnerInfo), &record, sizeof record), 0u);
    EXPECT_EQ(static_cast<uint32_t>(record.flags), c.flags);
    EXPECT_STREQ(record.name, c.name);
    EXPECT_STREQ(record.vendor, "Vantry X");
    // The fields are cleared behind their texts.
    EXPECT_EQ(record.name[255], 0);
  }
  // The engine's end takes the emulation away with it.
  EXPECT_EQ(stubDone(), 0u);
  ASSERT_EQ(StartEngine(), 0u);
  std::vector<uint8_t> list(16, 0);
  list[4] = 10;
  EXPECT_EQ(Act(0, ActCode::getCDburners, list), 0u);
  EXPECT_EQ(list[4], 0u);
}

// In a step the physical archive codes are recorded for the replay; the
// others run at once and leave no record.
TEST_F(ArcActions, AStepRecordsThePhysicalArchiveCodesOnly) {
  ASSERT_EQ(StartEngine(), 0u);
  const uint64_t step = OpenStep();
  ASSERT_NE(step, 0u);
  struct Case {
    ActCode code;
    uint32_t length;
    bool recorded;
    uint32_t answer;  // what the handler answers while the step plans
  };
  const Case cases[] = {
      {ActCode::restore, 1120, true, JRV_E_PARAM_TOO_SMALL},
      {ActCode::deleteArchive, 1096, false, 0},
      {ActCode::backup, 3974, true, JRV_E_BAD_PARAMETER},  // declares no length
      {ActCode::rearrangeArchive, 64, false, 0},
      {ActCode::mergeArchives, 1224, true, JRV_E_BAD_PARAMETER},  // names no archive
      {ActCode::archive326, 0, false, 0},
      {ActCode::removeFolder, 1847, true, JRV_OK},
  };
  std::vector<uint32_t> expected, answers;
  for (const Case& c : cases) {
    std::vector<uint8_t> block(std::max<uint32_t>(c.length, 1), 0);
    stubAct(step, Code(c.code), block.data(), c.length);
    if (c.recorded) {
      expected.push_back(Code(c.code));
      answers.push_back(c.answer);
    }
  }
  CStubMan* man = stubGetMan(step);
  ASSERT_NE(man, nullptr);
  std::vector<uint32_t> recorded, kept;
  for (_STUBACTION* s = man->GetActionList(); s; s = s->next) {
    recorded.push_back(static_cast<uint32_t>(s->code));
    // What the handler answered is kept with the record.
    kept.push_back(static_cast<uint32_t>(s->result));
  }
  EXPECT_EQ(recorded, expected);
  EXPECT_EQ(kept, answers);
}

// The passwords and credentials of the physical archive codes' blocks
// never reach the action log, which names the actions all the same.
TEST_F(ArcActions, TheActionLogKeepsTheBlocksSecrets) {
  ASSERT_EQ(StartEngine(), 0u);
  const uint64_t step = OpenStep();
  ASSERT_NE(step, 0u);
  const std::string secret = "Hunter2-secret";
  auto put = [&](std::vector<uint8_t>& block, uint32_t at) {
    std::memcpy(block.data() + at, secret.c_str(), secret.size() + 1);
  };
  struct Case {
    ActCode code;
    uint32_t length;
    std::vector<uint32_t> passwords;    // password texts
    std::vector<uint32_t> credentials;  // _NetCredentials records: user and password
  };
  const Case cases[] = {
      {ActCode::restore, 1200, {208}, {465}},
      {ActCode::backup, 3974, {45}, {302, 2130 + 1189}},
      {ActCode::mergeArchives, 1300, {12}, {269}},
      {ActCode::removeFolder, 1847, {}, {1189}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> block(c.length, 0);
    Put<uint32_t>(block.data(), 0, c.length);
    for (uint32_t at : c.passwords) put(block, at);
    for (uint32_t at : c.credentials) {
      block[at] = 1;  // a user name and a password
      put(block, at + 1);
      put(block, at + 278);
    }
    stubAct(step, Code(c.code), block.data(), c.length);
  }
  ASSERT_EQ(stubDone(), 0u);
  std::ifstream in(work_.file("stubact_vq.log"));
  std::stringstream text;
  text << in.rdbuf();
  const std::string log = text.str();
  EXPECT_NE(log.find("Backup partition or disk"), std::string::npos) << log;
  EXPECT_NE(log.find("Restore partition or disk"), std::string::npos);
  EXPECT_NE(log.find("Merge archives into one archive"), std::string::npos);
  EXPECT_NE(log.find("Remove the folder with all its content"), std::string::npos);
  EXPECT_EQ(log.find("Hunter2"), std::string::npos) << log;
}

}  // namespace

}  // namespace arcactions_test
