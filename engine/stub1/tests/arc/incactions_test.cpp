// SPDX-License-Identifier: GPL-2.0-or-later
// The incremental backup actions as a host asks for them: 382 on index
// files and database rows the test made; 375 through stubAct where it
// stops early (a base that may not be incremented or does not load, bad
// drive records, a base archive the differencing disk cannot be made
// over, a simulating step that runs the increment alone), and its later
// phases on index files the test made (the increment recorded in both
// index files, an older base layout, the new archive opened) run one by
// one. The whole action over a real partition and container, with its
// crash test, is incbackup_e2e_test.cpp. Index files are judged by an
// independent reader and by their digests.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "compat/omvl/omvl_indexfile.h"
#include "engine/api/actblocks_arcquery.h"
#include "engine/api/actblocks_increment.h"
#include "engine/api/actcodes.h"
#include "engine/api/stubfileinfo.h"
#include "engine/api/vdlocator.h"
#include "engine/archtable/archtable.h"
#include "engine/archtable/srcdesc.h"
#include "engine/backupindex/backupindexblock.h"
#include "engine/backupindex/backupinfoblock.h"
#include "engine/stub1/arc/arclist.h"
#include "engine/stub1/arc/backupindexhost_stub.h"
#include "engine/stub1/manager/incrementalbackup.h"
#include "engine/stub1/manager/stubentry.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/part/blockfield.h"
#include "engine/stub1/services/writeswitch.h"
#include "engine/stub1/tests/arc/arclookup_blocks.h"
#include "mirel/errorcodes.h"
#include "testsupport/command.h"
#include "testsupport/files.h"
#include "testsupport/needs.h"
#include "testsupport/treepaths.h"

