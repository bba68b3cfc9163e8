// SPDX-License-Identifier: GPL-2.0-or-later
// Deleting archives as a host asks for it: action 312 on real containers
// in a temporary folder, named by handle or by names, judged by what the
// folder holds afterwards; action 345 on the archive database's rows of a
// folder, read back from the table; and the removal of an archive and its
// members from the list of open archives, by the manager and through the
// backup index block's host.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "engine/api/actblocks_arcquery.h"
#include "engine/api/actcodes.h"
#include "engine/api/stubfileinfo.h"
#include "engine/archtable/archtable.h"
#include "engine/backupindex/backupindexblock.h"
#include "engine/backupindex/backupindexhost.h"
#include "engine/backupindex/backupinfoblock.h"
#include "engine/base/handles.h"
#include "engine/stub1/arc/arclist.h"
#include "engine/stub1/arc/backupindexhost_stub.h"
#include "engine/stub1/arc/newarchive.h"
#include "engine/stub1/manager/stubentry.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/part/blockfield.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/tests/arc/archive_double.h"
#include "engine/stub1/tests/arc/arclookup_blocks.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "mirel/errorcodes.h"
#include "testsupport/filerange.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace arcdelete_test {
namespace {

using namespace ArchiveDirectory;
using blockfield::Put;
using vxarclist::Act;
using vxarclist::ArchiveOf;
using vxarclist::HandleIn;
using vxarclist::LookUp;
using vxarclist::MakeContainer;

constexpr int32_t kGetHandle = Code(ActCode::getArchiveHandle),
                  kDelete = Code(ActCode::deleteArchive),
                  kDeleteFolder = Code(ActCode::removeFolder);
constexpr uint32_t kApply = Code(ActCode::applyStep);

using vxarc::Listing;
using vxarc::Touch;

// The GUID in the header of the listed archive a handle names; zero when
// it names none or the archive does not open.
ARC_GUID GuidOf(uint64_t handle) {
  CNewArchive* arc = ArchiveOf(handle);
  if (!arc || arc->Open(1, 1) != JRV_OK) return ARC_GUID{0, 0};
  const polder::IMGHDR* header = arc->GetHeader();
  const ARC_GUID guid = header ? ARC_GUID{header->guid_low, header->guid_high} : ARC_GUID{0, 0};
  arc->Close(0);
  return guid;
}

// The archive table's rows a test makes, and the archives it lists; each
// fixture below starts the engine over its own disks.
class ArcRows : public vxstub::EngineTest {
 protected:
  void UseTable() {
    table_ = getArchiveTable();
    ASSERT_NE(table_, nullptr);
  }
  void TearDown() override {
    // The table outlives the engine: the rows a test made go with it.
    for (const ARC_GUID& guid : rows_) {
      if (!table_) break;
      IsArcGUID row(guid, ArchiveID);
      table_->delete_(PredicateList(row));
    }
    vxstub::EngineTest::TearDown();
  }
  static CArcList& List() { return *CStubMan::m_pArcList; }

  // An archive's row: where it lies and, for a member, its parent.
  void AddRow(const ARC_GUID& guid, const std::string& location, ARC_GUID parent = {0, 0}) {
    FieldList row;
    row << CTableField(ArchiveID, guid) << CTableField(Location, location.c_str())
        << CTableField(ArchiveType, 1) << CTableField(DBVersion, kDBVersion);
    if (parent.low || parent.high) row << CTableField(ParentID, parent);
    ASSERT_EQ(table_->insert_(row, nullptr, false), 0);
    rows_.push_back(guid);
  }
  bool HasRow(const ARC_GUID& guid) {
    IsArcGUID row(guid, ArchiveID);
    return table_->exists_(PredicateList(row));
  }

  // The archive at `path` listed through 278; its handle.
  uint64_t Listed(const std::string& path, const std::string& index = "") {
    std::vector<uint8_t> block = LookUp(index, path);
    EXPECT_EQ(Act(kGetHandle, block), 0u) << path;
    return HandleIn(block);
  }

