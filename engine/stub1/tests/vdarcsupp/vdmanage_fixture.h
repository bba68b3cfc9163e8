// SPDX-License-Identifier: GPL-2.0-or-later
// What the tests of an archive's management share: a real backup made once
// for the build by action 833 of a small MBR disk, copied into each test's
// folder, and increments on it written as increments lay them out (their
// records through the engine's record writers, their containers by
// qemu-img as differencing images of the parent's). The index files are
// read by the outside reader (vdindex_reader.py).
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/actblocks_vdarc.h"
#include "engine/api/actcodes.h"
#include "engine/archtable/archtable.h"
#include "engine/archtable/tablefield.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "engine/stub1/tests/tempdir.h"
#include "engine/stub1/tests/vdarc/vdindex_fixture.h"
#include "engine/stub1/tests/vdarcsupp/vdbackup_fixture.h"
#include "engine/stub1/tests/vdarcsupp/vdbackupmaker_fixture.h"
#include "engine/stub1/vdarc/vdarcindex.h"
#include "engine/stub1/vdarc/vdarclist.h"
#include "engine/stub1/vdarc/vdarcwalk.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_managevdarc.h"
#include "mirel/errorcodes.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace vdmanagetest {

using namespace vdbackuptest;
using VD_Arc::VDArc;

inline constexpr uint32_t kPin = Code(ActCode::pinVirtualDrivesArchive),
                          kLabel = Code(ActCode::changesVirtualDrivesArchiveLabel),
                          kAddDb = Code(ActCode::addVirtualDrivesArchiveToDatabase),
                          kRemoveDb = Code(ActCode::deleteVirtualDrivesArchiveFromDatabase),
                          kTree = Code(ActCode::getVirtualDrivesArchiveTree);
inline constexpr char kName[] = "Base";
// Set in the environment of a crash test's child run: the parent's folder.
inline constexpr char kChildDirVariable[] = "VX_VDMCUT_DIR";

inline bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

inline ArchiveDirectory::ARC_GUID ArcGuid(uint64_t v) {
  return ArchiveDirectory::ARC_GUID{static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32)};
}

inline bool InDatabase(uint64_t guid) {
  ArchiveDirectory::IArchiveTable* table = ArchiveDirectory::getArchiveTable();
  if (!table) return false;
  ArchiveDirectory::IsArcGUID row(ArcGuid(guid), ArchiveDirectory::ArchiveID);
  return table->exists_(ArchiveDirectory::PredicateList(row));
}

// The fields of the reference record of increment n in the base's index,
// as the outside reader reads it: the live one, or the last one of that
// number when all are deleted.
inline std::map<std::string, std::string> RefOf(const std::string& index, uint32_t n) {
  auto f = vdindextest::Oracle(index);
  std::map<std::string, std::string> found;
  const int count = std::stoi(f["count"]);
  for (int i = 0; i < count; ++i) {
    const std::string p = std::to_string(i) + ".";
    if (f[p + "tag"] != "VDr:" || f[p + "incr"] != std::to_string(n)) continue;
    found.clear();
    for (const auto& [key, value] : f)
      if (key.rfind(p, 0) == 0) found[key.substr(p.size())] = value;
    if ((std::stoi(found["flags"]) & 1) == 0) break;
  }
  return found;
}

inline std::map<std::string, std::string> ArcOf(const std::string& index) {
  auto f = vdindextest::Oracle(index);
  std::map<std::string, std::string> found;
  for (const auto& [key, value] : f)
    if (key.rfind("0.", 0) == 0) found[key.substr(2)] = value;
  return found;
}

