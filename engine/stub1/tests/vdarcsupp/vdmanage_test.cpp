// SPDX-License-Identifier: GPL-2.0-or-later
// Pin, label and delete of archives kept in virtual disk containers, and
// their entry into and removal from the archive database, on a real
// backup and increments written beside it (vdmanage_fixture.h). The index
// files are judged by the outside reader, the folders by the test's own
// look.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/actblocks_vdarcinfo.h"
#include "engine/api/actblocks_vdrive.h"
#include "engine/api/actcodes.h"
#include "engine/stub1/tests/capturelog.h"
#include "engine/stub1/tests/vdarcsupp/hosttablefile.h"
#include "engine/stub1/tests/vdarcsupp/vdmanage_fixture.h"
#include "engine/stub1/tests/vdrive/filelocator.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_backupexisting.h"
#include "testsupport/treepaths.h"

namespace vdmanage_test {
namespace {

using namespace vdmanagetest;

constexpr uint32_t kConnect = Code(ActCode::connectVirtualDrives), kReadOnly = 1;

class VdManage : public ManageFixture {};

// The archive database kept in a file of the test's folder (the place the
// engine's own table would be told), in a table of its own, as the
// engine's start makes it: what earlier tests left in the process-wide one
// is not this test's. 861 can save rows only with a place to keep them.
struct DatabaseFile {
  explicit DatabaseFile(const std::string& folder) {
    ArchiveDirectory::SetTableFileMaker(&vdarcdbtest::MakeHostFile);
    ArchiveDirectory::doneArchiveTable();
    table = ArchiveDirectory::getArchiveTable();
    if (!table) return;
    table->setLocation(("file://" + folder).c_str());
    table->setName("archive.dir");
  }
  ~DatabaseFile() {
    ArchiveDirectory::doneArchiveTable();
    ArchiveDirectory::SetTableFileMaker(nullptr);
  }
  DatabaseFile(const DatabaseFile&) = delete;
  DatabaseFile& operator=(const DatabaseFile&) = delete;
  ArchiveDirectory::IArchiveTable* table = nullptr;
};

// Pin and unpin through 859: the reference's pinned bit follows the
// request; asking for the state it has already writes nothing; the
// archive leaves the list of open archives either way.
TEST_F(VdManage, PinAndUnpinSetTheReferenceBitAndLeaveTheList) {
  AddIncrement(1, 0, 1);
  struct Case {
    const char* what;
    uint32_t incr;
    bool pin;
    bool pinnedAfter;
    bool unchanged;
  };
  const Case cases[] = {
      {"pin the increment", 1, true, true, false}, {"pin it again", 1, true, true, true},
      {"unpin it", 1, false, false, false},        {"unpin it again", 1, false, false, true},
      {"pin the base", 0, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = Digest(BaseIndex());
    ASSERT_NE(Open(Index(c.incr)), nullptr);
    ASSERT_EQ(PinAction(c.incr, c.pin), 0u);
    auto ref = RefOf(BaseIndex(), c.incr);
    EXPECT_EQ((std::stoi(ref["flags"]) & 0x08) != 0, c.pinnedAfter);
    EXPECT_EQ(std::stoi(ref["flags"]) & 0x01, 0);
    EXPECT_EQ(Digest(BaseIndex()) == before, c.unchanged);
    EXPECT_EQ(vdindextest::Oracle(BaseIndex())["torn"], "0");
    EXPECT_FALSE(Listed(GuidOf(c.incr)));
  }
  // The log frame of the last run.
  const std::string log = Shell("cat " + ShellQuote(work_.path()) + "/zid*");
  EXPECT_NE(log.find("PinArc, pin, archive path: " + BaseIndex()), std::string::npos) << log;
  EXPECT_NE(log.find("\nPinArc result: 0x0 (\"Successful operation\")\n"), std::string::npos);
}

// 860 writes the label into the reference and the archive's own record;
// the archive stays open with the new text.
TEST_F(VdManage, ALabelReachesTheReferenceTheRecordAndTheOpenArchive) {
  AddIncrement(1, 0, 1);
  for (const uint32_t n : {0u, 1u}) {
    SCOPED_TRACE(n);
    const std::string label = "label of " + std::to_string(n) + " \xc3\xa9t\xc3\xa9";
    _VD_ARCHIVE_LABEL_INFO b;
    NameFile(&b.selector, Index(n));
    std::memset(b.label, 'x', sizeof b.label);  // no terminator: cut at the field's end
    std::memcpy(b.label, label.c_str(), label.size() + 1);
    ASSERT_EQ(stubAct(0, kLabel, &b, sizeof b), 0u);
    EXPECT_EQ(RefOf(BaseIndex(), n)["comment"], label);
    EXPECT_EQ(ArcOf(Index(n))["comment"], label);
    EXPECT_EQ(vdindextest::Oracle(Index(n))["torn"], "0");
    VD_Arc::_VDGuid g;
    g.Set(GuidOf(n));
    VD_Arc::VDArcListItem* item = VD_Arc::VD_Arc_VDArcList_GetItem(&g, nullptr, nullptr);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(std::string(item->arc->comment), label);
  }
  // A label that fills the whole field keeps its last byte for the end.
  _VD_ARCHIVE_LABEL_INFO b;
  NameFile(&b.selector, Index(1));
  std::memset(b.label, 'y', sizeof b.label);
  ASSERT_EQ(stubAct(0, kLabel, &b, sizeof b), 0u);
  EXPECT_EQ(RefOf(BaseIndex(), 1)["comment"], std::string(511, 'y'));
}

// Deleting the last increment: its reference is marked deleted, its own
// files go, a file of someone else in its folder stays with the folder,
// and the parent is left bit for bit.
TEST_F(VdManage, DeletingTheLastIncrementRemovesOnlyItsOwnFiles) {
  AddIncrement(1, 0, 1);
  AddIncrement(2, 1, 2);
  const std::string foreign = IncFolder(2, 1, 2) + "/notes.txt";
  TempDir::Write(foreign, "mine");
  const std::string parentDigest = Digest(Container(1)), parentIndex = Digest(Index(1));
  const std::string incFolder2 = IncFolder(2, 1, 2);
  AddRow(GuidOf(2), Index(2));
  ASSERT_TRUE(InDatabase(GuidOf(2)));
  vxtest::CaptureLog log;
  ASSERT_EQ(Manage(2, VD_ArcSupp::VDArcManage_Delete, &log), JRV_OK) << log.Text();
  EXPECT_TRUE(log.Text().ends_with(
      "Delete archive index file '" + Index(2) + "' ... Ok\nDelete archive file '" + Container(2) +
      "' ... Ok\nKeep archive folder '" + incFolder2 + "': it holds other files\n"))
      << log.Text();
  auto ref = RefOf(BaseIndex(), 2);
  EXPECT_EQ(std::stoi(ref["flags"]) & 0x09, 0x01);
  EXPECT_FALSE(Exists(Index(2)));
  EXPECT_FALSE(Exists(Container(2)));
  EXPECT_EQ(TempDir::Read(foreign), "mine");
  EXPECT_EQ(Digest(Container(1)), parentDigest);
  EXPECT_EQ(Digest(Index(1)), parentIndex);
  EXPECT_EQ(std::stoi(RefOf(BaseIndex(), 1)["flags"]) & 0x01, 0);
  EXPECT_FALSE(Listed(GuidOf(2)));
  EXPECT_FALSE(InDatabase(GuidOf(2)));
  // Without the stranger's file the folder goes too.
  ::unlink(foreign.c_str());
  ASSERT_EQ(Manage(1, VD_ArcSupp::VDArcManage_Delete, nullptr), JRV_OK);
  EXPECT_FALSE(Exists(IncFolder(1, 0, 1)));
  EXPECT_TRUE(Exists(Container(0)));
  Shell("qemu-img check -q " + ShellQuote(Container(0)));
  EXPECT_TRUE(Exists(incFolder2));
}

// What a delete refuses, with its code and line; nothing changes.
TEST_F(VdManage, RefusedDeletesChangeNothing) {
  AddIncrement(1, 0, 1);
  AddIncrement(2, 1, 2, /*pinned=*/true);
  struct Case {
    const char* what;
    uint32_t incr;
    JRV_STATUS rc;
    const char* line;
  };
  const Case cases[] = {
      {"a pinned last increment", 2, JRV_E_VD_ARC_PINNED,
       "!!!Error:  Delete pinned archive is not possible\n"},
      {"an increment with a child", 1, JRV_E_VD_CANT_DELETE,
       "!!!Error: Delete selected archive is not possible\n"},
      {"a base under a pinned increment", 0, JRV_E_VD_CANT_DELETE,
       "!!!Error: Delete selected archive is not possible\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = Digest(BaseIndex());
    vxtest::CaptureLog log;
    EXPECT_EQ(Manage(c.incr, VD_ArcSupp::VDArcManage_Delete, &log), c.rc);
    // The chain's tree is written first; the refusal ends the log.
    EXPECT_TRUE(log.Text().ends_with(c.line)) << log.Text();
    EXPECT_EQ(Digest(BaseIndex()), before);
    EXPECT_TRUE(Exists(Index(c.incr)));
    EXPECT_TRUE(Exists(Container(c.incr)));
  }
}

// A base whose increments are not pinned may be deleted by the tree's
// rules, but its increments' containers are differences of its own: the
// delete is refused while it has one.
TEST_F(VdManage, ABaseWithAnIncrementIsNotDeleted) {
  AddIncrement(1, 0, 1);
  vxtest::CaptureLog log;
  EXPECT_EQ(Manage(0, VD_ArcSupp::VDArcManage_Delete, &log), JRV_E_VD_CANT_DELETE);
  EXPECT_TRUE(log.Text().ends_with("!!!Error: Delete selected archive is not possible\n"));
  EXPECT_EQ(std::stoi(RefOf(BaseIndex(), 0)["flags"]) & 0x01, 0);
  EXPECT_TRUE(Exists(Container(0)));
  EXPECT_TRUE(Exists(BaseIndex()));
}

// With the connection flag, a delete of an archive whose container is
// connected as a disk, or whose volumes are lent out, is refused.
TEST_F(VdManage, AConnectedOrMountedArchiveIsNotDeleted) {
  {
    std::vector<uint8_t> b(VirtualDrivesBlockLength(1), 0);
    auto* drives = reinterpret_cast<_VIRTUAL_DRIVES_INFO*>(b.data());
    drives->flags = kReadOnly;
    drives->count = 1;
    *VirtualDrivesLocator(drives, 0) = vxtest::FileLocator(Container(0));
    const uint64_t step = OpenStep();
    ASSERT_EQ(stubAct(step, kConnect, b.data(), static_cast<uint32_t>(b.size())), 0u);
    ASSERT_EQ(stubAct(step, kApply, nullptr, 0), 0u);
  }
  const std::string before = Digest(BaseIndex());
  vxtest::CaptureLog log;
  EXPECT_EQ(Manage(0, VD_ArcSupp::VDArcManage_Delete, &log, true), JRV_E_VD_ARC_CONNECTED);
  EXPECT_EQ(log.Text().find("!!!Error"), std::string::npos) << log.Text();
  EXPECT_TRUE(Exists(Container(0)));
  EXPECT_EQ(Digest(BaseIndex()), before);
  stubDone();
  ASSERT_EQ(Start("", STUBINIT_NO_DISKS), 0u);
  VD_Arc::VDArcListItem* item = Open(Index(0));
  ASSERT_NE(item, nullptr);
  // Volumes lent out of the archive's own computer (never used here: the
  // refusal comes first).
  alignas(8) static uint8_t stand[64] = {};
  item->computer = reinterpret_cast<CComputer*>(stand);
  item->useCount = 1;
  EXPECT_EQ(VD_ArcSupp::VD_ArcSupp_ManageVDArc(
                CStubMan::m_pMan, item, VD_ArcSupp::VDArcManage_Delete, nullptr, true, nullptr),
            JRV_E_VD_ARC_MOUNTED);
  item->computer = nullptr;
  item->useCount = 0;
  EXPECT_TRUE(Exists(Container(0)));
  EXPECT_EQ(Digest(BaseIndex()), before);
}

// Merging the middle increment of base <- 1 <- 2 (the containers' data is
// the merge's own tests' concern): 2 is re-linked to the base in its
// reference and its record, the base takes the merged increment's creation
// time, and 1's reference is marked deleted and its files are gone.
TEST_F(VdManage, AMergedIncrementLeavesItsChildOnItsParent) {
  AddIncrement(1, 0, 1);
  AddIncrement(2, 1, 2);
  const uint64_t baseGuid = GuidOf(0);
  bool created = false, enabled = false, physical = false;
  _PROGRESS_OPERATION_LIST* list = nullptr;
  CStubMan::m_pMan->OpenCloseProgress(true, &created, &enabled, &physical, &list, 0, 858);
  vxtest::CaptureLog log;
  const JRV_STATUS rc = Manage(1, VD_ArcSupp::VDArcManage_Merge, &log);
  CStubMan::m_pMan->OpenCloseProgress(false, &created, &enabled, &physical, &list, rc, 858);
  ASSERT_EQ(rc, JRV_OK) << log.Text();
  EXPECT_EQ(std::stoi(RefOf(BaseIndex(), 1)["flags"]) & 0x01, 0x01);
  auto child = RefOf(BaseIndex(), 2);
  EXPECT_EQ(child["parentIncr"], "0");
  EXPECT_EQ(std::stoull(child["parent.guid"], nullptr, 16), baseGuid);
  auto childArc = ArcOf(Index(2));
  EXPECT_EQ(childArc["parentIncr"], "0");
  EXPECT_EQ(std::stoull(childArc["parent.guid"], nullptr, 16), baseGuid);
  EXPECT_EQ(ArcOf(BaseIndex())["created"], "1700000001");
  EXPECT_EQ(RefOf(BaseIndex(), 0)["created"], "1700000001");
  EXPECT_FALSE(Exists(Index(1)));
  EXPECT_FALSE(Exists(Container(1)));
  EXPECT_FALSE(Listed(GuidOf(2)));
}

// 862 removes an archive's rows by its record, and the rows of an archive
// whose files are gone by its identifier while still answering that it
// could not be opened; 861 of such an archive answers the same. The rows
// are put into the table in memory: a test engine without disks has no
// place to save the table in, so 861's own entry is not judged here.
TEST_F(VdManage, DatabaseRemovalEvenOfAnArchiveWhoseFilesAreGone) {
  AddIncrement(1, 0, 1);
  const uint64_t guid = GuidOf(1);
  _VIRTUAL_DRIVES_ARCHIVE_SELECTOR s;
  NameFile(&s, Index(1));
  AddRow(guid, Index(1));
  ASSERT_TRUE(InDatabase(guid));
  ASSERT_EQ(stubAct(0, kRemoveDb, &s, sizeof s), 0u);
  EXPECT_FALSE(InDatabase(guid));

  AddRow(guid, Index(1));
  VD_Arc::VD_Arc_VDArcList_Clear(false);
  Shell("rm -rf " + ShellQuote(IncFolder(1, 0, 1)));
  const uint32_t missing = stubAct(0, kAddDb, &s, sizeof s);
  EXPECT_NE(missing, 0u);
  EXPECT_NE(missing, JRV_E_OPERATION_FAILED);
  EXPECT_TRUE(InDatabase(guid));
  struct Case {
    const char* what;
    uint64_t id;
    bool removed;
  };
  for (const Case& c : {Case{"no identifier", 0, false}, Case{"its identifier", guid, true}}) {
    SCOPED_TRACE(c.what);
    _VIRTUAL_DRIVES_ARCHIVE_SELECTOR byId;
    NameFile(&byId, Index(1));
    byId.arcGuid = c.id;
    EXPECT_EQ(stubAct(0, kRemoveDb, &byId, sizeof byId), missing);
    EXPECT_EQ(InDatabase(guid), !c.removed);
  }
}

// 861 with a place to keep the database (a file in the test's folder, the
// place the engine's own table would be told): the archive's rows reach
// the file, where Python's csv reader finds them: the archive (type 6,
// its index as both locations), its disk (8) and each of the disk's two
// partitions (9), all of them unpinned virtual images that can be
// continued. Registering again updates the rows, adds none.
TEST_F(VdManage, RegistrationSavesTheArchivesRowsInTheDatabaseFile) {
  const DatabaseFile database(F(""));
  ASSERT_NE(database.table, nullptr);
  const std::string file = F("archive.dir");
  const uint64_t guid = GuidOf(0);
  rows_.push_back(guid);
  _VIRTUAL_DRIVES_ARCHIVE_SELECTOR s;
  NameFile(&s, BaseIndex());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(stubAct(0, kAddDb, &s, sizeof s), 0u);
    ASSERT_TRUE(Exists(file));
    EXPECT_TRUE(InDatabase(guid));
    std::vector<std::map<std::string, std::string>> rows = vdarcdbtest::CsvRows(file);
    ASSERT_EQ(rows.size(), 4u);
    std::map<std::string, int> types;
    for (auto& row : rows) {
      ++types[row["ArchiveType"]];
      EXPECT_EQ(row["IndexLocation"], BaseIndex());
      // count, compression level, flag word: bits 5 and 6 always, 8 (pinned) not
      const std::string flags = row["ArchiveFlags"];
      ASSERT_EQ(flags.rfind("arc{", 0), 0u) << flags;
      const uint32_t word = static_cast<uint32_t>(std::stoul(flags.substr(12, 8), nullptr, 16));
      EXPECT_EQ(word & 0x160u, 0x60u) << flags;
      if (row["ArchiveType"] == "6") {
        EXPECT_EQ(flags.substr(0, 12), "arc{0002,00,") << flags;
        EXPECT_EQ(row["Location"], BaseIndex());
      } else {
        EXPECT_EQ(flags.substr(0, 12), "arc{0001,00,") << flags;
        EXPECT_EQ(row["Location"], Folder() + "/hdd-0.vmdk");
      }
    }
    EXPECT_EQ(types["6"], 1);
    EXPECT_EQ(types["8"], 1);
    EXPECT_EQ(types["9"], 2);
  }
}

// The pin as the archive's information shows it: after 859 pins an
// archive, 852 answers its pinned flag (and no CanDelete), 864 marks its
// tree item pinned and its database row carries the pinned mark; after
// 859 unpins it, all three are clear again.
TEST_F(VdManage, APinShowsInTheInformationTheTreeAndTheDatabase) {
  AddIncrement(1, 0, 1);
  constexpr uint32_t kInfo = Code(ActCode::getVirtualDrivesArchiveInfo);
  constexpr uint32_t kPinnedRow = 0x100;  // bit 8 of the row's flag word
  const DatabaseFile database(F(""));
  ASSERT_NE(database.table, nullptr);
  for (const uint32_t n : {1u, 0u}) {
    const uint64_t guid = GuidOf(n);
    _VIRTUAL_DRIVES_ARCHIVE_SELECTOR s;
    NameFile(&s, Index(n));
    ASSERT_EQ(stubAct(0, kAddDb, &s, sizeof s), 0u);
    rows_.push_back(guid);
    for (const bool pin : {true, false}) {
      SCOPED_TRACE(std::to_string(n) + (pin ? " pinned" : " unpinned"));
      ASSERT_EQ(PinAction(n, pin), 0u);
      // 852
      std::vector<uint8_t> b(kVDArcInfoFixed, 0);
      auto* info = reinterpret_cast<_GET_VIRTUAL_DRIVES_ARCHIVE_INFO*>(b.data());
      NameFile(&info->selector, Index(n));
      info->noRebuild = 1;
      ASSERT_EQ(stubAct(0, kInfo, b.data(), static_cast<uint32_t>(b.size())), 0u);
      const uint32_t flags = info->flags[0] | info->flags[1] << 8 | info->flags[2] << 16;
      EXPECT_EQ((flags & VDINFO_PINNED) != 0, pin);
      EXPECT_EQ(info->incrNumber, n);
      const uint32_t permissions = info->permissions;
      // The base has an increment on it: it is never deletable.
      if (n == 1) {
        EXPECT_EQ((permissions & VDTREE_CAN_DELETE) != 0, !pin);
      }
      EXPECT_NE(permissions & VDTREE_CAN_PIN_OR_UNPIN, 0u);
      // 864 over the base: the archive's own item.
      std::vector<uint8_t> t(kVDArcTreeHead + 4 * kVDArcTreeItemSize, 0);
      auto* tree = reinterpret_cast<_GET_VIRTUAL_DRIVES_ARCHIVE_TREE*>(t.data());
      NameFile(&tree->selector, BaseIndex());
      ASSERT_EQ(stubAct(0, kTree, t.data(), static_cast<uint32_t>(t.size())), 0u);
      ASSERT_EQ(uint32_t{tree->itemCount}, 2u);
      for (uint32_t i = 0; i < 2; ++i) {
        const _VIRTUAL_DRIVES_ARCHIVE_TREE_ITEM& item = VDArcTreeItems(tree)[i];
        const bool itemPinned = (item.flags & VDTREE_ITEM_PINNED) != 0;
        EXPECT_EQ(itemPinned, pin && item.incrNumber == n) << item.incrNumber;
      }
      // The archive's own row in the database.
      ArchiveDirectory::IsArcGUID row(ArcGuid(guid), ArchiveDirectory::ArchiveID);
      ASSERT_EQ(database.table->select_(ArchiveDirectory::PredicateList(row)), 0);
      ASSERT_FALSE(database.table->selection().empty());
      bool archiveRow = false;
      for (ArchiveDirectory::CTableRow* r : database.table->selection()) {
        const std::string text = r->fieldAsString(ArchiveDirectory::ArchiveFlags);
        ASSERT_EQ(text.rfind("arc{", 0), 0u) << text;
        const uint32_t word = static_cast<uint32_t>(std::stoul(text.substr(12, 8), nullptr, 16));
        EXPECT_EQ((word & kPinnedRow) != 0, pin) << text;
        archiveRow = true;
      }
      EXPECT_TRUE(archiveRow);
    }
  }
}

// An archive where a new backup goes, after the planned step's question
// was answered yes: the applied step deletes it as the archive's
// management does. Its rows leave the database, its entry the list of
// open archives, its reference is marked deleted; its own files go and a
// file of the user's in its folder stays.
TEST_F(VdManage, AnArchiveReplacedAfterAYesLeavesTheDatabaseAndTheList) {
  const DatabaseFile database(F(""));
  ASSERT_NE(database.table, nullptr);
  const uint64_t guid = GuidOf(0);
  _VIRTUAL_DRIVES_ARCHIVE_SELECTOR s;
  NameFile(&s, BaseIndex());
  ASSERT_EQ(stubAct(0, kAddDb, &s, sizeof s), 0u);
  rows_.push_back(guid);
  ASSERT_TRUE(InDatabase(guid));
  ASSERT_NE(Open(BaseIndex()), nullptr);
  ASSERT_TRUE(Listed(guid));
  const std::string mine = Folder() + "/notes.txt";
  TempDir::Write(mine, "mine");
  CBaseObj::m_writeEnable = 1;
  const JRV_STATUS rc = VD_ArcSupp::VD_ArcSupp_DeleteVDArcIfExists(CStubMan::m_pMan, nullptr,
                                                                   BaseIndex().c_str(), nullptr);
  CBaseObj::m_writeEnable = 0;
  ASSERT_EQ(rc, JRV_OK);
  EXPECT_FALSE(InDatabase(guid));
  EXPECT_FALSE(Listed(guid));
  EXPECT_FALSE(Exists(BaseIndex()));
  EXPECT_FALSE(Exists(Container(0)));
  EXPECT_EQ(TempDir::Read(mine), "mine");
  // Nothing is left to replace.
  CBaseObj::m_writeEnable = 1;
  EXPECT_EQ(VD_ArcSupp::VD_ArcSupp_DeleteVDArcIfExists(CStubMan::m_pMan, nullptr,
                                                       BaseIndex().c_str(), nullptr),
            JRV_OK);
  CBaseObj::m_writeEnable = 0;
}

// What the management refuses to delete, the replacement refuses too: a
// pinned archive and one with an increment on it stay whole, listed and
// in the database.
TEST_F(VdManage, AReplacementRefusesWhatTheManagementRefuses) {
  const DatabaseFile database(F(""));
  ASSERT_NE(database.table, nullptr);
  struct Case {
    const char* what;
    bool pinned, increment;
    JRV_STATUS rc;
  };
  const Case cases[] = {
      {"a pinned archive", true, false, JRV_E_VD_ARC_PINNED},
      {"a base with an increment", false, true, JRV_E_VD_CANT_DELETE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.increment) AddIncrement(1, 0, 1);
    const uint64_t guid = GuidOf(0);
    _VIRTUAL_DRIVES_ARCHIVE_SELECTOR s;
    NameFile(&s, BaseIndex());
    ASSERT_EQ(stubAct(0, kAddDb, &s, sizeof s), 0u);
    rows_.push_back(guid);
    ASSERT_EQ(PinAction(0, c.pinned), 0u);
    ASSERT_NE(Open(BaseIndex()), nullptr);
    const std::string index = Digest(BaseIndex()), container = Digest(Container(0));
    CBaseObj::m_writeEnable = 1;
    const JRV_STATUS rc = VD_ArcSupp::VD_ArcSupp_DeleteVDArcIfExists(CStubMan::m_pMan, nullptr,
                                                                     BaseIndex().c_str(), nullptr);
    CBaseObj::m_writeEnable = 0;
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(Digest(BaseIndex()), index);
    EXPECT_EQ(Digest(Container(0)), container);
    EXPECT_TRUE(InDatabase(guid));
    EXPECT_TRUE(Listed(guid));
    ASSERT_EQ(PinAction(0, false), 0u);
  }
}

TEST_F(VdManage, ShortOrMissingBlocksAreRefused) {
  std::vector<uint8_t> b(4096, 0);
  struct Case {
    uint32_t code;
    uint32_t length;
    bool block;
    uint32_t rc;
  };
  const Case cases[] = {
      {kPin, 2112, false, JRV_E_BAD_PARAMETER},       {kPin, 2111, true, JRV_E_PARAM_TOO_SMALL},
      {kLabel, 2619, true, JRV_E_PARAM_TOO_SMALL},    {kAddDb, 2107, true, JRV_E_PARAM_TOO_SMALL},
      {kRemoveDb, 2107, true, JRV_E_PARAM_TOO_SMALL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(stubAct(0, c.code, c.block ? b.data() : nullptr, c.length), c.rc);
  }
}

}  // namespace
}  // namespace vdmanage_test