namespace incactions_test {
namespace {

using namespace ArchiveDirectory;
using StubBackupInfoIndex::CBackupIndexBlock;

constexpr int32_t kMakeIncrementalBackup = Code(ActCode::makeIncrementalBackup),
                  kAllowIncrement = Code(ActCode::allowIncrementalBackup),
                  kMakeIncrement = Code(ActCode::makeIncrement);
constexpr uint32_t kFixed = 6640;
constexpr uint32_t kDriveAt = kFixed + 16;  // behind lists of 10 and 6 bytes
constexpr uint32_t kCanIncrementBit = 1u << 6;

// What an index file the test writes says of its archive.
struct IndexSpec {
  uint32_t guidLow = 0;
  uint32_t guidHigh = 0;
  std::string archive{};
  uint32_t generation = 0;
  bool canIncrement = true;
  bool canIncrementChildren = true;
  std::vector<std::string> children{};
  std::string parent{};
  uint32_t type = StubBackupInfoIndex::ARCTYPE_PARTITION;
};

std::string Digest(const std::string& path) {
  return vxtest::RunShell("sha256sum < " + vxtest::ShellQuote(path));
}

// The independent reader's account of an index file.
std::string Reader(const std::string& path) {
  int status = -1;
  std::string out = vxtest::RunShell(
      "python3 " +
          vxtest::ShellQuote(vxtest::SourceDir() + "/engine/backupindex/tests/index_reader.py") +
          " " + vxtest::ShellQuote(path),
      &status);
  EXPECT_EQ(status, 0) << out;
  return out;
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class IncActions : public vxarclist::OpenArchivesTest {
 protected:
  void SetUp() override {
    vxarclist::OpenArchivesTest::SetUp();
    if (IsSkipped()) return;
    VX_NEED_TOOLS("python3", "sha256sum");
    table_ = getArchiveTable();
    ASSERT_NE(table_, nullptr);
  }
  void TearDown() override {
    for (const ARC_GUID& guid : rows_) {
      IsArcGUID row(guid, ArchiveID);
      table_->delete_(PredicateList(row));
    }
    vxarclist::OpenArchivesTest::TearDown();
  }

  static CComputer* Computer() { return static_cast<CComputer*>(CStubMan::m_pMan->GetComputer()); }
  static _STUB_FILE_INFO Record(const std::string& path) {
    _STUB_FILE_INFO file{};
    std::strncpy(file.path, path.c_str(), sizeof file.path - 1);
    return file;
  }

  void WriteIndex(const std::string& path, const IndexSpec& s) {
    CBackupIndexBlock w(IndexFileHostOf(Computer()), Record(path));
    polder::ARCHIV_GUID guid{}, none{};
    guid.low = s.guidLow;
    guid.high = s.guidHigh;
    ASSERT_EQ(w.Open(StubBackupInfoIndex::OPEN_UPDATE), JRV_OK);
    ASSERT_EQ(w.WriteBackupUUID(), JRV_OK);
    ASSERT_EQ(w.CreateMergeBlock(1), JRV_OK);
    ASSERT_EQ(w.AddMergedArchiveEx(s.archive.c_str(), guid, none, 2), JRV_OK);
    ASSERT_EQ(w.WriteMergeBlock(), JRV_OK);
    ASSERT_EQ(w.Init(), JRV_OK);
    w.SetArchiveGuid(guid.low, guid.high);
    w.SetArchivePath(s.archive.c_str());
    w.SetArchiveType(s.type);
    w.SetGeneration(s.generation);
    w.SetCanIncremented(s.canIncrement);
    w.GetInfoBlock()->SetCanIncrementChildren(s.canIncrementChildren);
    if (!s.parent.empty()) w.SetParentIndex(s.parent.c_str());
    for (const std::string& child : s.children) w.AddChildIndex(child.c_str());
    ASSERT_EQ(w.Save(), JRV_OK);
  }

  // An index whose info block is in the older full layout.
  void WriteFullLayoutIndex(const std::string& path, uint32_t low, uint32_t high) {
    CBackupIndexBlock w(IndexFileHostOf(Computer()), Record(path));
    polder::ARCHIV_GUID guid{}, none{};
    guid.low = low;
    guid.high = high;
    ASSERT_EQ(w.Open(StubBackupInfoIndex::OPEN_UPDATE), JRV_OK);
    ASSERT_EQ(w.WriteBackupUUID(), JRV_OK);
    ASSERT_EQ(w.CreateMergeBlock(1), JRV_OK);
    ASSERT_EQ(w.AddMergedArchiveEx("/a/old.qbf", guid, none, 2), JRV_OK);
    ASSERT_EQ(w.WriteMergeBlock(), JRV_OK);
    std::unique_ptr<StubBackupInfoIndex::IBackupInfoBlock> full(
        StubBackupInfoIndex::NewFullInfoBlock());
    ASSERT_EQ(full->Initialize(StubBackupInfoIndex::kInfoBlockLength, true), JRV_OK);
    full->SetArchiveGuid(low, high);
    full->SetArchivePath("/a/old.qbf");
    full->SetArcType(StubBackupInfoIndex::ARCTYPE_PARTITION);
    uint32_t length = 0, written = 0;
    const uint8_t* bytes = full->QueryBuffer(&length);
    ASSERT_EQ(w.GetIndexFile()->Append(bytes, length, OMVL::INDEX_APPEND_FLUSH, &written), 0u);
    ASSERT_EQ(written, length);
  }

  // A database row of an archive with the can-increment flag as given.
  void AddRow(const ARC_GUID& guid, const std::string& index, bool canIncrement) {
    char flags[300] = {};
    DescribeFlags(flags, sizeof flags, 1, 0, canIncrement ? kCanIncrementBit : 0);
    FieldList row;
    row << CTableField(ArchiveID, guid) << CTableField(Location, (index + ".qbf").c_str())
        << CTableField(IndexLocation, index.c_str()) << CTableField(ArchiveType, 1)
        << CTableField(ArchiveFlags, flags) << CTableField(DBVersion, kDBVersion);
    ASSERT_EQ(table_->insert_(row, nullptr, false), 0);
    rows_.push_back(guid);
  }
  bool RowCanIncrement(const ARC_GUID& guid) {
    IsArcGUID of(guid, ArchiveID);
    EXPECT_EQ(table_->select_(PredicateList(of)), ADB_OK);
    if (table_->selection().empty()) return false;
    ARC_INFO info{};
    EXPECT_GT((*table_->selection().begin())->GetArchiveInfo(&info), 0);
    return info.canIncrement != 0;
  }

  // The text of "arc.log" in the logs folder ("" when none was made).
  std::string ArcLog() {
    for (const auto& e : std::filesystem::directory_iterator(work_.path())) {
      const std::string name = e.path().filename().string();
      if (name.rfind("arc", 0) == 0 && e.path().extension() == ".log") {
        const std::vector<uint8_t> bytes = vxtest::ReadFileBytes(e.path().string());
        return std::string(bytes.begin(), bytes.end());
      }
    }
    return "";
  }

  // The 375 request: the two index files, the virtual drive's record
  // behind lists of 10 and 6 bytes, a password and a comment.
  std::vector<uint8_t> Request(const std::string& baseIndex, const std::string& incIndex,
                               const std::string& drive, uint32_t count = 2) {
    std::vector<uint8_t> block(kDriveAt + 1847 + 8, 0);
    auto* r = reinterpret_cast<_MAKE_INCREMENT_INFO*>(block.data());
    r->options = INC_TO_IMAGE;
    r->targetRecordOffset = kDriveAt;
    r->baseIndex = Record(baseIndex);
    r->index = Record(incIndex);
    std::strcpy(r->label, "weekly");
    std::strcpy(r->password, "pw");
    r->count = count;
    r->writerListLength = 10;
    r->excludeListLength = 6;
    blockfield::Put<uint32_t>(block.data(), kDriveAt, VDL_FILE);
    const _STUB_FILE_INFO file = Record(drive);
    std::memcpy(block.data() + kDriveAt + 4, &file, sizeof file);
    return block;
  }
  // 375 as the apply of a step runs it: with writing on.
  static uint32_t Act375(std::vector<uint8_t>& block) {
    WriteSwitch::EnableWrite();
    const uint32_t rc =
        stubAct(0, kMakeIncrementalBackup, block.data(), static_cast<uint32_t>(block.size()));
    WriteSwitch::DisableWrite();
    return rc;
  }

  // A base archive's index file that may be incremented.
  std::string Base(const IndexSpec& spec = {}, const std::string& name = "base.qfi") {
    IndexSpec s = spec;
    if (!s.guidLow) s.guidLow = 0xB0;
    if (!s.guidHigh) s.guidHigh = 0xB1;
    if (s.archive.empty()) s.archive = "/elsewhere/base.qbf";
    std::string path = dir_.file(name);
    WriteIndex(path, s);
    return path;
  }

  IArchiveTable* table_ = nullptr;
  std::vector<ARC_GUID> rows_;
  vxtest::TempDir dir_;
};

// ---- 382 ---------------------------------------------------------------------

std::vector<uint8_t> AllowBlock(uint64_t guid, const std::string& child) {
  std::vector<uint8_t> block = vxarclist::LookUp(child, "", nullptr, guid);
  block.resize(block.size() - 1);  // one name only
  blockfield::Put<uint32_t>(block.data(), 0, static_cast<uint32_t>(block.size()));
  return block;
}

TEST_F(IncActions, AllowForAGuidTheDatabaseDoesNotHoldChangesNothing) {
  const std::string base = Base({.canIncrement = false});
  AddRow({0xB0, 0xB1}, base, false);
  const std::string before = Digest(base);
  std::vector<uint8_t> block = AllowBlock(0x99, "x.qfi");
  EXPECT_EQ(vxarclist::Act(kAllowIncrement, block), 0u);
  EXPECT_EQ(Digest(base), before);
  EXPECT_FALSE(RowCanIncrement({0xB0, 0xB1}));
}

// The child goes from the base's list, the base may be incremented again
// (its database row follows), and the remaining increment, which has no
// increments of its own, may be incremented again too.
TEST_F(IncActions, AllowRemovesTheChildAndReopensTheChain) {
  const std::string one = dir_.file("one.qfi"), two = dir_.file("two.qfi");
  const std::string base =
      Base({.canIncrement = false, .canIncrementChildren = false, .children = {one, two}});
  WriteIndex(one, {.guidLow = 0xC1,
                   .guidHigh = 1,
                   .archive = "/a/one.qbf",
                   .generation = 1,
                   .canIncrement = false,
                   .parent = base});
  WriteIndex(two, {.guidLow = 0xC2,
                   .guidHigh = 1,
                   .archive = "/a/two.qbf",
                   .generation = 1,
                   .canIncrement = false,
                   .parent = base});
  AddRow({0xB0, 0xB1}, base, false);
  AddRow({0xC1, 1}, one, false);
  const std::string twoBefore = Digest(two);

  std::vector<uint8_t> block = AllowBlock(0x000000B1000000B0ull, two);
  EXPECT_EQ(vxarclist::Act(kAllowIncrement, block), 0u);

  const std::string b = Reader(base);
  EXPECT_TRUE(Has(b, "children " + one + "\n")) << b;
  EXPECT_TRUE(Has(b, " inc 1 ")) << b;
  EXPECT_TRUE(RowCanIncrement({0xB0, 0xB1}));
  const std::string o = Reader(one);
  EXPECT_TRUE(Has(o, " inc 1 ")) << o;
  EXPECT_TRUE(RowCanIncrement({0xC1, 1}));
  EXPECT_EQ(Digest(two), twoBefore) << "the removed increment's own file stays";
}

TEST_F(IncActions, AllowRefusesBlocksThatEndAtTheFixedPart) {
  const std::string base = Base({.canIncrement = false});
  AddRow({0xB0, 0xB1}, base, false);
  const std::string before = Digest(base);
  std::vector<uint8_t> block = AllowBlock(0x000000B1000000B0ull, "x.qfi");
  // The length word at the fixed part, the block handed over shorter than
  // its word, and a child path that runs to the block's end.
  blockfield::Put<uint32_t>(block.data(), 0, 1095);
  EXPECT_EQ(vxarclist::Act(kAllowIncrement, block), JRV_E_BAD_PARAMETER);
  blockfield::Put<uint32_t>(block.data(), 0, static_cast<uint32_t>(block.size()));
  EXPECT_EQ(stubAct(0, kAllowIncrement, block.data(), 1095), JRV_E_BAD_PARAMETER);
  block.back() = 'x';
  EXPECT_EQ(vxarclist::Act(kAllowIncrement, block), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(stubAct(0, kAllowIncrement, nullptr, 2000), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(Digest(base), before);
}

// ---- 375 through stubAct -----------------------------------------------------

TEST_F(IncActions, ABaseThatMayNotBeIncrementedIsRefusedAfterItsLoad) {
  const std::string base = Base({.canIncrement = false});
  const std::string before = Digest(base);
  const std::string inc = dir_.file("inc.qfi");
  std::vector<uint8_t> block = Request(base, inc, dir_.file("inc.vhd"));
  EXPECT_EQ(Act375(block), JRV_E_INCREMENT_NOT_ALLOWED);
  const std::string log = ArcLog();
  EXPECT_TRUE(Has(log, "Incremental Backup task started, start time: ")) << log;
  EXPECT_TRUE(Has(log, std::string(80, '#'))) << log;
  EXPECT_TRUE(Has(log, "\nLoad BackupIndexBlock from " + base + "; err = 0x00000000\n")) << log;
  EXPECT_FALSE(Has(log, "Base archive GUID")) << log;
  EXPECT_FALSE(Has(log, "Create virtual disk")) << log;
  EXPECT_EQ(Digest(base), before);
  EXPECT_FALSE(std::filesystem::exists(inc));
}

// A base index that does not load ends the action with the load's answer;
// the log names its path without the credentials a location carries.
TEST_F(IncActions, ABaseIndexThatDoesNotLoadEndsTheActionAndTheLogHidesCredentials) {
  const std::string missing = dir_.file("none.qfi");
  std::vector<uint8_t> block = Request(missing, dir_.file("inc.qfi"), dir_.file("inc.vhd"));
  const uint32_t rc = Act375(block);
  EXPECT_NE(rc, 0u);
  char line[64];
  std::snprintf(line, sizeof line, "; err = 0x%08x\n", rc);
  EXPECT_TRUE(Has(ArcLog(), "Load BackupIndexBlock from " + missing + line)) << ArcLog();

  std::vector<uint8_t> ftp =
      Request("ftp://user:secret@host/b/base.qfi", dir_.file("inc.qfi"), dir_.file("inc.vhd"));
  EXPECT_NE(Act375(ftp), 0u);
  const std::string log = ArcLog();
  EXPECT_TRUE(Has(log, "Load BackupIndexBlock from ftp://")) << log;
  EXPECT_FALSE(Has(log, "secret")) << log;
}

// The block is refused before anything reads it: null, shorter than the
// fixed part, or with a drive record below the lists, past the block's end
// or of another kind than a file.
TEST_F(IncActions, ShortBlocksAndBadDriveRecordsAreRefused) {
  const std::string base = Base();
  const std::string before = Digest(base);
  std::vector<uint8_t> block = Request(base, dir_.file("inc.qfi"), dir_.file("inc.vhd"));
  EXPECT_EQ(stubAct(0, kMakeIncrementalBackup, nullptr, kFixed), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(stubAct(0, kMakeIncrementalBackup, block.data(), kFixed - 1), JRV_E_PARAM_TOO_SMALL);
  EXPECT_EQ(ArcLog(), "") << "nothing was read";

  struct Case {
    const char* name;
    uint32_t offset;
    uint32_t kind;
  };
  const auto size = static_cast<uint32_t>(block.size());
  for (const Case& c :
       {Case{"inside the lists", kDriveAt - 1, VDL_FILE},
        Case{"past the end", size - 1846, VDL_FILE},
        Case{"far past the end", 0xFFFFFFF0u, VDL_FILE}, Case{"not a file", kDriveAt, VDL_ESX}}) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bad = block;
    blockfield::Put<uint32_t>(bad.data(), offsetof(_MAKE_INCREMENT_INFO, targetRecordOffset),
                              c.offset);
    blockfield::Put<uint32_t>(bad.data(), kDriveAt, c.kind);
    EXPECT_EQ(Act375(bad), JRV_E_BAD_PARAMETER);
  }
  const std::string log = ArcLog();
  EXPECT_TRUE(Has(log, "\nCreate virtual disk...\nFailed  (0x0001100a)\n")) << log;
  EXPECT_EQ(Digest(base), before);
}

// The differencing disk is made over the archive the record names; where
// that cannot be opened the action fails, and nothing after it runs (no
// GUID, no index file written).
TEST_F(IncActions, TheVirtualDiskStepFailsWithoutItsBaseAndNothingAfterItRuns) {
  const std::string base = Base();
  const std::string before = Digest(base);
  const std::string inc = dir_.file("inc.qfi");
  std::vector<uint8_t> block = Request(base, inc, dir_.file("inc.vhd"));
  const JRV_STATUS rc = Act375(block);
  EXPECT_NE(rc, JRV_OK);
  const std::string log = ArcLog();
  EXPECT_TRUE(Has(log, "\nBase archive GUID is: 000000b1 000000b0\n")) << log;
  EXPECT_TRUE(Has(log, "\nArchive path changed to: " + inc + "\n")) << log;
  char failed[64];
  std::snprintf(failed, sizeof failed, "\nCreate virtual disk...\nFailed  (0x%08x)\n", rc);
  EXPECT_TRUE(Has(log, failed)) << log;
  EXPECT_FALSE(std::filesystem::exists(dir_.file("inc.vhd")));
  EXPECT_FALSE(Has(log, "OK\n")) << log;
  EXPECT_FALSE(Has(log, "New archive GUID")) << log;
  const auto* r = reinterpret_cast<const _MAKE_INCREMENT_INFO*>(block.data());
  EXPECT_EQ(r->parentGuidLow, 0u);
  EXPECT_EQ(r->parentGuidHigh, 0u);
  EXPECT_EQ(Digest(base), before);
  EXPECT_FALSE(std::filesystem::exists(inc));
}

// In a step that records and simulates, 375 is the increment alone: the
// same answer as 370 for the block, no log, no index file touched.
TEST_F(IncActions, ASimulatingStepRunsTheIncrementAlone) {
  const std::string base = Base();
  const std::string before = Digest(base);
  const std::string inc = dir_.file("inc.qfi");
  std::vector<uint8_t> block = Request(base, inc, dir_.file("inc.vhd"));
  const uint64_t step = OpenStep();
  ASSERT_NE(step, 0u);
  std::vector<uint8_t> same = block;
  const uint32_t increment =
      stubAct(step, kMakeIncrement, same.data(), static_cast<uint32_t>(same.size()));
  EXPECT_EQ(
      stubAct(step, kMakeIncrementalBackup, block.data(), static_cast<uint32_t>(block.size())),
      increment);
  EXPECT_NE(increment, JRV_E_NOT_IMPLEMENTED);
  EXPECT_EQ(ArcLog(), "");
  EXPECT_EQ(Digest(base), before);
  EXPECT_FALSE(std::filesystem::exists(inc));
}

// ---- 375's later phases, run one by one --------------------------------------

struct ChainCase {
  const char* name;
  uint32_t generation;
  bool canIncrementChildren;
  bool incrementMayBeIncremented;
  bool baseMayBeIncremented;
};

// The increment's new index names the drive, links to the base and gets
// the next generation; the base lists it as a child. A base whose
// increments are closed closes the new one; a base of generation 2 or more
// is closed once it has a child.
TEST_F(IncActions, AnIncrementIsRecordedInItsNewIndexAndInTheBase) {
  const ChainCase cases[] = {
      {"open base", 0, true, true, true},
      {"closed increments", 0, false, false, true},
      {"generation 2", 2, true, true, false},
  };
  for (const ChainCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string base =
        Base({.generation = c.generation, .canIncrementChildren = c.canIncrementChildren},
             std::string("base-") + c.name + ".qfi");
    const std::string inc = dir_.file(std::string(c.name) + ".qfi");
    const std::string drive = dir_.file("drive.vhd");
    std::vector<uint8_t> block = Request(base, inc, drive);
    auto* request = reinterpret_cast<_MAKE_INCREMENT_INFO*>(block.data());
    CIncrementalBackup backup(*CStubMan::m_pMan, request, static_cast<uint32_t>(block.size()),
                              nullptr);
    backup.PrintStart();
    ASSERT_EQ(backup.LoadBase(), JRV_OK);
    ASSERT_EQ(backup.MakeNewGuid(), JRV_OK);
    ASSERT_EQ(backup.RecordIncrement(), JRV_OK);
    const polder::ARCHIV_GUID guid = backup.NewGuid();
    EXPECT_EQ(request->parentGuidLow, guid.low);
    EXPECT_EQ(request->parentGuidHigh, guid.high);

    char id[17];
    std::snprintf(id, sizeof id, "%08x%08x", static_cast<uint32_t>(guid.high),
                  static_cast<uint32_t>(guid.low));
    const std::string i = Reader(inc);
    EXPECT_TRUE(Has(i, "tags UID: MRG: BKP:\n")) << i;
    EXPECT_TRUE(Has(i, std::string("entry 0 guid ") + id +
                           " parent 0000000000000000 part -1 path " + drive + "\n"))
        << i;
    EXPECT_TRUE(Has(i, std::string("info guid ") + id + " base 000000b1000000b0 part " + id +
                           " gen " + std::to_string(c.generation + 1) + " type 8 inc " +
                           (c.incrementMayBeIncremented ? "1" : "0")))
        << i;
    EXPECT_TRUE(Has(i, "archive " + drive + "\n")) << i;
    EXPECT_TRUE(Has(i, "base " + inc + "\n")) << i;
    EXPECT_TRUE(Has(i, "parent " + base + "\n")) << i;
    EXPECT_TRUE(Has(i, "7765656b6c79")) << "the comment: " << i;
    const std::string b = Reader(base);
    EXPECT_TRUE(Has(b, "children " + inc + "\n")) << b;
    EXPECT_TRUE(Has(b, "increment " + inc + "\n")) << b;
    EXPECT_TRUE(Has(b, std::string(" inc ") + (c.baseMayBeIncremented ? "1" : "0"))) << b;
    const std::string log = ArcLog();
    EXPECT_TRUE(Has(log, "\nNew archive GUID generated: " + std::string(id, 8) + " " +
                             std::string(id + 8, 8) + "\n"))
        << log;
    EXPECT_TRUE(
        Has(log, "\nOpen Incremental BackupIndexBlock from\n " + inc + "; err = 0x00000000\n"))
        << log;
    EXPECT_TRUE(Has(log, "\nUpdate Incremental BackupIndexBlock: err = 0x00000000\n")) << log;
    EXPECT_TRUE(Has(log, "\nUpdate Base BackupIndexBlock: err = 0x00000000\n")) << log;
  }
}

// A new index is written only for a request that names the drive.
TEST_F(IncActions, ANewIndexWithoutADriveRecordIsRefused) {
  const std::string base = Base();
  const std::string inc = dir_.file("inc.qfi");
  std::vector<uint8_t> block = Request(base, inc, dir_.file("drive.vhd"));
  auto* request = reinterpret_cast<_MAKE_INCREMENT_INFO*>(block.data());
  request->options = 0;
  const std::string before = Digest(base);
  CIncrementalBackup backup(*CStubMan::m_pMan, request, static_cast<uint32_t>(block.size()),
                            nullptr);
  ASSERT_EQ(backup.LoadBase(), JRV_OK);
  ASSERT_EQ(backup.MakeNewGuid(), JRV_OK);
  EXPECT_EQ(backup.RecordIncrement(), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(Digest(base), before);
}

// A base whose block is in an older layout loads and is incremented, but
// its block cannot be rewritten: the action ends with that answer after
// the increment's own index was written.
TEST_F(IncActions, ABaseOfAnOlderLayoutEndsTheActionAfterTheIncrementsIndex) {
  const std::string base = dir_.file("old.qfi");
  WriteFullLayoutIndex(base, 0xD0, 0xD1);
  const std::string before = Digest(base);
  const std::string inc = dir_.file("inc.qfi");
  std::vector<uint8_t> block = Request(base, inc, dir_.file("drive.vhd"));
  CIncrementalBackup backup(*CStubMan::m_pMan,
                            reinterpret_cast<_MAKE_INCREMENT_INFO*>(block.data()),
                            static_cast<uint32_t>(block.size()), nullptr);
  ASSERT_EQ(backup.LoadBase(), JRV_OK);
  ASSERT_EQ(backup.MakeNewGuid(), JRV_OK);
  EXPECT_EQ(backup.RecordIncrement(), JRV_E_INFO_LAYOUT_OLDER);
  const std::string i = Reader(inc);
  EXPECT_TRUE(Has(i, " base 000000d1000000d0 ")) << i;
  EXPECT_TRUE(Has(i, "parent " + base + "\n")) << i;
  EXPECT_EQ(Digest(base), before);
  EXPECT_TRUE(Has(ArcLog(), "\nUpdate Base BackupIndexBlock: err = 0x00011039\n")) << ArcLog();
}

// When the increment made its index itself (count below 2), that index is
// loaded and linked to the base, and the new archive is opened once and
// closed again: the list of open archives knows it.
TEST_F(IncActions, AnIndexTheIncrementMadeIsLinkedAndItsArchiveOpenedOnce) {
  const std::string base = Base();
  const std::string inc = dir_.file("inc.qfi");
  const std::string container = dir_.file("inc.qbf");
  vxarclist::MakeContainer(container);
  vxarclist::MakeIndex(inc, container, StubBackupInfoIndex::ARCTYPE_PARTITION);
  std::vector<uint8_t> block = Request(base, inc, dir_.file("drive.vhd"), 1);
  CIncrementalBackup backup(*CStubMan::m_pMan,
                            reinterpret_cast<_MAKE_INCREMENT_INFO*>(block.data()),
                            static_cast<uint32_t>(block.size()), nullptr);
  ASSERT_EQ(backup.LoadBase(), JRV_OK);
  ASSERT_EQ(backup.MakeNewGuid(), JRV_OK);
  ASSERT_EQ(backup.RecordIncrement(), JRV_OK);
  ASSERT_EQ(backup.OpenNewArchive(), JRV_OK);

  const std::string i = Reader(inc);
  EXPECT_TRUE(Has(i, "info guid 0000567800001234 base 000000b1000000b0")) << i;
  EXPECT_TRUE(Has(i, " gen 1 type 1 ")) << i;
  EXPECT_TRUE(Has(i, "parent " + base + "\n")) << i;
  EXPECT_TRUE(Has(Reader(base), "children " + inc + "\n"));
  ASSERT_EQ(List().GetEntries(), 1u) << "the archive the action opened";
  CArchive* archive = List().GetArcHandleByFilename(inc.c_str());
  ASSERT_NE(archive, nullptr);
  EXPECT_STREQ(archive->GetArchiveName(), container.c_str());
  ASSERT_NE(vxarclist::ArchiveOf(HandleOf(archive)), nullptr);
  EXPECT_EQ(vxarclist::ArchiveOf(HandleOf(archive))->GetOpenCount(), 0u) << "and closed again";
}

}  // namespace
}  // namespace incactions_test
