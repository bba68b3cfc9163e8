// SPDX-License-Identifier: GPL-2.0-or-later
// The restore action (272), its check (273) and the restore planning's
// entry and in-place route: the block's length rules, the stored copy a
// recorded restore leaves for its replay, the check that leaves no trace,
// and which route the planning takes for a partition target.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "engine/api/actblocks_backup.h"
#include "engine/api/actcodes.h"
#include "engine/base/handles.h"
#include "engine/stub1/arc/arcinfo.h"
#include "engine/stub1/manager/stubentry.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/part/blockfield.h"
#include "engine/stub1/records/storedaction.h"
#include "engine/stub1/tests/arc/archive_double.h"
#include "engine/stub1/tests/arc/arclookup_blocks.h"
#include "engine/stub1/tests/model_fixture.h"
#include "polder/imgref.h"
#include "testsupport/tempdir.h"

namespace arcrestore_action_test {
namespace {

using blockfield::Get;
using blockfield::Put;

constexpr uint32_t kRestore = Code(ActCode::restore), kCheckRestore = Code(ActCode::checkRestore),
                   kOpenStep = Code(ActCode::openStep), kCloseStep = Code(ActCode::closeStep);
constexpr uint32_t kFixed = sizeof(_RESTORE_INFO);

// A restore block: the fixed part and a reference record of `refBytes`
// bytes (its own length set when it has room for it), declaring its
// whole length.
std::vector<uint8_t> RestoreBlock(uint32_t refBytes, uint8_t refKind = 0) {
  std::vector<uint8_t> block(kFixed + refBytes, 0);
  Put<uint32_t>(block.data(), 0, static_cast<uint32_t>(block.size()));
  if (refBytes >= 4) {
    Put<uint16_t>(block.data(), kFixed, static_cast<uint16_t>(refBytes));
    block[kFixed + 3] = refKind;
  }
  return block;
}

uint32_t Act(uint64_t man, uint32_t code, std::vector<uint8_t>& block) {
  return stubAct(man, code, block.data(), static_cast<uint32_t>(block.size()));
}

class RestoreAction : public vxarclist::OpenArchivesTest {
 protected:
  // A real container, listed through 278; its handle.
  uint64_t ListedArchive(const char* password = nullptr) {
    const std::string path = dir_.file("r.qbf");
    vxarclist::MakeContainer(path, password);
    std::vector<uint8_t> lookUp = vxarclist::LookUp("", path, password);
    EXPECT_EQ(vxarclist::Act(278, lookUp), 0u);
    return vxarclist::HandleIn(lookUp);
  }
  vxtest::TempDir dir_;
};

// The length rules of both actions, before anything is looked at.
TEST_F(RestoreAction, LengthRules) {
  struct Case {
    const char* what;
    std::vector<uint8_t> block;
    uint32_t passed;
    uint32_t result;
  };
  std::vector<uint8_t> declaresMore = RestoreBlock(1);
  Put<uint32_t>(declaresMore.data(), 0, 4000);
  std::vector<uint8_t> declaresLess = RestoreBlock(1);
  Put<uint32_t>(declaresLess.data(), 0, 1119);
  const Case cases[] = {
      {"1,119 bytes", std::vector<uint8_t>(1119, 0), 1119, JRV_E_PARAM_TOO_SMALL},
      // 1,120 passes the length rules; a one-byte reference names nothing.
      {"1,120 bytes", RestoreBlock(1), 1120, JRV_E_BAD_PARAMETER},
      {"declares more than passed", declaresMore, 1120, JRV_E_BAD_PARAMETER},
      {"declares less than the least", declaresLess, 1120, JRV_E_PARAM_TOO_SMALL},
      {"reference longer than the block",
       [] {
         auto b = RestoreBlock(200);
         Put<uint16_t>(b.data(), kFixed, 300);
         return b;
       }(),
       kFixed + 200, JRV_E_BAD_PARAMETER},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> b = c.block;
    EXPECT_EQ(stubAct(0, kRestore, b.data(), c.passed), c.result) << c.what;
  }
  EXPECT_EQ(stubAct(0, kRestore, nullptr, 1120), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(stubAct(0, kCheckRestore, nullptr, 1120), JRV_E_BAD_PARAMETER);
  std::vector<uint8_t> small(1119, 0);
  EXPECT_EQ(stubAct(0, kCheckRestore, small.data(), 1119), JRV_E_PARAM_TOO_SMALL);
}

// An archive on an optical disc cannot be named by its reference.
TEST_F(RestoreAction, AnOpticalReferenceIsRefused) {
  std::vector<uint8_t> block = RestoreBlock(polder::kRefFixedBytes + 8, ARCREF_OPTICAL_PART);
  EXPECT_EQ(Act(0, kRestore, block), JRV_E_FROM_OPTICAL_DISC);
}

// Recorded in a step, a restore by archive handle leaves a stored copy
// that names the archive by its reference and the target by nothing but
// its identifier; the archive stays listed.
TEST_F(RestoreAction, ARecordedRestoreStoresTheArchivesReference) {
  archtest::FewKdfIterations fast;
  const uint64_t archive = ListedArchive("secret");
  CArchive* arc = CArchive::FromHandle(archive);
  ASSERT_NE(arc, nullptr);
  std::vector<uint8_t> step(8, 0);
  ASSERT_EQ(Act(0, kOpenStep, step), 0u);
  const uint64_t stepHandle = Get<uint64_t>(step.data(), 0);
  auto* stepMan = static_cast<CStubMan*>(ObjectFromHandle(stepHandle));
  ASSERT_NE(stepMan, nullptr);

  std::vector<uint8_t> block = RestoreBlock(1);
  Put<uint64_t>(block.data(), offsetof(_RESTORE_INFO, archiveHandle), archive);
  Put<uint32_t>(block.data(), offsetof(_RESTORE_INFO, flags), RESTORE_AS_IS);
  Act(stepHandle, kRestore, block);

  const _STUBACTION* stored = stepMan->GetActionList();
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->code, 272);
  const polder::imgref_* ref = arc->GetArchiveRef();
  ASSERT_NE(ref, nullptr);
  ASSERT_EQ(stored->length, kFixed + uint32_t{ref->size});
  EXPECT_EQ(Get<uint32_t>(stored->params, 0), stored->length);
  EXPECT_EQ(Get<uint64_t>(stored->params, offsetof(_RESTORE_INFO, archiveHandle)), 0u);
  EXPECT_EQ(Get<uint64_t>(stored->params, offsetof(_RESTORE_INFO, targetHandle)), 0u);
  EXPECT_EQ(std::memcmp(stored->params + kFixed, ref, ref->size), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(stored->params) + offsetof(_RESTORE_INFO, password),
               "secret");
  EXPECT_EQ(CArchive::FromHandle(archive), arc) << "a recorded restore keeps the archive listed";

  // The replay finds the archive by that reference: the listed one.
  std::vector<uint8_t> replay(stored->params, stored->params + stored->length);
  EXPECT_EQ(Act(stepHandle, kRestore, replay), JRV_E_ARCHIVED_DISK_MISSING)
      << "restored as is, without a target, onto a model that lacks the archived disk";
  EXPECT_EQ(CArchive::FromHandle(archive), arc);
  ASSERT_EQ(Act(stepHandle, kCloseStep, step), 0u);
}

// 273 without a target on an archive that is neither compound nor
// restored as is: refused before any step is opened.
TEST_F(RestoreAction, ACheckWithoutTargetIsRefusedWithoutAStep) {
  const uint64_t archive = ListedArchive();
  std::vector<uint8_t> block = RestoreBlock(1);
  Put<uint64_t>(block.data(), offsetof(_RESTORE_INFO, archiveHandle), archive);
  CStubMan::m_DoActionLog = 1;
  EXPECT_EQ(Act(0, kCheckRestore, block), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(CStubMan::m_pMan->GetActionsCount(), 0u);
  EXPECT_EQ(CStubMan::m_DoActionLog, 1);
}

// A check whose restore fails leaves writing as it was, the action log on
// and no step; it passes the strict flag and asks the step's restore.
TEST_F(RestoreAction, AFailedCheckRestoresTheManagersState) {
  const uint64_t archive = ListedArchive();
  std::vector<uint8_t> block = RestoreBlock(1);
  Put<uint64_t>(block.data(), offsetof(_RESTORE_INFO, archiveHandle), archive);
  Put<uint32_t>(block.data(), offsetof(_RESTORE_INFO, flags), RESTORE_AS_IS);
  for (const int writing : {0, 1}) {
    CBaseObj::m_writeEnable = writing;
    CStubMan::m_DoActionLog = 1;
    // The archived disk is not in this model and a check asks nothing.
    EXPECT_EQ(Act(0, kCheckRestore, block), JRV_E_ARCHIVED_DISK_MISSING) << writing;
    EXPECT_EQ(CBaseObj::IsWriteEnable(), writing);
    EXPECT_EQ(CStubMan::m_DoActionLog, 1);
    std::vector<uint8_t> step(8, 0);
    // No step was left behind: a new one opens at once and closes again.
    ASSERT_EQ(Act(0, kOpenStep, step), 0u);
    EXPECT_EQ(Act(Get<uint64_t>(step.data(), 0), kCloseStep, step), 0u);
  }
  CBaseObj::m_writeEnable = 0;
  EXPECT_NE(CArchive::FromHandle(archive), nullptr) << "a check keeps the archive listed";
}

// ---- The planning --------------------------------------------------------------

// An archive whose information names a partition of `size` sectors.
class SizedArchive : public vxarc::TestArchive {
 public:
  JRV_STATUS GetInfo(_GET_ARCHIVE_INFO* info, int mode) override {
    vxarc::TestArchive::GetInfo(info, mode);
    if (info) {
      info->source.part.Size = size;
      info->source.part.minSize = size / 2;
    }
    return JRV_OK;
  }
  uint64_t size = 0;
};

class RestorePlanning : public vxtest::ModelTest {
 protected:
  void SetUp() override {
    vxtest::ModelTest::SetUp();
    arc_ = new SizedArchive;
    arc_->kindOnRead = ARC_KIND_PARTITION;
    arc_->size = 2048;
  }
  void TearDown() override {
    delete arc_;
    vxtest::ModelTest::TearDown();
  }
  void Keep(uint32_t flags, uint64_t start = 0) {
    std::vector<uint8_t> b = RestoreBlock(1);
    Put<uint32_t>(b.data(), offsetof(_RESTORE_INFO, flags), flags);
    Put<uint64_t>(b.data(), offsetof(_RESTORE_INFO, start), start);
    ASSERT_EQ(arc_->SetRestoreInfo(reinterpret_cast<const _RESTORE_INFO*>(b.data()),
                                   static_cast<uint32_t>(b.size())),
              JRV_OK);
  }
  JRV_STATUS Plan(CBaseObj* target, _RESTORE_INFO* info = nullptr) {
    return man_->ArcRestore(target, arc_, info, RestoreQuestions::asked);
  }
  SizedArchive* arc_ = nullptr;
};

TEST_F(RestorePlanning, EntryChecks) {
  CDisk* disk = AddDisk(0);
  CPartition* part = AddPrimary(disk, 0x07, 2048, 4095);
  Keep(0);
  EXPECT_EQ(man_->ArcRestore(part, nullptr, nullptr, RestoreQuestions::asked), JRV_E_BAD_PARAMETER);
  // An object that is no longer live.
  alignas(CBaseObj) unsigned char room[sizeof(CBaseObj)];
  auto* dead = new (room) CBaseObj(OBJ_TYPE_BASIC_VOLUME);
  dead->~CBaseObj();
  EXPECT_EQ(Plan(dead), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(Plan(nullptr), JRV_E_BAD_OBJECT_TYPE);
  EXPECT_EQ(Plan(disk), JRV_E_ARCHIVE_NOT_FIT) << "a partition archive onto a disk";
}

// A partition of exactly the archived size takes the archive in place:
// the partition's own restore runs and the caller's block names it. Any
// other case goes to routes not built yet, and names nothing.
TEST_F(RestorePlanning, InPlaceRouting) {
  CDisk* disk = AddDisk(0);
  CPartition* exact = AddPrimary(disk, 0x07, 2048, 4095);
  CPartition* larger = AddPrimary(disk, 0x07, 4096, 8191);
  struct Case {
    const char* what;
    CPartition* target;
    uint32_t flags;
    uint64_t start;
    bool inPlace;
  };
  const Case cases[] = {
      {"exact size", exact, 0, 0, true},
      {"exact size at the requested start", exact, 0, 2048, true},
      {"exact size elsewhere than requested", exact, 0, 4096, false},
      {"never in place", exact, RESTORE_NEVER_IN_PLACE, 0, false},
      {"larger partition", larger, 0, 0, false},
  };
  for (const Case& c : cases) {
    Keep(c.flags, c.start);
    std::vector<uint8_t> caller = RestoreBlock(1);
    auto* info = reinterpret_cast<_RESTORE_INFO*>(caller.data());
    // In place the partition's own restore runs, and fails on the test
    // archive, which holds no volume; a re-creation stops before the
    // target goes, the archive having no file to open.
    const JRV_STATUS rc = Plan(c.target, info);
    EXPECT_NE(rc, JRV_OK) << c.what;
    if (c.inPlace) {
      EXPECT_NE(rc, JRV_E_NOT_IMPLEMENTED) << c.what;
    } else {
      EXPECT_TRUE(CBaseObj::Valid(c.target)) << c.what;
    }
    EXPECT_EQ(uint64_t{info->restoredHandle}, c.inPlace ? HandleOf(c.target) : 0u) << c.what;
  }
}

// A disk archive onto a disk goes to the disk's own restore, which opens
// the archive first: its failure to open is the result.
TEST_F(RestorePlanning, DiskTargetRestoresTheDisk) {
  CDisk* disk = AddDisk(0);
  AddPrimary(disk, 0x07, 2048, 4095);
  SizedArchive diskArchive;
  diskArchive.kindOnRead = ARC_KIND_DISK;
  diskArchive.openStatus = JRV_E_FILE_IO;
  EXPECT_EQ(man_->ArcRestore(disk, &diskArchive, nullptr, RestoreQuestions::asked), JRV_E_FILE_IO);
  EXPECT_EQ(diskArchive.opens, 1);
}

// A compound archive goes to the compound restore, which lists its
// members first: the listing's failure is the result.
TEST_F(RestorePlanning, AsIsWithoutTheArchivedDiskAndACompoundArchive) {
  CDisk* disk = AddDisk(0);
  CPartition* part = AddPrimary(disk, 0x07, 2048, 4095);
  Keep(RESTORE_AS_IS);
  EXPECT_EQ(Plan(part), JRV_E_ARCHIVED_DISK_MISSING) << "as is, no archived disk";
  SizedArchive compound;
  compound.kindOnRead = ARC_KIND_COMPOUND;
  EXPECT_EQ(man_->ArcRestore(nullptr, &compound, nullptr, RestoreQuestions::asked),
            JRV_E_INVALID_ARCHIVE)
      << "a compound archive whose members cannot be listed";
}

}  // namespace
}  // namespace arcrestore_action_test