  IArchiveTable* table_ = nullptr;
  std::vector<ARC_GUID> rows_;
  vxtest::TempDir dir_;
};

// Archives in host folders only: no disks.
class ArcDelete : public ArcRows {
 protected:
  void SetUp() override {
    ArcRows::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(Start("", STUBINIT_NO_DISKS), 0u);
    UseTable();
  }
};

// ---- 312 ----------------------------------------------------------------------

// Named by its handle or by its names, the archive's own files go and
// nothing else of its folder; its database row goes with it, and the
// object stays listed (its handle still names it).
TEST_F(ArcDelete, TheArchivesOwnFilesGoByHandleOrByNames) {
  for (const bool byHandle : {true, false}) {
    SCOPED_TRACE(byHandle ? "by handle" : "by names");
    const std::string folder = dir_.file(byHandle ? "h" : "n");
    std::filesystem::create_directory(folder);
    const std::string path = folder + "/a.qbf";
    MakeContainer(path);
    for (const char* name : {"a.qfm", "a.qem", "a.txt", "b.qbf", "b.qfm", "a.qbf.old"})
      Touch(folder + "/" + name);
    const uint64_t handle = Listed(path);
    CNewArchive* arc = ArchiveOf(handle);
    ASSERT_NE(arc, nullptr);
    const ARC_GUID guid = GuidOf(handle);
    ASSERT_TRUE(guid.low || guid.high);
    AddRow(guid, path);
    const ARC_GUID stranger{guid.low ^ 1u, guid.high};
    AddRow(stranger, folder + "/b.qbf");

    std::vector<uint8_t> block = LookUp("", byHandle ? "" : path);
    if (byHandle) Put<uint64_t>(block.data(), 4, handle);
    EXPECT_EQ(Act(kDelete, block), 0u);
    EXPECT_EQ(Listing(folder), (std::set<std::string>{"a.txt", "b.qbf", "b.qfm", "a.qbf.old"}));
    EXPECT_FALSE(HasRow(guid));
    EXPECT_TRUE(HasRow(stranger));
    EXPECT_EQ(ArchiveOf(handle), arc);
  }
}

// An archive that no longer passes the check (its header damaged after it
// was listed, or never an archive at all) is still deleted: found without
// the check, it removes its own files and the folder's others stay.
TEST_F(ArcDelete, AnArchiveThatFailsItsCheckIsDeletedUnchecked) {
  struct Case {
    const char* what;
    bool listedFirst;
  };
  for (const Case& c : {Case{"damaged after listing", true}, Case{"never an archive", false}}) {
    SCOPED_TRACE(c.what);
    const std::string folder = dir_.file(c.listedFirst ? "d" : "j");
    std::filesystem::create_directory(folder);
    const std::string path = folder + "/a.qbf";
    if (c.listedFirst) {
      MakeContainer(path);
      ASSERT_NE(ArchiveOf(Listed(path)), nullptr);
      // The header's signature gone: the container no longer opens.
      std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
      f.write("JUNKJUNK", 8);
    } else {
      std::ofstream(path) << "not a container";
    }
    for (const char* name : {"a.qfm", "a.qfi", "a.qem", "a.txt", "c.qbf"})
      Touch(folder + "/" + name);
    std::vector<uint8_t> checked = LookUp("", path);
    ASSERT_NE(Act(kGetHandle, checked), 0u) << "the check refuses it";

    std::vector<uint8_t> block = LookUp("", path);
    EXPECT_EQ(Act(kDelete, block), 0u);
    EXPECT_NE(HandleIn(block), 0u);
    EXPECT_EQ(Listing(folder), (std::set<std::string>{"a.txt", "c.qbf"}));
  }
}

// The later parts of a split archive are moved beside its folder and the
// first part made to name them there: deleting through 312 removes what
// lies in the archive's folder and never reaches outside it.
TEST_F(ArcDelete, APartNamedOutsideTheFolderStays) {
  const std::string in = dir_.file("in"), out = dir_.file("ou");
  std::filesystem::create_directory(in);
  std::filesystem::create_directory(out);
  ASSERT_EQ(vxarc::WriteContainerAt(in + "/disk.qbf", 10, 24), JRV_OK);
  for (const std::string& name : Listing(in))
    if (name != "disk.qbf")
      std::filesystem::rename(std::filesystem::path(in) / name, std::filesystem::path(out) / name);
  ASSERT_TRUE(Listing(out).count("disk.001"));
  vxarc::Patch(in + "/disk.qbf", "/in/disk.001", "/ou/disk.001");
  Touch(in + "/notes.txt");
  const std::set<std::string> outside = Listing(out);

  std::vector<uint8_t> block = LookUp("", in + "/disk.qbf");
  EXPECT_EQ(Act(kDelete, block), 0u);
  EXPECT_EQ(Listing(in), std::set<std::string>{"notes.txt"});
  EXPECT_EQ(Listing(out), outside);
}

TEST_F(ArcDelete, ABlockThatNamesNothingDeletesNothing) {
  const std::string path = dir_.file("k.qbf");
  MakeContainer(path);
  struct Case {
    const char* what;
    uint32_t declared;  // 0: the block's own length
    uint64_t handle;
    std::string name;
    uint32_t want;
  };
  const Case cases[] = {
      {"declared length short", 1095, 0, path, JRV_E_BAD_PARAMETER},
      {"a handle of no archive", 0, HandleOf(CStubMan::m_pMan), "", JRV_E_INVALID_ARCHIVE},
      {"a missing file", 0, 0, dir_.file("none.qbf"), JRV_E_INVALID_ARCHIVE},
      {"neither a handle nor a name", 0, 0, "", JRV_E_BAD_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> block = LookUp("", c.name);
    if (c.declared) Put<uint32_t>(block.data(), 0, c.declared);
    Put<uint64_t>(block.data(), 4, c.handle);
    EXPECT_EQ(Act(kDelete, block), c.want);
    EXPECT_EQ(Listing(dir_.path()), std::set<std::string>{"k.qbf"});
  }
  EXPECT_EQ(List().GetEntries(), 1u) << "only the missing file's name was listed";
  EXPECT_EQ(stubAct(0, kDelete, nullptr, 1096), JRV_E_BAD_PARAMETER);
}

// ---- 345 ----------------------------------------------------------------------

// The folder record of 345 for a host folder, with the switch that also
// drops the folder's rows.
std::vector<uint8_t> FolderBlock(const std::string& path, uint32_t dropRows,
                                 uint8_t kind = SFI_HOST_PATH) {
  std::vector<uint8_t> block(sizeof(_STUB_FILE_INFO) + 4, 0);
  block[0] = kind;
  std::memcpy(block.data() + offsetof(_STUB_FILE_INFO, path), path.c_str(), path.size() + 1);
  Put<uint32_t>(block.data(), sizeof(_STUB_FILE_INFO), dropRows);
  return block;
}

// A step plans the removal and changes nothing; its apply removes the rows
// of the folder and of the folders inside it, never a sibling's whose
// name only begins the same way. Without the switch nothing goes.
TEST_F(ArcDelete, TheFoldersRowsGoWhenTheStepIsApplied) {
  const ARC_GUID in{0xA1, 0x345}, deeper{0xA2, 0x345}, sibling{0xA3, 0x345}, other{0xA4, 0x345};
  AddRow(in, "/d/arc/a.qbf");
  AddRow(deeper, "/D/Arc/sub/b.qbf");
  AddRow(sibling, "/d/archive/c.qbf");
  AddRow(other, "/e/arc/d.qbf");
  auto rows = [&] {
    return std::vector<bool>{HasRow(in), HasRow(deeper), HasRow(sibling), HasRow(other)};
  };
  const std::vector<bool> all{true, true, true, true};

  for (const uint32_t dropRows : {0u, 1u}) {
    SCOPED_TRACE(dropRows);
    const uint64_t step = OpenStep();
    ASSERT_NE(step, 0u);
    std::vector<uint8_t> block = FolderBlock("/d/arc", dropRows);
    EXPECT_EQ(stubAct(step, kDeleteFolder, block.data(), static_cast<uint32_t>(block.size())), 0u);
    EXPECT_EQ(rows(), all) << "a step only plans";
    EXPECT_EQ(stubAct(step, kApply, nullptr, 0), 0u);
  }
  EXPECT_EQ(rows(), (std::vector<bool>{false, false, true, true}));
}

TEST_F(ArcDelete, AFolderBlockIsCheckedBeforeAnythingGoes) {
  const ARC_GUID kept{0xB1, 0x345};
  AddRow(kept, "/f/a.qbf");
  std::vector<uint8_t> block = FolderBlock("/f", 1);
  EXPECT_EQ(stubAct(0, kDeleteFolder, block.data(), 1846), JRV_E_PARAM_TOO_SMALL);
  EXPECT_EQ(stubAct(0, kDeleteFolder, nullptr, 1847), JRV_E_BAD_PARAMETER);
  // A folder inside a partition that is not there.
  std::vector<uint8_t> nowhere = FolderBlock("/f", 1, SFI_VOLUME_PATH);
  Put<uint64_t>(nowhere.data(), 1, HandleOf(CStubMan::m_pMan));
  const uint64_t step = OpenStep();
  EXPECT_NE(stubAct(step, kDeleteFolder, nowhere.data(), static_cast<uint32_t>(nowhere.size())),
            0u);
  EXPECT_TRUE(HasRow(kept));
}

// ---- Removal from the list of open archives -----------------------------------

// Dropping an archive drops the members the database names as its
// children (rows with its GUID as their parent) and the archive itself;
// unrelated archives stay. A later look-up opens a new object.
TEST_F(ArcDelete, DroppingAnArchiveDropsItsMembers) {
  std::vector<uint64_t> handles;
  std::vector<ARC_GUID> guids;
  for (const char* name : {"set.qbf", "m1.qbf", "m2.qbf", "alone.qbf"}) {
    const std::string path = dir_.file(name);
    MakeContainer(path);
    handles.push_back(Listed(path));
    guids.push_back(GuidOf(handles.back()));
    ASSERT_TRUE(guids.back().low || guids.back().high) << name;
  }
  AddRow(guids[1], dir_.file("m1.qbf"), guids[0]);
  AddRow(guids[2], dir_.file("m2.qbf"), guids[0]);
  AddRow(guids[3], dir_.file("alone.qbf"), ARC_GUID{7, 7});
  ASSERT_EQ(List().GetEntries(), 4u);

  EXPECT_EQ(CStubMan::m_pMan->ArcDeleteFromList(guids[0], nullptr), 0u);
  EXPECT_EQ(List().GetEntries(), 1u);
  EXPECT_EQ(ArchiveOf(handles[0]), nullptr) << "deleted";
  EXPECT_EQ(ArchiveOf(handles[1]), nullptr);
  EXPECT_EQ(ArchiveOf(handles[2]), nullptr);
  EXPECT_NE(ArchiveOf(handles[3]), nullptr);
  const uint64_t again = Listed(dir_.file("set.qbf"));
  EXPECT_NE(ArchiveOf(again), nullptr);
  EXPECT_NE(again, handles[0]) << "a new object";
  // An unknown GUID, or none (which every row without a parent carries
  // as its parent's), and no name: nothing changes.
  for (const ARC_GUID& none : {ARC_GUID{9, 9}, ARC_GUID{0, 0}}) {
    EXPECT_EQ(CStubMan::m_pMan->ArcDeleteFromList(none, nullptr), 0u);
    EXPECT_EQ(List().GetEntries(), 2u);
  }
}

// The backup index block tells its host when it has rewritten an
// archive's records; the host the engine gives it drops that archive,
// found by GUID or, when the GUID names none, by its index name.
TEST_F(ArcDelete, TheIndexBlocksHostDropsTheRewrittenArchive) {
  const std::string path = dir_.file("r.qbf"), index = dir_.file("r.qfi");
  MakeContainer(path);
  const uint64_t byGuid = Listed(path);
  const ARC_GUID guid = GuidOf(byGuid);
  ASSERT_TRUE(guid.low || guid.high);
  StubBackupInfoIndex::IndexFileHost* host =
      IndexFileHostOf(static_cast<CComputer*>(CStubMan::m_pMan->GetComputer()));
  ASSERT_NE(host, nullptr);
  host->DropOpenArchive(guid.low, guid.high, nullptr);
  EXPECT_EQ(ArchiveOf(byGuid), nullptr);
  EXPECT_EQ(List().GetEntries(), 0u);

  const uint64_t byName = Listed(path, index);
  ASSERT_NE(ArchiveOf(byName), nullptr);
  ASSERT_STREQ(ArchiveOf(byName)->GetIndexName(), index.c_str());
  host->DropOpenArchive(0, 0, (index + "x").c_str());
  EXPECT_NE(ArchiveOf(byName), nullptr) << "another name";
  host->DropOpenArchive(0, 0, index.c_str());
  EXPECT_EQ(ArchiveOf(byName), nullptr);
  EXPECT_EQ(List().GetEntries(), 0u);
}

// An index block that rewrites an archive's flags makes the database row
// follow and drops the archive from the list: the next look-up reads it
// afresh. The archive is found by its index file's name here, as its
// header's GUID is not the one the index records.
TEST_F(ArcDelete, AnIndexUpdateDropsItsArchiveFromTheList) {
  const std::string path = dir_.file("u.qbf"), index = dir_.file("u.qfi");
  MakeContainer(path);
  vxarclist::MakeIndex(index, path, StubBackupInfoIndex::ARCTYPE_PARTITION);
  const uint64_t listed = Listed(path, index);
  ASSERT_NE(ArchiveOf(listed), nullptr);
  const ARC_GUID guid{vxarclist::kIndexGuidLow, vxarclist::kIndexGuidHigh};
  FieldList row;
  row << CTableField(ArchiveID, guid) << CTableField(Location, path.c_str())
      << CTableField(IndexLocation, index.c_str()) << CTableField(ArchiveType, 1)
      << CTableField(DBVersion, kDBVersion) << CTableField(ArchiveFlags, "arc{0003,05,0000004f}");
  ASSERT_EQ(table_->insert_(row, nullptr, false), 0);
  rows_.push_back(guid);

  _STUB_FILE_INFO file{};
  std::strncpy(file.path, index.c_str(), sizeof file.path - 1);
  StubBackupInfoIndex::CBackupIndexBlock block(
      IndexFileHostOf(static_cast<CComputer*>(CStubMan::m_pMan->GetComputer())), file);
  ASSERT_EQ(block.Load(), JRV_OK);
  block.SetCanIncremented(false);
  ASSERT_EQ(block.Update(), JRV_OK);
  EXPECT_EQ(ArchiveOf(listed), nullptr);
  EXPECT_EQ(List().GetEntries(), 0u);
  const uint64_t again = Listed(path, index);
  EXPECT_NE(ArchiveOf(again), nullptr);
  EXPECT_NE(again, listed);
}

// ---- An archive inside a partition's volume -----------------------------------

// An MBR disk with one FAT16 partition whose volume holds a container
// (copied in with mtools before the engine starts) and a file of the
// user's beside it.
class ArcDeleteOnVolume : public ArcRows {
 protected:
  static constexpr uint64_t kFat = 2048;
  void SetUp() override {
    ArcRows::SetUp();
    if (IsSkipped()) return;
    VX_NEED_TOOLS("mcopy", "mdir", "fsck.fat");
    image_ = work_.file("mbr.img");
    const std::string fat = work_.file("fat16.part"), arc = dir_.file("arc.qbf");
    MakeContainer(arc);
    arcBytes_ = std::filesystem::file_size(arc);
    Touch(dir_.file("notes.txt"));
    int st = 0;
    const std::string out =
        vxscan::Sh("truncate -s 32M '" + image_ +
                       "' && printf 'label: dos\\nstart=2048, size=32768, type=6\\n' | sfdisk -q "
                       "--no-reread --no-tell-kernel '" +
                       image_ + "' && truncate -s 16M '" + fat + "' && mkfs.fat -F 16 -h 2048 '" +
                       fat + "' >/dev/null && mcopy -i '" + fat + "' '" + arc + "' '" +
                       dir_.file("notes.txt") + "' ::/",
                   &st);
    ASSERT_EQ(st, 0) << out;
    ASSERT_TRUE(vxtest::PutFileAt(fat, image_, kFat * 512));
    ASSERT_EQ(Start(image_), 0u);
    UseTable();
  }
  void TearDown() override {
    CBaseObj::m_writeEnable = 0;
    ArcRows::TearDown();
  }
  static CPartition* Part(uint64_t handle) {
    return CPartition::FromObject(ObjectFromHandle(handle));
  }
  // The look-up block for the archive in the partition `part`.
  static std::vector<uint8_t> InVolume(uint64_t part) {
    std::vector<uint8_t> block = LookUp("", "/arc.qbf");
    Put<uint64_t>(block.data(), offsetof(_GET_ARCHIVE_HANDLE, partition), part);
    return block;
  }
  std::string Volume() { return image_ + "@@" + std::to_string(kFat * 512); }

  std::string image_;
  uint64_t arcBytes_ = 0;
};

// A partition handle of another step's model names its partition by
// identifier: the step finds its own object for it.
TEST_F(ArcDeleteOnVolume, ALookUpInAStepFindsItsOwnPartition) {
  const uint64_t rootFat = PartAt(Disk(0), kFat);
  const uint64_t step = OpenStep();
  ASSERT_NE(step, 0u);
  const uint64_t stepFat = PartAt(Disk(0, step), kFat, step);
  ASSERT_NE(Part(stepFat), nullptr);
  ASSERT_NE(Part(stepFat), Part(rootFat));
  std::vector<uint8_t> block = InVolume(rootFat);
  ASSERT_EQ(stubAct(step, kGetHandle, block.data(), static_cast<uint32_t>(block.size())), 0u);
  CNewArchive* arc = ArchiveOf(HandleIn(block));
  ASSERT_NE(arc, nullptr);
  EXPECT_EQ(arc->GetOMVLPart(), Part(stepFat));
  EXPECT_EQ(arc->GetArchiveRef()->kind, ARCREF_VOLUME_FILE);
  const ObjID_tag written =
      blockfield::Get<ObjID_tag>(block.data(), offsetof(_GET_ARCHIVE_HANDLE, partitionId));
  EXPECT_EQ(written.partStart, kFat);
}

// Deleting the archive takes its files out of the volume (the volume
// stays clean for fsck.fat, the user's file stays) and lowers the used
// size the partition records by the archive's sectors.
TEST_F(ArcDeleteOnVolume, DeletingLowersTheUsedSizeByTheArchivesSectors) {
  const uint64_t fat = PartAt(Disk(0), kFat);
  CPartition* part = Part(fat);
  ASSERT_NE(part, nullptr);
  ASSERT_NE(part->GetFileSystem(), nullptr);
  const uint64_t used = part->GetUsedSize();
  const uint64_t sectors = arcBytes_ / part->GetSectorSize();
  ASSERT_GT(sectors, 0u);
  ASSERT_GT(used, sectors);

  CBaseObj::m_writeEnable = 1;
  std::vector<uint8_t> block = InVolume(fat);
  EXPECT_EQ(Act(kDelete, block), 0u);
  EXPECT_EQ(part->GetUsedSize(), used - sectors) << "lowered, not replaced";

  // The volume's root is no folder to remove: nothing goes, neither files
  // nor rows.
  const ARC_GUID kept{0xC1, 0x345};
  AddRow(kept, "/notes/a.qbf");
  std::vector<uint8_t> folder = FolderBlock("/", 1, SFI_VOLUME_PATH);
  Put<uint64_t>(folder.data(), 1, fat);
  EXPECT_EQ(stubAct(0, kDeleteFolder, folder.data(), static_cast<uint32_t>(folder.size())),
            JRV_E_BAD_PARAMETER);
  EXPECT_TRUE(HasRow(kept));
  CBaseObj::m_writeEnable = 0;
  stubDone();

  const std::string listing = vxscan::Sh("mdir -b -i '" + Volume() + "' ::/");
  EXPECT_EQ(listing.find("arc.qbf"), std::string::npos) << listing;
  EXPECT_NE(listing.find("notes.txt"), std::string::npos) << listing;
  const std::string part16 = work_.file("after.part");
  vxscan::Sh("dd if='" + image_ + "' of='" + part16 +
             "' bs=1M iflag=skip_bytes,count_bytes skip=1048576 count=16777216 status=none");
  int status = 1;
  const std::string fsck = vxscan::Sh("fsck.fat -n '" + part16 + "'", &status);
  EXPECT_EQ(status, 0) << fsck;
}

}  // namespace
}  // namespace arcdelete_test