class ManageFixture : public BackupMakingTest {
 protected:
  void SetUp() override {
    vxstub::EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    root_ = work_.path();
    // A child run of a crash test acts on the archives its parent made.
    if (const char* dir = std::getenv(kChildDirVariable)) {
      root_ = dir;
      KnowIncrements();
      ASSERT_EQ(Start("", STUBINIT_NO_DISKS), 0u);
      return;
    }
    VX_NEED_TOOLS("qemu-img", "python3", "sha256sum");
    // The one real backup of the build, made by 833 on the MBR disk.
    const vxtest::CachedFolder& made =
        CachedBackups("vdmanage-base", {"mbr.img"}, {{kName, VD_CONTAINER_VMDK, 1}});
    ASSERT_EQ(made.error, "");
    pristine_ = made.path + "/arcs";
    Shell("cp -a " + ShellQuote(pristine_) + " " + ShellQuote(F("arcs")));
    ASSERT_EQ(Start("", STUBINIT_NO_DISKS), 0u);
    // The archive database in the test's folder: without disks the engine
    // has no place of its own to keep it.
    if (ArchiveDirectory::IArchiveTable* table = ArchiveDirectory::getArchiveTable()) {
      hadLocation_ = table->location() != nullptr;
      if (hadLocation_) savedLocation_ = table->location();
      table->setLocation(("file://" + root_).c_str());
    }
  }
  void TearDown() override {
    if (ArchiveDirectory::IArchiveTable* table = ArchiveDirectory::getArchiveTable()) {
      for (uint64_t guid : rows_) {
        ArchiveDirectory::IsArcGUID row(ArcGuid(guid), ArchiveDirectory::ArchiveID);
        table->delete_(ArchiveDirectory::PredicateList(row));
      }
      table->setLocation(hadLocation_ ? savedLocation_.c_str() : nullptr);
    }
    VD_Arc::VD_Arc_VDArcList_Clear(false);
    vxstub::EngineTest::TearDown();
  }

  std::string F(const std::string& name) const { return root_ + "/" + name; }
  // The paths of the increments AddIncrement makes in the crash tests'
  // chain (1 on the base, 2 on 1).
  void KnowIncrements() {
    incIndex_[1] = IncFolder(1, 0, 1) + "/inc_1.qfi";
    incIndex_[2] = IncFolder(2, 1, 2) + "/inc_2.qfi";
  }
  std::string Folder() const { return F("arcs/") + kName; }
  std::string BaseIndex() const { return Folder() + "/" + kName + ".qfi"; }
  std::string IncFolder(uint32_t level, uint32_t parent, uint32_t n) const {
    return Folder() + "/inc_" + std::to_string(level) + "_" + std::to_string(parent) + "_" +
           std::to_string(n);
  }
  std::string Index(uint32_t n) const { return n == 0 ? BaseIndex() : incIndex_.at(n); }
  std::string Container(uint32_t n) const {
    if (n == 0) return Folder() + "/hdd-0.vmdk";
    const std::string index = Index(n);
    char name[32];
    std::snprintf(name, sizeof name, "/hdd-0-%06u.vmdk", n);
    return index.substr(0, index.rfind('/')) + name;
  }

  VDArc* ReadArc(const std::string& index) {
    VDArc* arc = nullptr;
    EXPECT_EQ(VD_Arc::VD_Arc_ReadUpdateVDArc(nullptr, &arc, nullptr, index.c_str(), nullptr, false,
                                             nullptr),
              JRV_OK);
    return arc;
  }

  // Increment n on increment `parent` (0: the base), laid out as an
  // increment is: its folder inside the base's, its index with its record,
  // its reference appended to the base's index, and a differencing
  // container over the parent's.
  void AddIncrement(uint32_t n, uint32_t parent, uint32_t level, bool pinned = false) {
    std::unique_ptr<VDArc, VD_Arc::RecordFree> arc(ReadArc(Index(parent)));
    ASSERT_TRUE(arc);
    std::unique_ptr<VDArc, VD_Arc::RecordFree> base(ReadArc(BaseIndex()));
    ASSERT_TRUE(base);
    const std::string folder = IncFolder(level, parent, n);
    std::filesystem::create_directories(folder);
    incIndex_[n] = folder + "/inc_" + std::to_string(n) + ".qfi";
    std::memset(arc->head, 0, sizeof arc->head);
    arc->flags = arc->flags | VD_Arc::VDARC_INCREMENT;
    std::memcpy(&arc->parentId, &arc->ownId, sizeof arc->parentId);
    std::memcpy(&arc->baseId, &base->ownId, sizeof arc->baseId);
    arc->ownId.guid.Set(0xC0DE0000ull + n);
    std::memset(arc->ownId.path, 0, sizeof arc->ownId.path);
    std::strncpy(arc->ownId.path, Index(n).c_str(), sizeof arc->ownId.path - 1);
    arc->incrNumber = n;
    arc->parentIncrNumber = parent;
    std::memset(arc->name, 0, sizeof arc->name);
    std::snprintf(arc->name, sizeof arc->name, "inc %u", n);
    std::memset(arc->comment, 0, sizeof arc->comment);
    std::snprintf(arc->comment, sizeof arc->comment, "comment of %u", n);
    arc->createTime = 1700000000 + n;
    JRV_STATUS rc = JRV_OK;
    VD_Arc::_VDArcDisk* disk =
        VD_Arc::VD_Arc_GetVDArcDisk(arc.get(), 0, &rc, VD_Arc::VDRecords::Present);
    ASSERT_NE(disk, nullptr);
    std::memset(disk->fileName, 0, sizeof disk->fileName);
    std::snprintf(disk->fileName, sizeof disk->fileName, "hdd-0-%06u.vmdk", n);
    ASSERT_EQ(
        VD_Arc::VD_Arc_WriteVDArc(nullptr, arc.get(), nullptr, Index(n).c_str(), nullptr, nullptr),
        JRV_OK);
    ASSERT_EQ(VD_Arc::VD_Arc_CreateWriteVDArcRef(nullptr, arc.get(), pinned, nullptr,
                                                 BaseIndex().c_str(), nullptr, nullptr),
              JRV_OK);
    Shell("qemu-img create -q -f vmdk -F vmdk -b " + ShellQuote(Container(parent)) + " " +
          ShellQuote(Container(n)));
    guid_[n] = arc->ownId.guid.Value();
  }

