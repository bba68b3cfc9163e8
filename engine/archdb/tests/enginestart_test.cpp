// SPDX-License-Identifier: GPL-2.0-or-later
// The engine's start and end with this machine's normal state: no disk,
// no archive database and no plug-in, only a plug-in file lying in the
// working folder.
#include <dirent.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "engine/api/actcodes.h"
#include "engine/archtable/archtable.h"
#include "engine/base/logsettings.h"
#include "engine/base/tests/logtest_env.h"
#include "engine/platform/rwblocks/filerwblock_services.h"
#include "engine/platform/rwblocks/vdlist.h"
#include "engine/platform/rwblocks/vegate.h"
#include "engine/stub1/arc/archive.h"
#include "engine/stub1/arc/arclist.h"
#include "engine/stub1/arc/arcrowticket.h"
#include "engine/stub1/manager/stubentry.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/rwb/rwbplg.h"
#include "mirel/errorcodes.h"
#include "obr/obr.h"
#include "testsupport/files.h"

namespace {

size_t OpenDescriptors() {
  size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d)) ++n;
    ::closedir(d);
  }
  return n;
}

size_t HeapInUse() { return mallinfo2().uordblks; }

bool IsMapped(const std::string& name) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find(name) != std::string::npos) return true;
  return false;
}

class EngineStart : public logtest::LogEnv {
 protected:
  void SetUp() override {
    LogEnv::SetUp();
    SetWriteMode(LOGS_WRITE_ALWAYS);
    char cwd[4096];
    savedCwd_ = ::getcwd(cwd, sizeof cwd) ? cwd : "/";
    ASSERT_EQ(::chdir(work_.path().c_str()), 0);
    const char* disks = std::getenv("VANTRYX_DISKS");
    hadDisks_ = disks != nullptr;
    if (disks) savedDisks_ = disks;
    ::setenv("VANTRYX_DISKS", "", 1);  // no disk at all, never the machine's
    for (const char* name : g_RwbxWellKnownPlugins)
      vxtest::WriteFileBytes(work_.file(name), std::string("\x7f"
                                                           "ELF not a plug-in"));
    std::memset(&init_, 0, sizeof init_);
    init_.logNameSuffix = "vq";
    std::strncpy(init_.logsDirectory, logs_.path().c_str(), sizeof init_.logsDirectory - 1);
  }
  void TearDown() override {
    if (CStubMan::m_pMan) stubDone();
    if (hadDisks_)
      ::setenv("VANTRYX_DISKS", savedDisks_.c_str(), 1);
    else
      ::unsetenv("VANTRYX_DISKS");
    EXPECT_EQ(::chdir(savedCwd_.c_str()), 0);
    LogEnv::TearDown();
  }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  logtest::TempDir work_;
  STUB_INIT_PARAMS init_{};
  std::string savedCwd_, savedDisks_;
  bool hadDisks_ = false;
};

}  // namespace

TEST_F(EngineStart, StartBringsUpTheServicesAndTheEndTakesThemDown) {
  ASSERT_EQ(stubInit(0, &init_), 0u);
  EXPECT_NE(g_RwbxPluginManager, nullptr);
  EXPECT_NE(g_pluginFileMaker, nullptr);
  EXPECT_NE(g_VEGate, nullptr);
  EXPECT_NE(g_VDList, nullptr);
  ASSERT_NE(stubGetMan(0), nullptr);
  EXPECT_NE(ArchiveDirectory::m_singleton, nullptr) << "the archive database was opened";
  EXPECT_NE(g__PCobr_Core, nullptr) << "the optical library runs with its recording core";
  EXPECT_EQ(stubInit(0, &init_), JRV_E_MANAGER_EXISTS) << "a second start without an end";

  EXPECT_EQ(stubDone(), 0u);
  EXPECT_EQ(g_RwbxPluginManager, nullptr);
  EXPECT_EQ(g_pluginFileMaker, nullptr);
  EXPECT_EQ(g_VEGate, nullptr);
  EXPECT_EQ(g_VDList, nullptr);
  EXPECT_EQ(stubGetMan(0), nullptr);
  EXPECT_EQ(ArchiveDirectory::m_singleton, nullptr);
  EXPECT_EQ(g__PCobr_Core, nullptr) << "the optical library stopped";
  EXPECT_EQ(g_currentDirectory, nullptr);
  EXPECT_EQ(stubDone(), JRV_E_NOT_INITIALIZED) << "no engine to stop";

  const std::string engineLog = logtest::ReadFile(logs_.file("tklog_vq.txt"));
  EXPECT_NE(engineLog.find("Archive DB loading (file://./)(arcdir) ..."), std::string::npos)
      << engineLog;
  EXPECT_NE(engineLog.find("Archive DB saving (rows count = 0)"), std::string::npos);
  // The working folder holds no database: the engine wrote nothing there.
  EXPECT_FALSE(logtest::Exists(work_.file("arcdir")));
}

