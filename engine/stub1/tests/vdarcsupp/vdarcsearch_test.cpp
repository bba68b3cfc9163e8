// SPDX-License-Identifier: GPL-2.0-or-later
// A folder searched for archives to register (336) that holds both kinds:
// an archive kept in virtual disk containers, written by the engine's own
// backup (833), and a container archive with its index file. The first is
// registered through the container archive's information (852), the
// second through the archive look-up (278); a second search adds no row.
// On the host the rows are read from the database file by Python's csv
// reader; inside a FAT volume (the tree copied in by mtools) by the
// table's own reader, with the volume's address.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/actblocks_arcdbmaint.h"
#include "engine/archtable/archtable.h"
#include "engine/stub1/services/progresstable.h"
#include "engine/stub1/tests/arc/arclookup_blocks.h"
#include "engine/stub1/tests/vdarcsupp/hosttablefile.h"
#include "engine/stub1/tests/vdarcsupp/vdrestore_fixture.h"
#include "testsupport/treepaths.h"

namespace vdarcsearch_test {
namespace {

using namespace vdrestoretest;

constexpr uint32_t kSearch = Code(ActCode::searchAddArchivesToDB);

// The progress lines the engine sent while a search ran.
std::vector<std::string> g_said;
uint32_t RecordSaid(void*, uint32_t, uint32_t, const char* text, int32_t) {
  g_said.emplace_back(text ? text : "");
  return 0;
}

using Row = std::map<std::string, std::string>;  // column -> value

// The rows as the table itself holds them.
std::vector<Row> TableRows() {
  using namespace ArchiveDirectory;
  std::vector<Row> rows;
  IArchiveTable* table = getArchiveTable();
  if (!table) return rows;
  table->select_(PredicateList());
  for (CTableRow* row : table->selection()) {
    Row r;
    r["Location"] = row->fieldAsString(Location);
    r["HostAddress"] = row->fieldAsString(HostAddress);
    r["ArchiveType"] = std::to_string(row->fieldAsInt(ArchiveType));
    rows.push_back(r);
  }
  return rows;
}

size_t RowsWith(const std::vector<Row>& rows, const std::string& column, const std::string& value) {
  return static_cast<size_t>(std::count_if(rows.begin(), rows.end(), [&](const Row& r) {
    return r.count(column) && r.at(column) == value;
  }));
}

class VdArcSearch : public RestoreTest {
 protected:
  void SetUp() override {
    RestoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("python3", "mmd");
    const Archive& made = Archived();
    ASSERT_EQ(made.error, "");
    archive_ = &made;
    saved_ = g_progressFuncs;
  }
  void TearDown() override {
    g_progressFuncs = saved_;
    RestoreTest::TearDown();
  }

  // The search tree under root: the container backup's folder copied
  // whole, and a container archive written beside it (the engine runs).
  void MakeTree(const std::string& root) {
    Shell("mkdir -p " + ShellQuote(root + "/vd") + " " + ShellQuote(root + "/qbf") + " && cp -r " +
          ShellQuote(archive_->dir + "/arcs/Full") + " " + ShellQuote(root + "/vd/"));
    vxarclist::MakeContainer(Classic(root));
    vxarclist::MakeIndex(ClassicIndex(root), Classic(root), StubBackupInfoIndex::ARCTYPE_PARTITION);
  }
  static std::string VdIndex(const std::string& root) { return root + "/vd/Full/Full.qfi"; }
  static std::string Classic(const std::string& root) { return root + "/qbf/one.qbf"; }
  static std::string ClassicIndex(const std::string& root) { return root + "/qbf/one.qfi"; }

  uint32_t Search(const _SEARCH_ARCHIVES_TO_DB& request) {
    g_said.clear();
    g_progressFuncs.Teletype = RecordSaid;
    _SEARCH_ARCHIVES_TO_DB b = request;
    const uint32_t rc = stubAct(0, kSearch, &b, sizeof b);
    g_progressFuncs = saved_;
    return rc;
  }
  static _SEARCH_ARCHIVES_TO_DB HostFolder(const std::string& folder, uint8_t flags = 0) {
    _SEARCH_ARCHIVES_TO_DB b{};
    b.flags = flags;
    std::strncpy(b.folder.path, folder.c_str(), sizeof b.folder.path - 1);
    return b;
  }
  static bool Said(const std::string& line) {
    return std::find(g_said.begin(), g_said.end(), line) != g_said.end();
  }

