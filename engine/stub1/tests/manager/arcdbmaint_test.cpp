// SPDX-License-Identifier: GPL-2.0-or-later
// The archive database's upkeep through stubAct: locations moved or
// dropped with their folder (335), rows of archives whose files are gone
// removed (338), and a folder searched for index files to register (336).
// The rows are read back from the table before and after; the files the
// search must find are counted by find(1) as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/api/actblocks_arcdbmaint.h"
#include "engine/api/actcodes.h"
#include "engine/archtable/archtable.h"
#include "engine/base/enginestate.h"
#include "engine/base/handles.h"
#include "engine/base/operstatistic.h"
#include "engine/stub1/manager/stubentry.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/services/progresstable.h"
#include "engine/stub1/tests/arc/archive_double.h"
#include "engine/stub1/tests/arc/arclookup_blocks.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "mirel/errorcodes.h"
#include "testsupport/command.h"
#include "testsupport/tempdir.h"

namespace arcdbmaint_test {
namespace {

using namespace ArchiveDirectory;

// Each test fills the archive table with Insert, runs one action through stubAct and compares the
// rows that Dump reads back with the set it expects. ArcDbUpkeep works on host paths, while
// ArcDbUpkeepOnVolume builds a partitioned image with a FAT volume and starts the engine on it.
// Both fixtures clear the table in SetUp, because getArchiveTable hands out one table that the
// tests share. Progress lines reach the tests through a global hook that fills g_lines, so whoever
// installs the hook must also put the old functions back.
constexpr uint32_t kUpdate = Code(ActCode::updateArcPathInDB);
constexpr uint32_t kSearch = Code(ActCode::searchAddArchivesToDB);
constexpr uint32_t kClear = Code(ActCode::clearArchiveDB);

// A row as the table stores it; map and host only when given. Id 0 is the
// zero GUID, which every row without an identifier reads as.
struct Row {
  // Two rows with the same non-zero id count as two rows of one archive, which the test of action
  // 338 builds on.
  uint32_t id;
  std::string location, map, host;
};

// Every row's location (and map location after a '|' when it has one).
std::set<std::string> Dump() {
  // A set makes the comparison independent of the order in which the table returns its rows. Equal
  // texts would fold into one, so the tests give their rows distinct locations. The host address
  // is not part of the text.
  std::set<std::string> out;
  IArchiveTable* table = getArchiveTable();
  if (!table) return out;
  table->select_(PredicateList());
  for (CTableRow* row : table->selection()) {
    std::string text = row->fieldAsString(Location);
    if (!row->fieldIsEmpty(MapLocation)) text += std::string("|") + row->fieldAsString(MapLocation);
    out.insert(text);
  }
  return out;
}

// The helper returns void because ASSERT_EQ needs that. A failed insert ends only this helper and
// is recorded as a fatal failure, while the calling test runs on.
void Insert(const Row& r) {
  FieldList fields;
  // The second word is 0x77 for a real id and 0 for id 0, so id 3 gives a GUID starting {3, 0x77}
  // and id 0 gives one that is zero throughout.
  fields << CTableField(ArchiveID, ARC_GUID{r.id, r.id ? 0x77u : 0u})
         << CTableField(Location, r.location.c_str()) << CTableField(ArchiveType, 1)
         << CTableField(DBVersion, kDBVersion)
         << CTableField(ArchiveFlags, "arc{0003,05,0000004f}");
  // An empty map or host leaves the column out of the insert, so that Dump can tell a row without
  // a map by fieldIsEmpty.
  if (!r.map.empty()) fields << CTableField(MapLocation, r.map.c_str());
  if (!r.host.empty()) fields << CTableField(HostAddress, r.host.c_str());
  ASSERT_EQ(getArchiveTable()->insert_(fields, nullptr, false), 0);
}

// The transaction is opened before the delete so that the commit covers it. When there is none,
// the delete stands by itself.
void Clear() {
  IArchiveTable* table = getArchiveTable();
  ITransaction* t = table->transaction_();
  table->delete_(PredicateList());
  if (t) t->commit();
}

// The block starts as zeros and each copy stops one byte short of its field, so both folders end
// in a zero byte even when a path is cut. An empty `to` leaves the new folder empty, which asks
// for removal instead of a move.
std::vector<uint8_t> UpdateBlock(const std::string& from, const std::string& to) {
  std::vector<uint8_t> b(sizeof(_UPDATE_PATH_ARCHIVE_DB), 0);
  auto* r = reinterpret_cast<_UPDATE_PATH_ARCHIVE_DB*>(b.data());
  std::strncpy(r->oldFolder, from.c_str(), sizeof r->oldFolder - 1);
  std::strncpy(r->newFolder, to.c_str(), sizeof r->newFolder - 1);
  return b;
}

// The progress lines the engine sent.
std::vector<std::string> g_lines;
// The hook is a plain function pointer, so the lines go to a global and not to the fixture. A null
// text is kept as an empty line, which leaves the number of calls visible.
uint32_t RecordLine(void*, uint32_t, uint32_t, const char* text, int32_t) {
  g_lines.emplace_back(text ? text : "");
  return 0;
}

class ArcDbUpkeep : public vxarclist::OpenArchivesTest {
 protected:
  void SetUp() override {
    vxarclist::OpenArchivesTest::SetUp();
    // A fatal failure or a skip in the base's SetUp returns only from that function, so it has to
    // be asked for here before the table is touched.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NE(getArchiveTable(), nullptr);
    Clear();
    // The functions are saved after the base has set up, and only Teletype is replaced; the other
    // callbacks stay as the base left them.
    saved_ = g_progressFuncs;
    g_progressFuncs.Teletype = RecordLine;
    g_lines.clear();
  }
  void TearDown() override {
    // The saved functions return before the base tears down, so nothing sent during its teardown
    // is recorded in g_lines.
    g_progressFuncs = saved_;
    vxarclist::OpenArchivesTest::TearDown();
  }
  uint32_t Update(const std::string& from, const std::string& to) {
    std::vector<uint8_t> b = UpdateBlock(from, to);
    return stubAct(0, kUpdate, b.data(), static_cast<uint32_t>(b.size()));
  }
  // The folder's kind stays zero here, which is how a host folder is asked for; the volume test
  // below sets the kind and a partition handle as well.
  uint32_t Search(const std::string& folder, uint8_t flags = 0) {
    _SEARCH_ARCHIVES_TO_DB b{};
    b.flags = flags;
    std::strncpy(b.folder.path, folder.c_str(), sizeof b.folder.path - 1);
    return stubAct(0, kSearch, &b, sizeof b);
  }
  // The whole line must match, so "Total archives found: 3" is not satisfied by a line that says
  // 30.
  bool Said(const std::string& line) const {
    return std::find(g_lines.begin(), g_lines.end(), line) != g_lines.end();
  }