TEST_F(EngineStart, RestartModeNeedsItsLog) {
  EXPECT_EQ(stubInit(STUBINIT_RESTART_LOG, &init_), JRV_E_RESTART_LOG_MISSING);
  stubDone();
  vxtest::WriteFileBytes(work_.file("restart.log"), std::string());
  EXPECT_EQ(stubInit(STUBINIT_RESTART_LOG, &init_), 0u);
  EXPECT_EQ(stubDone(), 0u);
}

TEST_F(EngineStart, AHundredStartsAndEnds) {
  const size_t descriptors = OpenDescriptors();
  size_t heapAfterWarmUp = 0;
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(stubInit(0, &init_), 0u) << i;
    for (const char* name : g_RwbxWellKnownPlugins) ASSERT_FALSE(IsMapped(name));
    ASSERT_EQ(stubDone(), 0u) << i;
    if (i == 9) heapAfterWarmUp = HeapInUse();
  }
  EXPECT_EQ(OpenDescriptors(), descriptors);
  // Ninety more cycles leave the heap where ten left it (a little slack
  // for the C library's own bookkeeping).
  EXPECT_LE(HeapInUse(), heapAfterWarmUp + 4096);

  const std::string log = logtest::ReadFile(logs_.file("fdisk_vq.txt"));
  EXPECT_EQ(Count(log, "Initialize plugin manager\n"), 100u);
  EXPECT_EQ(Count(log, "Load well-known plugins ...\n"), 100u);
  for (const char* name : g_RwbxWellKnownPlugins)
    EXPECT_EQ(Count(log, std::string("Load plugin: ") + name + "\n"), 100u);
  EXPECT_EQ(Count(log, "External plugins are not supported on this platform!\n"), 200u);
  EXPECT_EQ(Count(log, "Destroy plugin manager\n"), 100u);
  // Each counting memory manager (the manager's own and one per plug-in
  // file tried) gave back all it handed out.
  EXPECT_EQ(Count(log, "Peak usage "), 300u);
  EXPECT_EQ(Count(log, ", leak 0 bytes\n"), 300u);
}

namespace {

int g_fakeArchivesDeleted = 0;

// An archive of the list, counted when the list deletes it.
class CountedArchive : public CArchive {
 public:
  CountedArchive() : CArchive(OBJ_TYPE_NEW_ARCHIVE) {}
  ~CountedArchive() override { ++g_fakeArchivesDeleted; }
  JRV_STATUS GetInfo(_GET_ARCHIVE_INFO*, int) override { return JRV_E_NOT_IMPLEMENTED; }
};

}  // namespace