  uint64_t GuidOf(uint32_t n) {
    if (n != 0) return guid_.at(n);
    std::unique_ptr<VDArc, VD_Arc::RecordFree> arc(ReadArc(BaseIndex()));
    return arc ? arc->ownId.guid.Value() : 0;
  }

  static void NameFile(_VIRTUAL_DRIVES_ARCHIVE_SELECTOR* s, const std::string& index) {
    std::memset(s, 0, sizeof *s);
    s->file.kind = SFI_HOST_PATH;
    std::strncpy(s->file.path, index.c_str(), sizeof s->file.path - 1);
  }

  // The open archive of an index file, as every action finds it.
  VD_Arc::VDArcListItem* Open(const std::string& index) {
    _VIRTUAL_DRIVES_ARCHIVE_SELECTOR s;
    NameFile(&s, index);
    VD_Arc::VDArcOpenFlags flags;
    flags.reread = flags.password = true;
    JRV_STATUS rc = JRV_OK;
    VD_Arc::VDArcListItem* item =
        VD_Arc::VD_Arc_VDArcList_GetItem(CStubMan::m_pMan, nullptr, &s, &rc, flags);
    EXPECT_EQ(rc, JRV_OK) << index;
    return item;
  }
  static bool Listed(uint64_t guid) {
    VD_Arc::_VDGuid g;
    g.Set(guid);
    return VD_Arc::VD_Arc_VDArcList_GetItem(&g, nullptr, nullptr) != nullptr;
  }

  JRV_STATUS Manage(uint32_t n, VD_ArcSupp::VDArcManage_Action action, CLogFile* log,
                    bool refuseConnected = false) {
    VD_Arc::VDArcListItem* item = Open(Index(n));
    if (!item) return JRV_E_INTERNAL;
    return VD_ArcSupp::VD_ArcSupp_ManageVDArc(CStubMan::m_pMan, item, action, log, refuseConnected,
                                              nullptr);
  }

  uint32_t PinAction(uint32_t n, bool pin) {
    _VD_ARCHIVE_PIN_INFO b;
    NameFile(&b.selector, Index(n));
    b.pin = pin ? 1 : 0;
    return stubAct(0, kPin, &b, sizeof b);
  }

  // A row of the archive in the table in memory, as a registration
  // leaves it; removed again at the test's end.
  void AddRow(uint64_t guid, const std::string& index) {
    ArchiveDirectory::IArchiveTable* table = ArchiveDirectory::getArchiveTable();
    ASSERT_NE(table, nullptr);
    ArchiveDirectory::FieldList row;
    row << ArchiveDirectory::CTableField(ArchiveDirectory::ArchiveID, ArcGuid(guid))
        << ArchiveDirectory::CTableField(ArchiveDirectory::IndexLocation, index.c_str())
        << ArchiveDirectory::CTableField(ArchiveDirectory::ArchiveType, 6)
        << ArchiveDirectory::CTableField(ArchiveDirectory::DBVersion, ArchiveDirectory::kDBVersion);
    ASSERT_EQ(table->insert_(row, nullptr, false), 0);
    rows_.push_back(guid);
  }

  std::string Digest(const std::string& path) { return Shell("sha256sum < " + ShellQuote(path)); }

  std::string root_;
  bool hadLocation_ = false;
  std::vector<uint64_t> rows_;
  std::string savedLocation_;
  std::map<uint32_t, std::string> incIndex_;
  std::map<uint32_t, uint64_t> guid_;
  std::string pristine_;  // this process's copy of the backup's folder, never changed
};

}  // namespace vdmanagetest
