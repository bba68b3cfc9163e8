// SPDX-License-Identifier: GPL-2.0-or-later
// The list of open archives and the archive handles callers hold: real
// containers in a temporary folder found and opened through action 278,
// closed through 324, an increment's base found through 279; the list's
// matching rules on archives listed by the test; and the list's ownership
// of what it deletes.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/actblocks_arcquery.h"
#include "engine/api/actcodes.h"
#include "engine/backupindex/backupindexblock.h"
#include "engine/backupindex/backupinfoblock.h"
#include "engine/base/handles.h"
#include "engine/base/progressrwstat.h"
#include "engine/stub1/arc/arclist.h"
#include "engine/stub1/arc/backupindexhost_stub.h"
#include "engine/stub1/arc/newarchive.h"
#include "engine/stub1/manager/stubentry.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/part/blockfield.h"
#include "engine/stub1/tests/arc/archive_double.h"
#include "engine/stub1/tests/arc/arclookup_blocks.h"
#include "engine/stub1/tests/model_fixture.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "polder/refarea.h"
#include "polder/tests/archive_support.h"
#include "testsupport/tempdir.h"

namespace arclist_test {
namespace {

using archtest::Bytes;
using blockfield::Get;
using blockfield::Put;
using StubBackupInfoIndex::CBackupIndexBlock;
using vxarclist::Act;
using vxarclist::ArchiveOf;
using vxarclist::HandleIn;
using vxarclist::LookUp;
using vxarclist::MakeContainer;
using vxarclist::MakeIndex;

constexpr int32_t kGetHandle = 278, kParent = 279, kInfo = 282, kClose = 324;

class ArcList : public vxarclist::OpenArchivesTest {
 protected:
  vxtest::TempDir dir_;
};

// The same archive asked for twice, also under its name in other case, is
// one listed object with one handle; an archive that cannot be opened is
// not listed.
TEST_F(ArcList, OpeningAnArchiveTwiceGivesTheSameHandle) {
  const std::string path = dir_.file("Arc.qbf");
  MakeContainer(path);
  std::vector<uint8_t> first = LookUp("", path);
  ASSERT_EQ(Act(kGetHandle, first), 0u);
  ASSERT_NE(ArchiveOf(HandleIn(first)), nullptr);
  EXPECT_EQ(ArchiveOf(HandleIn(first))->GetOpenCount(), 0u) << "validation closes again";
  std::vector<uint8_t> again = LookUp("", path);
  ASSERT_EQ(Act(kGetHandle, again), 0u);
  EXPECT_EQ(HandleIn(again), HandleIn(first));
  std::string upper = path;
  upper.replace(upper.size() - 7, 7, "ARC.QBF");
  std::vector<uint8_t> otherCase = LookUp("", upper);
  ASSERT_EQ(Act(kGetHandle, otherCase), 0u);
  EXPECT_EQ(HandleIn(otherCase), HandleIn(first));
  EXPECT_EQ(List().GetEntries(), 1u);

  std::vector<uint8_t> missing = LookUp("", dir_.file("none.qbf"));
  EXPECT_EQ(Act(kGetHandle, missing), JRV_E_FILE_IO);
  EXPECT_EQ(HandleIn(missing), 0u);
  EXPECT_EQ(List().GetEntries(), 1u);
}

// A protected archive opens only with its password, whether it is new to
// the list or listed already; an empty password is no way in.
TEST_F(ArcList, AProtectedArchiveOpensOnlyWithItsPassword) {
  archtest::FewKdfIterations fast;
  const std::string path = dir_.file("p.qbf");
  MakeContainer(path, "secret");
  struct Case {
    const char* password;
    uint32_t result;
  };
  // Before it is listed: the container itself refuses.
  for (const Case& c : {Case{"wrong", JRV_E_WRONG_PASSWORD}, Case{"", JRV_E_WRONG_PASSWORD}}) {
    std::vector<uint8_t> block = LookUp("", path, c.password);
    EXPECT_EQ(Act(kGetHandle, block), c.result) << c.password;
    EXPECT_EQ(List().GetEntries(), 0u);
  }
  std::vector<uint8_t> right = LookUp("", path, "secret");
  ASSERT_EQ(Act(kGetHandle, right), 0u);
  // Listed: the list's own check refuses the same way.
  for (const Case& c : {Case{"wrong", JRV_E_WRONG_PASSWORD}, Case{"", JRV_E_WRONG_PASSWORD},
                        Case{"secretX", JRV_E_WRONG_PASSWORD}, Case{"secret", 0}}) {
    std::vector<uint8_t> block = LookUp("", path, c.password);
    EXPECT_EQ(Act(kGetHandle, block), c.result) << c.password;
    EXPECT_EQ(HandleIn(block), c.result ? 0u : HandleIn(right)) << c.password;
  }
  EXPECT_EQ(List().GetEntries(), 1u);
}

// 324 closes what it names, by handle or by the archive's GUID or index
// name; the archive stays listed, and a later 278 finds it again.
TEST_F(ArcList, ClosingKeepsTheArchiveListed) {
  const std::string path = dir_.file("c.qbf");
  MakeContainer(path);
  std::vector<uint8_t> block = LookUp("", path);
  ASSERT_EQ(Act(kGetHandle, block), 0u);
  CNewArchive* arc = ArchiveOf(HandleIn(block));
  ASSERT_NE(arc, nullptr);
  ASSERT_EQ(arc->Open(1, 1), JRV_OK);
  ASSERT_EQ(arc->Open(1, 1), JRV_OK);
  EXPECT_EQ(Act(kClose, block), 0u);
  EXPECT_EQ(arc->GetOpenCount(), 1u);
  // By the GUID of its header, with a name that is no archive's.
  std::vector<uint8_t> byGuid = LookUp("no-such-index", "", nullptr, arc->GetHeader()->Guid());
  EXPECT_EQ(Act(kClose, byGuid), 0u);
  EXPECT_EQ(arc->GetOpenCount(), 0u);
  EXPECT_EQ(List().GetEntries(), 1u);
  std::vector<uint8_t> again = LookUp("", path);
  ASSERT_EQ(Act(kGetHandle, again), 0u);
  EXPECT_EQ(HandleIn(again), HandleIn(block));

  // Neither a handle nor a name; a first name that runs past the block.
  std::vector<uint8_t> empty = LookUp("", "");
  EXPECT_EQ(Act(kClose, empty), JRV_E_BAD_PARAMETER);
  std::vector<uint8_t> unended = LookUp("index", "");
  unended.resize(offsetof(_GET_ARCHIVE_HANDLE, names) + 3);
  Put<uint32_t>(unended.data(), 0, static_cast<uint32_t>(unended.size()));
  EXPECT_EQ(Act(kClose, unended), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(Act(kGetHandle, unended), JRV_E_BAD_PARAMETER);
}

// A caller that knows only an index path whose file is gone still finds
// the listed archive by that name; the direct forms find the same object.
TEST_F(ArcList, AMissingIndexFileFallsBackToTheNames) {
  const std::string path = dir_.file("n.qbf");
  const std::string index = dir_.file("gone.qfi");
  MakeContainer(path);
  std::vector<uint8_t> both = LookUp(index, path);
  ASSERT_EQ(Act(kGetHandle, both), 0u);
  std::vector<uint8_t> indexOnly = LookUp(index, "");
  ASSERT_EQ(Act(kGetHandle, indexOnly), 0u);
  EXPECT_EQ(HandleIn(indexOnly), HandleIn(both));
  EXPECT_EQ(List().GetEntries(), 1u);

  CStubMan* man = CStubMan::m_pMan;
  vxarc::OwnedRefPtr ref = vxarc::OwnedRef(path.c_str());
  EXPECT_EQ(HandleOf(man->ArcGetHandle(static_cast<CPartition*>(nullptr), ref.get(), nullptr,
                                       nullptr, 1)),
            HandleIn(both));
  EXPECT_EQ(man->GetLastError(), 0u);
  EXPECT_EQ(HandleOf(man->ArcGetHandle(ObjID_tag{}, ref.get(), nullptr, nullptr, 0)),
            HandleIn(both));
  EXPECT_EQ(man->ArcGetHandle(static_cast<CPartition*>(nullptr), nullptr, nullptr, nullptr, 1),
            nullptr);
  EXPECT_EQ(man->GetLastError(), JRV_E_BAD_PARAMETER);
  vxarc::OwnedRefPtr missing = vxarc::OwnedRef(dir_.file("none.qbf").c_str());
  EXPECT_EQ(man->ArcGetHandle(ObjID_tag{}, missing.get(), nullptr, nullptr, 1), nullptr);
  EXPECT_EQ(man->GetLastError(), JRV_E_FILE_IO);
  EXPECT_EQ(List().GetEntries(), 1u);
}

// 279 answers the archive an increment was made from, found through the
// base reference its header carries; a full archive has none.
TEST_F(ArcList, TheParentOfAnIncrementIsItsBase) {
  const std::string basePath = dir_.file("base.qbf");
  const std::string incPath = dir_.file("inc.qbf");
  MakeContainer(basePath);
  {
    auto base = vxarc::NewArchiveAt(basePath);
    ASSERT_EQ(base->Open(0, 0), JRV_OK);
    MakeContainer(incPath, nullptr, base.get());
    EXPECT_EQ(base->Close(1), 0u);
  }
  std::vector<uint8_t> inc = LookUp("", incPath);
  ASSERT_EQ(Act(kGetHandle, inc), 0u);
  std::vector<uint8_t> parent(16, 0);
  Put<uint64_t>(parent.data(), 0, HandleIn(inc));
  ASSERT_EQ(Act(kParent, parent), 0u);
  CNewArchive* base = ArchiveOf(Get<uint64_t>(parent.data(), 8));
  ASSERT_NE(base, nullptr);
  EXPECT_STREQ(base->GetArchiveName(), basePath.c_str());
  EXPECT_EQ(ArchiveOf(HandleIn(inc))->GetOpenCount(), 0u) << "the child is closed again";
  // The increment's information record names the same base at offset 8;
  // the base's own names none.
  std::vector<uint8_t> info(sizeof(_GET_ARCHIVE_INFO), 0);
  Put<uint64_t>(info.data(), 0, HandleIn(inc));
  ASSERT_EQ(Act(kInfo, info), 0u);
  EXPECT_EQ(Get<uint64_t>(info.data(), 8), HandleOf(base));
  Put<uint64_t>(info.data(), 0, HandleOf(base));
  ASSERT_EQ(Act(kInfo, info), 0u);
  EXPECT_EQ(Get<uint64_t>(info.data(), 8), 0u);
  // The base is listed: asking for it by name gives the same object.
  std::vector<uint8_t> byName = LookUp("", basePath);
  ASSERT_EQ(Act(kGetHandle, byName), 0u);
  EXPECT_EQ(ArchiveOf(HandleIn(byName)), base);
  // The base has no parent; a dead handle none either.
  Put<uint64_t>(parent.data(), 0, HandleIn(byName));
  Put<uint64_t>(parent.data(), 8, 0xFFFF);
  EXPECT_EQ(Act(kParent, parent), 0u);
  EXPECT_EQ(Get<uint64_t>(parent.data(), 8), 0u);
  // The text form reaches the same parent.
  EXPECT_EQ(CStubMan::m_pMan->ArcGetParent(incPath.c_str()), base);
  EXPECT_EQ(CStubMan::m_pMan->ArcGetParent(""), nullptr);
}

// The class of a new archive comes from the type its index records: a
// type nobody knows makes no archive, and a virtual-container type makes
// one that opens the file as a virtual disk, which a container file is
// not; either way nothing is listed.
TEST_F(ArcList, AnIndexOfAnUnknownArchiveTypeListsNothing) {
  const std::string path = dir_.file("t.qbf");
  MakeContainer(path);
  struct Case {
    uint32_t type;
    uint32_t result;
  };
  for (const Case& c :
       {Case{StubBackupInfoIndex::ARCTYPE_VHD_INCREMENT, JRV_E_UNKNOWN_IMAGE_TYPE},
        Case{StubBackupInfoIndex::ARCTYPE_VHDX, JRV_E_UNKNOWN_IMAGE_TYPE}, Case{3, JRV_E_NO_MEMORY},
        Case{0x77, JRV_E_NO_MEMORY}, Case{StubBackupInfoIndex::ARCTYPE_PARTITION, 0}}) {
    SCOPED_TRACE(c.type);
    const std::string index = dir_.file("t" + std::to_string(c.type) + ".qfi");
    MakeIndex(index, path, c.type);
    std::vector<uint8_t> block = LookUp(index, path);
    EXPECT_EQ(Act(kGetHandle, block), c.result);
    EXPECT_EQ(List().GetEntries(), c.result ? 0u : 1u);
    EXPECT_EQ(HandleIn(block) != 0, c.result == 0);
  }
}

// ---- Matching, on archives the test lists itself -----------------------------

struct Listed {
  const char* file;
  const char* index;
  uint64_t guid;
  bool child;
};

struct MatchCase {
  const char* name;
  Listed listed;
  const char* file;
  const char* index;
  uint64_t guid;
  uint8_t role;
  uint8_t kind;
  bool matches;
};

class ArcListMatch : public ArcList, public testing::WithParamInterface<MatchCase> {};

TEST_P(ArcListMatch, FindsTheListedArchiveOnlyWhenTheReferenceNamesIt) {
  const MatchCase& c = GetParam();
  auto* parent = new vxarc::TestArchive;
  vxarc::OwnedRefPtr parentRef = vxarc::OwnedRef("/p/set.qbf");
  ASSERT_EQ(parent->Create(nullptr, parentRef.get(), nullptr, nullptr), JRV_OK);
  ASSERT_EQ(List().AddArcToList(parent), 0u);
  auto* listed = new vxarc::TestArchive;
  vxarc::OwnedRefPtr ref(
      CArchive::CreateEmptyRef3(c.listed.index, c.listed.file, c.listed.guid, false, nullptr));
  ASSERT_EQ(listed->Create(nullptr, ref.get(), nullptr, nullptr), JRV_OK);
  if (c.listed.child) listed->SetParentArchive(parent);
  ASSERT_EQ(List().AddArcToList(listed), 0u);

  vxarc::OwnedRefPtr wanted(CArchive::CreateEmptyRef3(c.index, c.file, c.guid, false, nullptr));
  wanted->role = c.role;
  wanted->kind = c.kind;
  // Without the check nothing is opened: a miss lists a new object.
  CArchive* found = List().GetArcHandle(nullptr, wanted.get(), nullptr, nullptr, 0, 0);
  EXPECT_EQ(found == listed, c.matches);
  EXPECT_NE(found, parent);
}

constexpr uint64_t kG1 = 0x1111222233334444ull, kG2 = 0x5555666677778888ull;
constexpr uint8_t kByName = ARCREF_MATCH_BY_NAME;

INSTANTIATE_TEST_SUITE_P(
    Cases, ArcListMatch,
    testing::Values(
        MatchCase{"SameGuid", {"/a.qbf", "", kG1, false}, "/other.qbf", "", kG1, 0, 0, true},
        MatchCase{"OtherGuidSameName", {"/a.qbf", "", kG1, false}, "/a.qbf", "", kG2, 0, 0, false},
        MatchCase{"ByNameBitIgnoresGuid",
                  {"/a.qbf", "", kG1, false},
                  "/a.qbf",
                  "",
                  kG2,
                  kByName,
                  0,
                  true},
        MatchCase{
            "FileNameCaseBlind", {"/x/Arc.qbf", "", 0, false}, "/x/aRC.QBF", "", 0, 0, 0, true},
        MatchCase{"FileNamesDifferIndexSame",
                  {"/a.qbf", "/i.qfi", 0, false},
                  "/b.qbf",
                  "/i.qfi",
                  0,
                  0,
                  0,
                  false},
        MatchCase{"IndexNamesCaseBlind", {"", "/I.qfi", 0, false}, "", "/i.QFI", 0, 0, 0, true},
        MatchCase{"EmptyFileNameIndexIsArchiveName",
                  {"/a.qbf", "/i.qfi", 0, false},
                  "",
                  "/A.QBF",
                  0,
                  0,
                  0,
                  true},
        MatchCase{"NoIndexNoFile", {"/a.qbf", "", 0, false}, "", "", 0, 0, 0, false},
        MatchCase{"ChildPassedOver", {"/c.qbf", "", 0, true}, "/c.qbf", "", 0, 0, 0, false},
        MatchCase{"ChildByName", {"/c.qbf", "", 0, true}, "/c.qbf", "", 0, kByName, 0, true},
        MatchCase{"OpticalNeverMatched",
                  {"/a.qbf", "", 0, false},
                  "/a.qbf",
                  "",
                  0,
                  0,
                  ARCREF_OPTICAL_PART,
                  false},
        MatchCase{"OtherLocationType",
                  {"/a.qbf", "", 0, false},
                  "/a.qbf",
                  "",
                  0,
                  0,
                  ARCREF_REMOVABLE,
                  false}),
    [](const testing::TestParamInfo<MatchCase>& i) { return std::string(i.param.name); });

// A disk archive on removable media is read again by a new object when the
// caller asks for a fresh one (the disc may have changed); any other listed
// archive is handed out as it is.
TEST_F(ArcList, AFreshLookUpRereadsADiskArchiveOnRemovableMedia) {
  struct Case {
    int32_t kind;
    uint8_t firstRefKind;
    int fresh;
    bool same;
  };
  for (const Case& c : {Case{ARC_KIND_DISK, ARCREF_REMOVABLE, 1, false},
                        Case{ARC_KIND_DISK, ARCREF_REMOVABLE, 0, true},
                        Case{ARC_KIND_DISK, ARCREF_HOST_FILE, 1, true},
                        Case{ARC_KIND_PARTITION, ARCREF_REMOVABLE, 1, true}}) {
    SCOPED_TRACE(std::to_string(c.kind) + " " + std::to_string(c.firstRefKind) + " " +
                 std::to_string(c.fresh));
    auto* listed = new vxarc::TestArchive;
    vxarc::OwnedRefPtr ref = vxarc::OwnedRef("/media/disc.qbf");
    ASSERT_EQ(listed->Create(nullptr, ref.get(), nullptr, nullptr), JRV_OK);
    archtest::HeaderShape shape;
    shape.refBytes = 8192;
    Bytes header = archtest::MakeHeader(shape);
    vxarc::OwnedRefPtr part = vxarc::OwnedRef("/media/disc.qbf");
    part->kind = c.firstRefKind;
    ASSERT_NE(naInsertRef(reinterpret_cast<polder::IMGHDR*>(header.data()), part.get(), nullptr),
              nullptr);
    ASSERT_EQ(listed->SetHeader(header.data(), header.size()), JRV_OK);
    listed->kindOnRead = c.kind;
    ASSERT_EQ(listed->GetInfo(nullptr, 1), JRV_OK);
    ASSERT_EQ(List().AddArcToList(listed), 0u);
    CArchive* found = List().GetArcHandle(nullptr, ref.get(), nullptr, nullptr, 0, c.fresh);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found == listed, c.same);
    EXPECT_TRUE(List().Present(listed));
    List().FreeArcsList();
  }
}

// ---- What the list owns --------------------------------------------------------

// An archive that counts its ends and answers the children the test gives.
class OwnedArchive : public vxarc::TestArchive {
 public:
  explicit OwnedArchive(int* deleted) : m_deleted(deleted) {}
  ~OwnedArchive() override { ++*m_deleted; }
  JRV_STATUS GetChildren(uint64_t** table, uint32_t* count, uint32_t) override {
    if (childrenError) return childrenError;
    *count = static_cast<uint32_t>(children.size());
    *table = new uint64_t[children.size() + 1];
    for (size_t i = 0; i < children.size(); ++i) (*table)[i] = HandleOf(children[i]);
    return JRV_OK;
  }
  JRV_STATUS CloseFiles() override {
    ++closes;
    return JRV_OK;
  }
  std::vector<CArchive*> children;
  JRV_STATUS childrenError = JRV_OK;
  int closes = 0;