  const Archive* archive_ = nullptr;
  PROGRESS_FUNCTIONS saved_{};
};

// The table saved in the test's folder, as the engine's start would point
// it at its own place; what earlier tests left in the process's table is
// not this test's.
struct TableInFolder {
  explicit TableInFolder(const std::string& folder) {
    ArchiveDirectory::SetTableFileMaker(&vdarcdbtest::MakeHostFile);
    ArchiveDirectory::doneArchiveTable();
    table = ArchiveDirectory::getArchiveTable();
    if (!table) return;
    table->setLocation(("file://" + folder + "/").c_str());
    table->setName("archive.dir");
  }
  ~TableInFolder() {
    ArchiveDirectory::doneArchiveTable();
    ArchiveDirectory::SetTableFileMaker(nullptr);
  }
  ArchiveDirectory::IArchiveTable* table = nullptr;
};

TEST_F(VdArcSearch, BothKindsAreRegisteredOnceEach) {
  ASSERT_EQ(Start("", STUBINIT_NO_DISKS), 0u);
  TableInFolder kept(work_.path());
  ASSERT_NE(kept.table, nullptr);
  const std::string root = F("search");
  MakeTree(root);
  const std::string file = F("archive.dir");

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(Search(HostFolder(root + "/")), 0u);
    EXPECT_TRUE(Said("Archive found (VD): " + VdIndex(root))) << ::testing::PrintToString(g_said);
    EXPECT_TRUE(Said("Archive found (QBF): " + ClassicIndex(root)));
    EXPECT_TRUE(Said("Total archives found: 2"));
    // The backup of one disk with two partitions: the archive (6), its
    // disk (8) and the partitions (9), and the container archive's row.
    const std::vector<Row> rows = vdarcdbtest::CsvRows(file);
    ASSERT_EQ(rows.size(), 5u) << "a search registers each archive once";
    EXPECT_EQ(RowsWith(rows, "ArchiveType", "6"), 1u);
    EXPECT_EQ(RowsWith(rows, "ArchiveType", "8"), 1u);
    EXPECT_EQ(RowsWith(rows, "ArchiveType", "9"), 2u);
    EXPECT_EQ(RowsWith(rows, "Location", VdIndex(root)), 1u);
    EXPECT_EQ(RowsWith(rows, "Location", root + "/vd/Full/hdd-0.vmdk"), 3u);
    EXPECT_EQ(RowsWith(rows, "Location", Classic(root)), 1u);
  }

  // Each kind left out alone: the other is found by its own request; the
  // container backup's index is no container archive's.
  struct Case {
    const char* what;
    uint8_t flags;
    bool vd, qbf;
  };
  for (const Case& c :
       {Case{"container backups left out", ARCSEARCH_SKIP_VIRTUAL, false, true},
        Case{"container archives left out", ARCSEARCH_SKIP_CONTAINER, true, false}}) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Search(HostFolder(root, c.flags)), 0u);
    EXPECT_EQ(Said("Archive found (VD): " + VdIndex(root)), c.vd)
        << ::testing::PrintToString(g_said);
    EXPECT_EQ(Said("Archive found (QBF): " + ClassicIndex(root)), c.qbf);
    EXPECT_FALSE(Said("Archive found (QBF): " + VdIndex(root)));
    EXPECT_TRUE(Said("Total archives found: 1"));
  }
  EXPECT_EQ(vdarcdbtest::CsvRows(file).size(), 5u);
}

// Two copies of the container backup: one whose index path fits the
// database's Location column and one whose path is longer. The second
// opens, but its rows cannot be written: it is not counted, and no row of
// it (cut to the column, naming another file) may appear.
TEST_F(VdArcSearch, ABackupWhoseRowsCannotBeWrittenIsNotCounted) {
  ASSERT_EQ(Start("", STUBINIT_NO_DISKS), 0u);
  TableInFolder kept(work_.path());
  ASSERT_NE(kept.table, nullptr);
  const std::string root = F("long");
  std::string deep = root;
  constexpr auto kColumn = static_cast<size_t>(ArchiveDirectory::CTableField::kMaxValue);
  while (deep.size() <= kColumn) deep += "/" + std::string(200, 'd');
  const std::string fits = root + "/fits";
  for (const std::string& folder : {fits, deep})
    Shell("mkdir -p " + ShellQuote(folder) + " && cp -r " +
          ShellQuote(archive_->dir + "/arcs/Full") + " " + ShellQuote(folder + "/"));
  const std::string shortIndex = fits + "/Full/Full.qfi", longIndex = deep + "/Full/Full.qfi";
  ASSERT_LT(longIndex.size(), sizeof(_STUB_FILE_INFO::path)) << "the request must hold the path";
  const std::string file = F("archive.dir");

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(Search(HostFolder(root)), 0u);
    EXPECT_TRUE(Said("Archive found (VD): " + shortIndex)) << ::testing::PrintToString(g_said);
    // The line of the long path would be cut: the lines are counted.
    EXPECT_EQ(std::count_if(
                  g_said.begin(), g_said.end(),
                  [](const std::string& line) { return line.rfind("Archive found (", 0) == 0; }),
              1);
    EXPECT_TRUE(Said("Total archives found: 1"));
    // The archive, its disk and its two partitions, all at the short path.
    const std::vector<Row> rows = vdarcdbtest::CsvRows(file);
    EXPECT_EQ(rows.size(), 4u);
    EXPECT_EQ(RowsWith(rows, "Location", shortIndex), 1u);
    EXPECT_EQ(RowsWith(rows, "IndexLocation", shortIndex), 4u);
    for (const Row& r : rows)
      EXPECT_EQ(r.at("Location").rfind(fits + "/", 0), 0u) << r.at("Location");
  }
}