// Every start makes the list of open archives and starts the optical
// library (here with the emulated burners); every end frees the list with
// the archives it holds and stops the library again, leaving nothing
// behind.
TEST_F(EngineStart, AHundredStartsFreeTheListOfOpenArchivesAndStopTheBurners) {
  g_fakeArchivesDeleted = 0;
  size_t heapAfterWarmUp = 0;
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(stubInit(STUBINIT_OBR_EMULATOR, &init_), 0u) << i;
    ASSERT_NE(CStubMan::m_pArcList, nullptr);
    ASSERT_EQ(CStubMan::m_pArcList->GetMan(), stubGetMan(0));
    ASSERT_EQ(CStubMan::m_pArcList->GetEntries(), 0u);
    ASSERT_EQ(CStubMan::m_pArcList->AddArcToList(new CountedArchive), 0u);
    ASSERT_EQ(CStubMan::m_pArcList->AddArcToList(new CountedArchive), 0u);
    uint8_t list[16] = {};
    list[4] = 8;
    ASSERT_EQ(stubAct(0, Code(ActCode::getCDburners), list, sizeof list), 0u);
    ASSERT_EQ(list[4], 4u);
    ASSERT_EQ(stubDone(), 0u) << i;
    ASSERT_EQ(CStubMan::m_pArcList, nullptr);
    if (i == 9) heapAfterWarmUp = HeapInUse();
  }
  EXPECT_EQ(g_fakeArchivesDeleted, 200);
  EXPECT_EQ(g__PCobr_Core, nullptr);
  EXPECT_LE(HeapInUse(), heapAfterWarmUp + 4096);
}

// The archive table's row of an archive, put by engine code through the
// action with a ticket for its field list: without a GUID nothing
// changes; with one the row is added, then updated in place, each in a
// committed transaction.
TEST_F(EngineStart, PutArchiveRowAddsOrUpdatesTheRowOfItsGuid) {
  using namespace ArchiveDirectory;
  ASSERT_EQ(stubInit(0, &init_), 0u);
  auto& table = *static_cast<CArchiveTable*>(getArchiveTable());
  ASSERT_EQ(table.Rows().size(), 0u);
  const ARC_GUID guid{0x11112222, 0x33334444};
  auto put = [](const FieldList& fields) {
    CArcRowTicket ticket(fields);
    uint32_t id = ticket.Id();
    EXPECT_NE(id, 0u);
    return stubAct(0, Code(ActCode::addArchiveToDB), &id, sizeof id);
  };
  auto fields = [&](const char* location, bool withGuid) {
    FieldList f;
    if (withGuid) f << CTableField(ArchiveID, guid);
    f << CTableField(Location, location) << CTableField(ArchiveType, 1)
      << CTableField(DBVersion, kDBVersion);
    return f;
  };
  const uint64_t mark = table.ModifyMark();
  EXPECT_EQ(put(fields("/backups/none.qbf", false)), 0u);
  EXPECT_EQ(table.Rows().size(), 0u);
  EXPECT_EQ(table.ModifyMark(), mark);

  EXPECT_EQ(put(fields("/backups/first.qbf", true)), 0u);
  EXPECT_EQ(put(fields("/backups/second.qbf", true)), 0u);
  ASSERT_EQ(table.Rows().size(), 1u);
  EXPECT_STREQ(table.Rows().begin()->fieldAsString(Location), "/backups/second.qbf");
  EXPECT_FALSE(table.isTransaction_()) << "each change was committed";

  // A ticket no longer held, and a number never lent, name no list.
  uint32_t stale = 0;
  {
    const FieldList kept = fields("/backups/third.qbf", true);
    CArcRowTicket ticket(kept);
    stale = ticket.Id();
  }
  uint32_t never = stale + 1000;
  EXPECT_EQ(stubAct(0, Code(ActCode::addArchiveToDB), &stale, sizeof stale), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(stubAct(0, Code(ActCode::addArchiveToDB), &never, sizeof never), JRV_E_BAD_PARAMETER);
  // The table's own reader finds the one row of the GUID.
  IsArcGUID byGuid(guid, ArchiveID);
  PredicateList predicates;
  predicates << byGuid;
  ASSERT_EQ(table.select_(predicates), 0);
  ASSERT_EQ(table.selection().size(), 1u);
  EXPECT_STREQ((*table.selection().begin())->fieldAsString(Location), "/backups/second.qbf");
}