 private:
  int* m_deleted;
};

TEST_F(ArcList, DelArcFromListDeletesAListedArchiveOnce) {
  int deleted = 0;
  auto* a = new OwnedArchive(&deleted);
  ASSERT_EQ(List().AddArcToList(a), 0u);
  const uint64_t handle = HandleOf(a);
  EXPECT_EQ(List().DelArcFromList(a), 0u);
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(List().GetEntries(), 0u);
  EXPECT_EQ(ObjectFromHandle(handle), nullptr);
  // Asked again with the same (now dead) pointer: not listed, untouched.
  EXPECT_EQ(List().DelArcFromList(a), 0u);
  EXPECT_EQ(List().DeleteArcHandle(a), 0u);
  EXPECT_EQ(deleted, 1);
  // An archive the list does not hold stays its owner's.
  OwnedArchive own(&deleted);
  EXPECT_EQ(List().DelArcFromList(&own), 0u);
  EXPECT_EQ(List().DelArcFromList(nullptr), 0u);
  EXPECT_EQ(deleted, 1);
  // Taken apart, it closes its files and its listed children go, as the
  // list's own; the archive itself stays.
  auto* listedChild = new OwnedArchive(&deleted);
  ASSERT_EQ(List().AddArcToList(listedChild), 0u);
  own.children = {listedChild};
  EXPECT_EQ(List().DeleteArcHandle(&own), 0u);
  EXPECT_EQ(deleted, 2);
  EXPECT_EQ(own.closes, 1);
  EXPECT_TRUE(own.Valid());
  EXPECT_EQ(List().GetEntries(), 0u);
}

TEST_F(ArcList, DeleteArcHandleTakesTheListedChildrenAndGrandchildren) {
  int deleted = 0;
  auto* disk = new OwnedArchive(&deleted);
  auto* part = new OwnedArchive(&deleted);
  auto* extended = new OwnedArchive(&deleted);
  extended->kindOnRead = ARC_KIND_EXTENDED;
  auto* logical = new OwnedArchive(&deleted);
  OwnedArchive unlisted(&deleted);
  extended->children = {logical};
  disk->children = {part, &unlisted, extended};
  for (CArchive* a : std::vector<CArchive*>{disk, part, extended, logical})
    ASSERT_EQ(List().AddArcToList(a), 0u);
  auto* other = new OwnedArchive(&deleted);
  ASSERT_EQ(List().AddArcToList(other), 0u);

  // A children list that cannot be read deletes nothing.
  disk->childrenError = JRV_E_FILE_IO;
  EXPECT_EQ(List().DeleteArcHandle(disk), JRV_E_FILE_IO);
  EXPECT_EQ(deleted, 0);
  disk->childrenError = JRV_OK;

  EXPECT_EQ(List().DeleteArcHandle(disk), 0u);
  EXPECT_EQ(deleted, 4);
  EXPECT_EQ(List().GetEntries(), 1u);
  EXPECT_TRUE(List().Present(other));
  EXPECT_TRUE(unlisted.Valid());
  EXPECT_EQ(List().DeleteArcHandle(nullptr), 0u);
}

// ---- Passwords and credentials ----------------------------------------------------

TEST(ArcValidate, APasswordOpensOnlyTheArchiveItBelongsTo) {
  struct Case {
    const char* stored;  // null: none
    const char* given;
    int valid;
  };
  const std::string longer(300, 'x');
  const Case cases[] = {
      {nullptr, nullptr, 1},         {nullptr, "", 1},        {nullptr, "any", 1},
      {"secret", "secret", 1},       {"secret", "Secret", 0}, {"secret", "secre", 0},
      {"secret", "secretX", 0},      {"secret", "", 0},       {"secret", nullptr, 0},
      {"secret", longer.c_str(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stored ? c.stored : "(none)") + " / " +
                 (c.given ? c.given : "(null)"));
    vxarc::TestArchive arc;
    vxarc::OwnedRefPtr ref = vxarc::OwnedRef("/a.qbf");
    ASSERT_EQ(arc.Create(nullptr, ref.get(), c.stored, nullptr), JRV_OK);
    EXPECT_EQ(arc.IsValidArcPassword(c.given), c.valid);
  }
}

TEST(ArcValidate, GivenCredentialsMustAgreeWithTheStoredOnes) {
  auto share = [](const char* user, const char* password) {
    _NetCredentials c{};
    c.kind = NETCRED_SHARE;
    std::strncpy(c.share.userName, user, sizeof c.share.userName - 1);
    std::strncpy(c.share.password, password, sizeof c.share.password - 1);
    return c;
  };
  auto ftp = [](const char* user, const char* password, const char* key) {
    _NetCredentials c{};
    c.kind = NETCRED_FTP;
    std::strncpy(c.ftp.userName, user, sizeof c.ftp.userName - 1);
    std::strncpy(c.ftp.password, password, sizeof c.ftp.password - 1);
    std::strncpy(c.ftp.privateKeyPath, key, sizeof c.ftp.privateKeyPath - 1);
    return c;
  };
  _NetCredentials other{};
  other.kind = 7;
  const std::string longUser(270, 'u');  // past 256 characters, inside its field
  struct Case {
    const char* name;
    _NetCredentials stored;
    _NetCredentials given;
    uint32_t result;
  };
  const Case cases[] = {
      {"share same", share("bob", "pw"), share("bob", "pw"), 0},
      {"share other password", share("bob", "pw"), share("bob", "px"), JRV_E_LOGON_FAILURE},
      {"share other user", share("bob", "pw"), share("eve", "pw"), JRV_E_LOGON_FAILURE},
      {"share long user", share(longUser.c_str(), "pw"), share(longUser.c_str(), "pw"), 0},
      {"share long user differs at its end", share(longUser.c_str(), "pw"),
       share((longUser.substr(0, 269) + "v").c_str(), "pw"), JRV_E_LOGON_FAILURE},
      {"share nothing stored", share("", ""), share("eve", "px"), 0},
      {"share empty given password", share("bob", "pw"), share("bob", ""), JRV_E_LOGON_FAILURE},
      {"ftp same", ftp("u", "p", "/k"), ftp("u", "p", "/k"), 0},
      {"ftp other key", ftp("u", "p", "/k"), ftp("u", "p", "/j"), JRV_E_LOGIN_FAILED},
      {"ftp empty given password", ftp("u", "p", ""), ftp("u", "", ""), JRV_E_LOGIN_FAILED},
      {"ftp key not stored", ftp("u", "p", ""), ftp("u", "p", "/j"), 0},
      {"other kind", share("bob", "pw"), other, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vxarc::TestArchive arc;
    arc.SetNetCredentials(&c.stored);
    EXPECT_EQ(arc.ValidateNetCredentials(&c.given), c.result);
    EXPECT_EQ(arc.ValidateNetCredentials(nullptr), 0u);
  }
}

}  // namespace
}  // namespace arclist_test

// The list asks the manager it was made for about the model: it never
// outlives that manager, also one that was the root only for a while.
TEST(ArcListLife, TheListGoesWithTheManagerItWasMadeFor) {
  if (CStubMan::m_pMan || CStubMan::m_pArcList) GTEST_SKIP() << "an engine is running";
  {
    vxtest::TestMan first;
    CStubMan::m_pMan = &first;
    JRV_STATUS err = JRV_OK;
    {
      CStubMan step(first, &err);
      ASSERT_EQ(err, 0u);
    }
    ASSERT_NE(CStubMan::m_pArcList, nullptr);
    EXPECT_EQ(CStubMan::m_pArcList->GetMan(), &first);
    CStubMan::m_pMan = nullptr;  // no longer the root when it goes
  }
  EXPECT_EQ(CStubMan::m_pArcList, nullptr);
}