  vxtest::TempDir dir_;
  PROGRESS_FUNCTIONS saved_{};
};

// ---- 335 ------------------------------------------------------------------------

const std::vector<Row>& Table() {
  // For the folder /Volumes/A/arc, rows 1 and 3 lie inside, row 3 in other letter case and with
  // its map elsewhere. Row 2 only shares the first letters, row 4 has a drive letter and
  // backslashes, and row 5 is unrelated.
  static const std::vector<Row> rows = {
      {1, "/Volumes/A/arc/disk1.qbf", "/Volumes/A/arc/disk1.qfm", ""},
      {2, "/Volumes/A/archive/x.qbf", "/Volumes/A/archive/x.qfm", ""},
      {3, "/Volumes/A/ARC/sub/y.qbf", "/elsewhere/y.qfm", ""},
      {4, "C:\\Volumes\\A\\arc\\w.qbf", "", ""},
      {5, "/other/z.qbf", "", ""},
  };
  return rows;
}

TEST_F(ArcDbUpkeep, LocationsMoveAndGoOnlyInsideTheFolder) {
  struct Case {
    const char* name;
    const char* from;
    std::string to;
    std::set<std::string> after;
  };
  // Location and map are judged separately: row 3 becomes /Volumes/B/arc/sub/y.qbf while its map
  // /elsewhere/y.qfm stays. What follows the old folder is kept as stored, so moving
  // C:/Volumes/A/arc to D:/moved gives D:/moved\w.qbf with its backslash. In the last case the new
  // folder has 491 characters; with /disk1.qbf or /sub/y.qbf that makes 501, and the rows keep
  // their old locations.
  const Case cases[] = {
      {"a move keeps the sibling with the same first letters",
       "/Volumes/A/arc/",
       "/Volumes/B/arc",
       {"/Volumes/B/arc/disk1.qbf|/Volumes/B/arc/disk1.qfm",
        "/Volumes/A/archive/x.qbf|/Volumes/A/archive/x.qfm",
        "/Volumes/B/arc/sub/y.qbf|/elsewhere/y.qfm", "C:\\Volumes\\A\\arc\\w.qbf", "/other/z.qbf"}},
      {"both given with their separator",
       "/Volumes/A/arc/",
       "/Volumes/B/",
       {"/Volumes/B/disk1.qbf|/Volumes/B/disk1.qfm",
        "/Volumes/A/archive/x.qbf|/Volumes/A/archive/x.qfm",
        "/Volumes/B/sub/y.qbf|/elsewhere/y.qfm", "C:\\Volumes\\A\\arc\\w.qbf", "/other/z.qbf"}},
      {"an empty new folder removes the rows inside the old one",
       "/volumes/a/arc",
       "",
       {"/Volumes/A/archive/x.qbf|/Volumes/A/archive/x.qfm", "C:\\Volumes\\A\\arc\\w.qbf",
        "/other/z.qbf"}},
      {"a folder that holds nothing changes nothing",
       "/Volumes/A/ar",
       "/Volumes/B",
       {"/Volumes/A/arc/disk1.qbf|/Volumes/A/arc/disk1.qfm",
        "/Volumes/A/archive/x.qbf|/Volumes/A/archive/x.qfm",
        "/Volumes/A/ARC/sub/y.qbf|/elsewhere/y.qfm", "C:\\Volumes\\A\\arc\\w.qbf", "/other/z.qbf"}},
      {"a drive-letter folder with either separator",
       "C:/Volumes/A/arc",
       "D:/moved",
       {"/Volumes/A/arc/disk1.qbf|/Volumes/A/arc/disk1.qfm",
        "/Volumes/A/archive/x.qbf|/Volumes/A/archive/x.qfm",
        "/Volumes/A/ARC/sub/y.qbf|/elsewhere/y.qfm", "D:/moved\\w.qbf", "/other/z.qbf"}},
      {"a location that would not fit a field stays",
       "/Volumes/A/arc",
       "/" + std::string(490, 'n'),
       {"/Volumes/A/arc/disk1.qbf|/Volumes/A/arc/disk1.qfm",
        "/Volumes/A/archive/x.qbf|/Volumes/A/archive/x.qfm",
        "/Volumes/A/ARC/sub/y.qbf|/elsewhere/y.qfm", "C:\\Volumes\\A\\arc\\w.qbf", "/other/z.qbf"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from the same five rows, since the one before may have moved or removed
    // some.
    Clear();
    for (const Row& r : Table()) Insert(r);
    // Success is also the answer when no row matches or when a new location is too long.
    EXPECT_EQ(Update(c.from, c.to), 0u);
    EXPECT_EQ(Dump(), c.after);
  }
}

TEST_F(ArcDbUpkeep, ABadMoveRequestIsRefusedAndChangesNothing) {
  for (const Row& r : Table()) Insert(r);
  const std::set<std::string> before = Dump();
  std::vector<uint8_t> b = UpdateBlock("/Volumes/A/arc", "/x");
  // A null block is refused even with the full length of 2048, and a real block one byte short of
  // that gets a status of its own.
  EXPECT_EQ(stubAct(0, kUpdate, nullptr, 2048), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(stubAct(0, kUpdate, b.data(), 2047), JRV_E_PARAM_TOO_SMALL);
  struct Case {
    const char* from;
    const char* to;
    uint32_t want;
  };
  // The refused folders are an empty old one, a volume address that names no disk or partition,
  // and a move from one volume to another. The address with hard9 is well formed but names a disk
  // that is not there, hence the different status, and it is refused for a removal too.
  for (const Case& c :
       {Case{"", "/x", JRV_E_BAD_PARAMETER}, Case{"omvl://nothing/", "/x", JRV_E_BAD_PARAMETER},
        Case{"omvl://hard0/partition1/arc", "omvl://hard0/partition2/arc", JRV_E_BAD_PARAMETER},
        Case{"omvl://hard9/partition1/arc", "", JRV_E_DISK_NOT_VALID}}) {
    SCOPED_TRACE(c.from);
    EXPECT_EQ(Update(c.from, c.to), c.want);
  }
  EXPECT_EQ(Dump(), before);
}

// ---- 338 ------------------------------------------------------------------------

TEST_F(ArcDbUpkeep, RowsOfMissingFilesGoWithTheirArchive) {
  const std::string present = dir_.file("present.qbf"), missing = dir_.file("missing.qbf");
  vxarc::Touch(present);
  Insert({1, present, "", ""});
  Insert({2, missing, "", ""});
  // Two rows of one archive: the first names a file that is gone.
  Insert({3, dir_.file("gone.qbf"), "", ""});
  // This file exists, so its row can go only through the id it shares with the row of gone.qbf.
  Insert({3, present + ".second", "", ""});
  vxarc::Touch(present + ".second");
  // A volume that is not on this computer now: its row cannot be judged.
  Insert({4, "/arc/away.qbf", "", "omv://disk7.part1.partlog1.primaryyes"});
  // Rows without an identifier share the zero one: a missing file takes
  // only its own row.
  const std::string kept = dir_.file("kept.qbf");
  vxarc::Touch(kept);
  // If the zero id counted as a common archive, this missing file would take the row of kept.qbf
  // along.
  Insert({0, dir_.file("lost.qbf"), "", ""});
  Insert({0, kept, "", ""});
  // Unlike the other two actions, this one takes no block, so null with length 0 is a valid call.
  EXPECT_EQ(stubAct(0, kClear, nullptr, 0), 0u);
  // Of the seven rows three remain: the file that is there, the one whose volume is away, and the
  // row without an identifier whose file exists.
  EXPECT_EQ(Dump(), (std::set<std::string>{present, "/arc/away.qbf", kept}));
}

// A FAT volume of a disk image, read through the file-system library: a
// row names a file inside it by its path there and the volume's address.
class ArcDbUpkeepOnVolume : public vxstub::EngineTest {
 protected:
  static constexpr uint64_t kFatStart = 2048;
  void SetUp() override {
    vxstub::EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("mcopy", "mmd");
    image_ = work_.file("fat.img");
    const std::string q = vxtest::ShellQuote(image_);
    // mtools takes the volume's place in the image as a byte offset after "@@", so sector 2048
    // becomes 2048 * 512 = 1048576.
    const std::string volume = vxtest::ShellQuote(image_ + "@@" + std::to_string(kFatStart * 512));
    const std::string file = vxtest::ShellQuote(work_.file("in.qbf"));
    int st = 0;
    // The commands are chained with &&, so the status tells whether the whole chain worked.
    // mkfs.fat takes its offset in sectors but its size in 1 KiB blocks: 20480 blocks are the
    // 40960 sectors given to sfdisk, 20 MiB in all.
    const std::string out = vxscan::Sh(
        "truncate -s 48M " + q + " && printf 'label: dos\\nstart=2048, size=40960, type=e\\n' | " +
            "sfdisk -q --no-reread --no-tell-kernel " + q + " && mkfs.fat -F16 --offset 2048 " + q +
            " 20480 >/dev/null && echo kept > " + file + " && mmd -i " + volume +
            " ::/arc && mcopy -i " + volume + " " + file + " ::/arc/in.qbf",
        &st);
    ASSERT_EQ(st, 0) << out;
    // The engine starts only once the image is complete, so that its scan meets the partition and
    // the volume.
    ASSERT_EQ(Start(image_), 0u);
    CPartition* part = CPartition::FromObject(ObjectFromHandle(PartAt(Disk(0), kFatStart)));
    ASSERT_NE(part, nullptr);
    // The volume's address comes from the engine itself, so the rows carry exactly the form it
    // uses for this partition.
    char host[500] = {};
    ASSERT_EQ(part->GetOmvPath(host, sizeof host), JRV_OK);
    host_ = host;
    ASSERT_NE(getArchiveTable(), nullptr);
    Clear();
  }
  std::string image_, host_;
};

TEST_F(ArcDbUpkeepOnVolume, RowsInsideAVolumeAreJudgedThere) {
  // Both rows carry the volume's address, and only in.qbf was copied there. Looking for these
  // paths on the host would give the wrong answer for the first row.
  Insert({1, "/arc/in.qbf", "", host_});
  Insert({2, "/arc/out.qbf", "", host_});
  // The same path on the host is not the volume's file.
  Insert({3, "/arc/in.qbf.host", "", ""});
  EXPECT_EQ(stubAct(0, kClear, nullptr, 0), 0u);
  EXPECT_EQ(Dump(), std::set<std::string>{"/arc/in.qbf"});
}

TEST_F(ArcDbUpkeepOnVolume, AVolumeFolderMovesOnlyThatVolumesRows) {
  // All three rows lie in a folder /arc and differ in their address: this volume, none, and a
  // volume of another disk. Only the first may move, and its map moves with it.
  Insert({1, "/arc/in.qbf", "/arc/in.qfm", host_});
  Insert({2, "/arc/host.qbf", "", ""});
  Insert({3, "/arc/other.qbf", "", "omv://disk5.part1.partlog1.primaryyes"});
  std::vector<uint8_t> b =
      UpdateBlock("omvl://hard0/partition1/arc", "omvl://hard0/partition1/new");
  // The only disk is disk 0, its FAT partition its first volume.
  ASSERT_EQ(stubAct(0, kUpdate, b.data(), static_cast<uint32_t>(b.size())), 0u)
      << "volume address " << host_;
  EXPECT_EQ(Dump(),
            (std::set<std::string>{"/new/in.qbf|/new/in.qfm", "/arc/host.qbf", "/arc/other.qbf"}));
  // The second request names the folder the row has just moved to, so it also shows that the new
  // location is found again by the volume's address.
  b = UpdateBlock("omvl://hard0/partition1/new", "");
  ASSERT_EQ(stubAct(0, kUpdate, b.data(), static_cast<uint32_t>(b.size())), 0u);
  EXPECT_EQ(Dump(), (std::set<std::string>{"/arc/host.qbf", "/arc/other.qbf"}));
}

// ---- 336 ------------------------------------------------------------------------

TEST_F(ArcDbUpkeep, ASearchRegistersTheIndexFilesOfEveryFolderBelow) {
  const std::string root = dir_.file("search");
  ASSERT_EQ(vxtest::RunCommand("mkdir -p " + vxtest::ShellQuote(root + "/a/b") + " " +
                               vxtest::ShellQuote(root + "/c")),
            0);
  // The third index file's extension in capitals: it is found all the same.
  const std::vector<std::pair<std::string, const char*>> indexes = {
      {root + "/a/one", ".qfi"}, {root + "/a/b/two", ".qfi"}, {root + "/c/three", ".QFI"}};
  // The container is made first because the index file is written for it. The search looks for the
  // index but registers the container, which is why the rows are checked at .qbf.
  for (const auto& [a, extension] : indexes) {
    vxarclist::MakeContainer(a + ".qbf");
    vxarclist::MakeIndex(a + extension, a + ".qbf", StubBackupInfoIndex::ARCTYPE_PARTITION);
  }
  // Copies of an index file are not index files.
  vxarc::Touch(root + "/a/one.qfi.bak");
  vxarc::Touch(root + "/c/notes.txt");
  // The pattern must match the whole name in either letter case, so three.QFI counts and
  // one.qfi.bak does not.
  const std::string found =
      vxtest::RunShell("find " + vxtest::ShellQuote(root) + " -iname '*.qfi' | wc -l");
  ASSERT_EQ(std::stoi(found), 3);

  // The folder is given with a trailing separator, while the progress line names it without one.
  EXPECT_EQ(Search(root + "/"), 0u);
  EXPECT_TRUE(Said("Total archives found: 3")) << ::testing::PrintToString(g_lines);
  EXPECT_TRUE(Said("Scanning directory " + root));
  for (const auto& [a, extension] : indexes) EXPECT_TRUE(vxarc::HasRowAt(a + ".qbf")) << a;
}

TEST_F(ArcDbUpkeep, ASearchThatCannotLookFailsAndOneThatNeedNotSaysNothingFound) {
  struct Case {
    const char* name;
    std::string folder;
    uint8_t flags;
    uint32_t want;
  };
  vxarc::Touch(dir_.file("plain.txt"));
  // With every kind left out the folder is not even looked at, so the missing folder that failed
  // in the first case gives 0 here.
  for (const Case& c : {Case{"no such folder", dir_.file("none"), 0, JRV_E_INVALID_PATH},
                        Case{"a file, not a folder", dir_.file("plain.txt"), 0, JRV_E_INVALID_PATH},
                        Case{"every kind left out", dir_.file("none"), ARCSEARCH_SKIP_ALL, 0},
                        Case{"a folder without index files", dir_.path(), 0, 0}}) {
    SCOPED_TRACE(c.name);
    // Lines of the previous case would otherwise satisfy the check for the total.
    g_lines.clear();
    EXPECT_EQ(Search(c.folder, c.flags), c.want);
    // The total is reported even when the search fails.
    EXPECT_TRUE(Said("Total archives found: 0")) << ::testing::PrintToString(g_lines);
    EXPECT_FALSE(Said("Scanning directory " + c.folder));
  }
  _SEARCH_ARCHIVES_TO_DB b{};
  EXPECT_EQ(stubAct(0, kSearch, nullptr, sizeof b), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(stubAct(0, kSearch, &b, sizeof b - 1), JRV_E_PARAM_TOO_SMALL);
}

// The same search inside the FAT volume: the archives are made on the
// host, copied into the volume under the same path and taken off the
// host, so that only the volume can answer.
TEST_F(ArcDbUpkeepOnVolume, ASearchInsideAVolumeRegistersItsArchives) {
  ASSERT_NE(CStubMan::m_pArcList, nullptr);
  const std::string root = work_.file("vol");
  const std::string volume = vxtest::ShellQuote(image_ + "@@" + std::to_string(kFatStart * 512));
  const std::vector<std::string> archives = {root + "/a/one", root + "/a/b/two", root + "/c/three"};
  std::string mkdirs =
      "mkdir -p " + vxtest::ShellQuote(root + "/a/b") + " " + vxtest::ShellQuote(root + "/c");
  ASSERT_EQ(vxtest::RunCommand(mkdirs), 0);
  for (const std::string& a : archives) {
    vxarclist::MakeContainer(a + ".qbf");
    vxarclist::MakeIndex(a + ".qfi", a + ".qbf", StubBackupInfoIndex::ARCTYPE_PARTITION);
  }
  vxarc::Touch(root + "/a/one.qfi.bak");
  // The folders of the path, one by one, then the tree.
  std::string script;
  // mmd makes one level at a time, so each prefix that ends before a slash is made in turn, and
  // then the whole path: /tmp/x/vol gives /tmp, /tmp/x and /tmp/x/vol. Starting at 1 skips the
  // leading slash. The errors of these steps are dropped, since a folder that is really missing
  // makes the copy below fail.
  for (size_t at = 1; at <= root.size(); ++at) {
    if (at < root.size() && root[at] != '/') continue;
    script += "mmd -D s -i " + volume + " " + vxtest::ShellQuote("::" + root.substr(0, at)) +
              " 2>/dev/null; ";
  }
  // The host's tree is removed only after a successful copy, and the script's status is that of
  // this last chain.
  script += "mcopy -s -i " + volume + " " + vxtest::ShellQuote(root + "/a") + " " +
            vxtest::ShellQuote(root + "/c") + " " + vxtest::ShellQuote("::" + root) + " && rm -r " +
            vxtest::ShellQuote(root);
  int st = 0;
  const std::string out = vxscan::Sh(script, &st);
  ASSERT_EQ(st, 0) << out;
  const uint64_t part = PartAt(Disk(0), kFatStart);

  const std::vector<std::string> saved = g_lines;
  const PROGRESS_FUNCTIONS progress = g_progressFuncs;
  // This fixture does not record progress by itself, so the hook is installed for this one call.
  g_progressFuncs.Teletype = RecordLine;
  g_lines.clear();
  _SEARCH_ARCHIVES_TO_DB b{};
  // A folder inside a volume needs both the kind and the partition's handle; the path then counts
  // from the volume's root.
  b.folder.kind = SFI_VOLUME_PATH;
  b.folder.partHandle = part;
  std::strncpy(b.folder.path, root.c_str(), sizeof b.folder.path - 1);
  // An ASSERT would return here with RecordLine still installed, so this is an EXPECT.
  EXPECT_EQ(stubAct(0, kSearch, &b, sizeof b), 0u);
  // The lines are copied out before g_lines gets its old content back.
  const std::vector<std::string> lines = g_lines;
  g_progressFuncs = progress;
  g_lines = saved;
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Total archives found: 3"), lines.end())
      << ::testing::PrintToString(lines);
  for (const std::string& a : archives) EXPECT_TRUE(vxarc::HasRowAt(a + ".qbf")) << a;
}

}  // namespace
}  // namespace arcdbmaint_test