// The same tree inside a FAT volume of a disk image, the host's copy
// removed: the container backup's information must be read there too.
TEST_F(VdArcSearch, BothKindsAreRegisteredInsideAVolume) {
  constexpr uint64_t kStart = 2048, kSectors = 129024;
  const std::string image = F("vol.img");
  const std::string volume = ShellQuote(image + "@@" + std::to_string(kStart * 512));
  Shell("truncate -s 64M " + ShellQuote(image) + " && printf 'label: dos\\nstart=" +
        std::to_string(kStart) + ", size=" + std::to_string(kSectors) +
        ", type=6\\n' | sfdisk -q --no-reread --no-tell-kernel " + ShellQuote(image) +
        " && mkfs.fat -F 16 --offset " + std::to_string(kStart) + " " + ShellQuote(image) + " " +
        std::to_string(kSectors / 2) + " >/dev/null");
  const std::string root = F("vol");
  ASSERT_EQ(Start("", STUBINIT_NO_DISKS), 0u);
  MakeTree(root);
  ASSERT_EQ(stubDone(), 0u);
  // The folders of the path one by one, then the tree; the host's copy goes.
  std::string script;
  for (size_t at = 1; at <= root.size(); ++at) {
    if (at < root.size() && root[at] != '/') continue;
    script +=
        "mmd -D s -i " + volume + " " + ShellQuote("::" + root.substr(0, at)) + " 2>/dev/null; ";
  }
  Shell(script + "mcopy -s -i " + volume + " " + ShellQuote(root + "/vd") + " " +
        ShellQuote(root + "/qbf") + " " + ShellQuote("::" + root) + " && rm -r " +
        ShellQuote(root));

  ASSERT_EQ(Start(image), 0u);
  // An archive counts once its rows are saved: the table needs its file.
  TableInFolder kept(work_.path());
  ASSERT_NE(kept.table, nullptr);
  CPartition* part = CPartition::FromObject(ObjectFromHandle(PartAt(Disk(0), kStart)));
  ASSERT_NE(part, nullptr);
  char host[500] = {};
  ASSERT_EQ(part->GetOmvPath(host, sizeof host), JRV_OK);
  _SEARCH_ARCHIVES_TO_DB request = HostFolder(root);
  request.folder.kind = SFI_VOLUME_PATH;
  request.folder.partHandle = PartAt(Disk(0), kStart);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(Search(request), 0u);
    EXPECT_TRUE(Said("Archive found (VD): " + VdIndex(root))) << ::testing::PrintToString(g_said);
    EXPECT_TRUE(Said("Archive found (QBF): " + ClassicIndex(root)));
    EXPECT_TRUE(Said("Total archives found: 2"));
    const std::vector<Row> rows = TableRows();
    EXPECT_EQ(RowsWith(rows, "Location", VdIndex(root)), 1u);
    EXPECT_EQ(RowsWith(rows, "Location", root + "/vd/Full/hdd-0.vmdk"), 3u);
    EXPECT_EQ(RowsWith(rows, "Location", Classic(root)), 1u);
    // The container backup's rows name the volume they lie in.
    for (const Row& r : rows) {
      if (r.at("Location").rfind(root + "/vd/", 0) == 0) {
        EXPECT_EQ(r.at("HostAddress"), host) << r.at("Location");
      }
    }
  }
}

}  // namespace
}  // namespace vdarcsearch_test
