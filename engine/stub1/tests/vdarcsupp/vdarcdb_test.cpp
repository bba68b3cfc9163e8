// SPDX-License-Identifier: GPL-2.0-or-later
// Archives kept in virtual disk containers entered into and removed from
// the archive database. The archive records are made byte by byte, their
// files lie in a private folder, and the database file the table saves is
// read back by the table's own loader in a fresh table and, once, by
// Python's csv module (archivedb_reader.py). Sizes are checked against
// what the file system says of the files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/actblocks_part.h"
#include "engine/api/diskinfo.h"
#include "engine/archtable/archtable.h"
#include "engine/archtable/tablefile.h"
#include "engine/archtable/tableline.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/restart/restartswitches.h"
#include "engine/stub1/tests/tempdir.h"
#include "engine/stub1/tests/vdarc/vdarc_builder.h"
#include "engine/stub1/tests/vdarcsupp/hosttablefile.h"
#include "engine/stub1/vdarc/vdarclist.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_archivedb.h"
#include "polder/cnafile.h"
#include "testsupport/command.h"
#include "testsupport/needs.h"
#include "testsupport/treepaths.h"

namespace vdarcdb_test {
namespace {

using namespace ArchiveDirectory;
using namespace vdarctest;

// HostTableFile joins this to the folder with a slash, so the database lies at the test folder's
// path plus "/archive.dir", the same path TablePath() builds for the checks.
constexpr char kTableName[] = "archive.dir";

using vdarcdbtest::kHostScheme;
using vdarcdbtest::MakeHostFile;

// A partition of the model that holds the index file, by its locator.
class IndexPart : public CPartition {
 public:
  // The text given here is what the rows are expected to show as HostAddress, so a test picks a
  // host simply by picking a string. An IndexPart has to live until the Add() call it is passed to
  // returns.
  explicit IndexPart(std::string locator)
      : CPartition(OBJ_TYPE_BASIC_VOLUME), locator_(std::move(locator)) {}
  // Copies the locator into the caller's buffer. snprintf cuts a longer one to size - 1 characters
  // and still ends it with a zero, so a test that compares the whole locator needs one that fits.
  JRV_STATUS GetOmvPath(char* buffer, uint32_t size) override {
    std::snprintf(buffer, size, "%s", locator_.c_str());
    return JRV_OK;
  }
  bool IsOmvlRequired(int, int) override { return false; }

 private:
  std::string locator_;
};

// ---- Archive records ---------------------------------------------------------------

// Offsets of the archive record's fields that the builder leaves zero.
constexpr size_t kArcType = 172, kArcOptions = 178, kArcOwnGuid = 1270, kArcParentGuid = 2462,
                 kArcComment = 4926, kArcCreated = 5438;
// Offsets inside the two handles.
constexpr size_t kDiskHandleSerial = 200, kDiskHandleFlags = 304;
// Byte offsets from the start of a partition handle. PartHandle() writes through them into a
// zeroed buffer, so they have to follow the handle's layout exactly; a shifted offset would write
// into a neighbouring field without any compiler error.
constexpr size_t kPartHandleVolumeSerial = 330, kPartHandleSerialBytes = 346,
                 kPartHandleState = 608;
constexpr uint8_t kHandleGpt = 0x04;

// A disk handle that is zero but for its flags and serial. At most 19 bytes of the serial are
// copied, so the zero fill leaves at least one zero behind it and the serial still reads as a C
// string.
Bytes DiskHandle(uint8_t flags, const std::string& serial) {
  Bytes h(kDiskHandleSize, 0);
  h[kDiskHandleFlags] = flags;
  std::memcpy(&h[kDiskHandleSerial], serial.data(), std::min<size_t>(serial.size(), 19));
  return h;
}

// A partition handle with a state and a 32-bit volume serial. The 4 matches the width of the
// serial written just before it. Record() passes the low half of the partition's GUID as serial,
// so partition 0x1002 is expected to show SourceID "4098".
Bytes PartHandle(uint64_t state, uint32_t volumeSerial) {
  Bytes h(kPartHandleSize, 0);
  le::put<uint64_t>(&h[kPartHandleState], state);
  le::put<uint32_t>(&h[kPartHandleVolumeSerial], volumeSerial);
  h[kPartHandleSerialBytes] = 4;
  return h;
}

// Having a constructor, Part takes its arguments in the order GUID, state, mask list; flags is not
// among them and has to be set afterwards. The default state is a formatted primary partition
// without masks.
struct Part {
  explicit Part(uint64_t g, uint64_t s = PINFO_PRIMARY | PINFO_FORMATTED, std::string l = {})
      : guid(g), state(s), list1(std::move(l)) {}
  uint64_t guid;
  uint64_t state;
  uint8_t flags = 0;
  std::string list1;
};

// An aggregate filled by position in the tests. flags and handleFlags are neighbours of the same
// type, so swapping them here would still compile and silently move kHandleGpt into the wrong
// record.
struct Disk {
  uint64_t guid;
  std::string fileName;
  std::vector<Part> parts;
  uint8_t flags = 0;
  uint8_t handleFlags = 0;
  std::string serial = "SER-1";
};

// The test's description of an archive, which Record() turns into bytes. Its defaults (container
// type 4, no options, no parent) make a plain full backup, so a test sets only what it is about.
// guid has no default and must be set.
struct Arc {
  uint64_t guid;
  std::vector<Disk> disks;
  uint16_t flags = 0;
  uint16_t containerType = 4;
  uint16_t options = 0;
  uint64_t parent = 0;
  std::string comment = "nightly";
  int64_t created = 1700000000;
  std::string list1;
};

// Builds the record from the inside out: partitions into their disk, disks into the archive block.
// The archive's own fields are stamped last, because their offsets count from the start of the
// finished block. The GUIDs go in as they are, without a check for duplicates or zero, which lets
// a test make an archive without an identifier.
Bytes Record(const Arc& a) {
  std::vector<Bytes> disks;
  for (const Disk& d : a.disks) {
    DiskSpec ds;
    ds.flags = d.flags;
    ds.fileName = d.fileName;
    ds.guid = d.guid;
    ds.arcHandle = DiskHandle(d.handleFlags, d.serial);
    for (const Part& p : d.parts) {
      PartSpec ps;
      ps.flags = p.flags;
      ps.guid = p.guid;
      ps.arcHandle = PartHandle(p.state, static_cast<uint32_t>(p.guid));
      ps.lists[0] = p.list1;
      ds.parts.push_back(PartRecord(ps));
    }
    disks.push_back(DiskRecord(ds));
  }
  Bytes r = ArcBlock(disks, a.list1);
  le::put<uint16_t>(&r[kArcFlags], a.flags);
  le::put<uint16_t>(&r[kArcType], a.containerType);
  le::put<uint16_t>(&r[kArcOptions], a.options);
  le::put<uint64_t>(&r[kArcOwnGuid], a.guid);
  le::put<uint64_t>(&r[kArcParentGuid], a.parent);
  le::put<int64_t>(&r[kArcCreated], a.created);
  // At most 511 bytes are copied, from 4926 up to 5437, which ends one byte before kArcCreated at
  // 5438. A longer comment is cut and cannot run into the creation time written above.
  std::memcpy(&r[kArcComment], a.comment.data(), std::min<size_t>(a.comment.size(), 511));
  return r;
}

// A view into the vector and not a copy: the pointer holds only while the vector lives and is not
// resized. Bytes changed in the record later are seen by the next call, which the tests use to
// alter a comment between two calls.
VD_Arc::VDArc* AsArc(Bytes& record) { return reinterpret_cast<VD_Arc::VDArc*>(record.data()); }

// The form in which identifiers stand in the database: 16 lower-case hex digits with leading
// zeros, so 0x1000 gives "0000000000001000". The 17th character is the terminator.
std::string Guid(uint64_t v) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
  return text;
}

// One disk with a primary system partition that excludes files, an
// extended partition and a logical partition in it.
Arc MbrArchive(uint64_t guid) {
  // GUIDs run on from the archive's: disk +1, partitions +2, +3 and +4. The extended partition at
  // +3 gets no row, so the archive yields four rows with a gap at +3. Tests that walk the GUIDs
  // have to allow for that gap.
  Arc a;
  a.guid = guid;
  a.disks = {{guid + 1,
              "hdd-0.vhd",
              {Part(guid + 2, PINFO_PRIMARY | PINFO_FORMATTED | PINFO_SYSTEM, MaskList({"*.tmp"})),
               Part(guid + 3, PINFO_EXTENDED), Part(guid + 4, PINFO_FORMATTED)},
              0,
              0,
              "SER-1"}};
  return a;
}

// One GPT disk with two plain partitions.
Arc GptArchive(uint64_t guid) {
  // The disk is +1 and the partitions +2 and +3, four rows without a gap. Test archives sharing
  // one table need bases at least 4 apart, or 5 after an MbrArchive, or their rows would collide.
  Arc a;
  a.guid = guid;
  a.disks = {{guid + 1, "hdd-0.vhd", {Part(guid + 2), Part(guid + 3)}, 0, kHandleGpt, "GPT-SER"}};
  return a;
}

// ---- The rows as stored ------------------------------------------------------------

using Row = std::map<std::string, std::string>;  // column name -> value
using Rows = std::map<std::string, Row>;         // ArchiveID -> row

// Gives each test a private folder with an empty table over it. The table is a process-wide object
// reached through m_singleton, so the fixture has to drop it around each test, or rows of one test
// would show up in the next.
class ArcDbRows : public ::testing::Test {
 protected:
  // The maker goes in before any test asks for a table, so the tables the tests open write through
  // HostTableFile into a host folder.
  static void SetUpTestSuite() { SetTableFileMaker(&MakeHostFile); }
  static void TearDownTestSuite() { SetTableFileMaker(nullptr); }

  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    folder_ = dir_.path() + "/backups/Arc1";
    ASSERT_EQ(vxtest::RunCommand("mkdir -p " + vxtest::ShellQuote(folder_)), 0);
    index_ = folder_ + "/Arc1.qfi";
    Reopen();
  }
  // The restart switch is global like the table. Clearing it here covers a test that stops early
  // with the switch still on, which would make later tests refuse their changes.
  void TearDown() override {
    doneArchiveTable();
    CRestartSwitches::SetDoRestartLog(0);
  }

  // A fresh table over the database file, as the engine's next start has.
  void Reopen() {
    // The old table has to go first, as otherwise getArchiveTable() could hand back the one still
    // holding rows in memory, and a check would no longer show what was saved to the file.
    doneArchiveTable();
    IArchiveTable* table = getArchiveTable();
    ASSERT_NE(table, nullptr);
    table->setLocation((kHostScheme + dir_.path()).c_str());
    table->setName(kTableName);
    table->load();  // no file yet: nothing to load
  }

  std::string TablePath() const { return dir_.path() + "/" + kTableName; }

  // The archive's files: the index and one container per disk, of sizes
  // that tell them apart.
  void WriteFiles(const Arc& a, const std::string& index) {
    // The index gets 1000 bytes and the containers 4096, 8192 and so on in disk order. A Size of
    // 5096 can therefore only be the index plus the first container.
    TempDir::Write(index, std::string(1000, 'i'));
    const std::string folder = index.substr(0, index.rfind('/') + 1);
    size_t n = 0;
    for (const Disk& d : a.disks) TempDir::Write(folder + d.fileName, std::string(4096 * ++n, 'c'));
  }

  // Gives 0 for a file that is absent as well as for an empty one. The tests use this on the
  // database file to show that nothing was saved.
  static uint64_t FileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  }

  // Enters a record as a backup would; an empty index stands for the fixture's own index_. The
  // closing 0 passes no measured size, and the rows are then expected to carry the size of the
  // files on disk.
  bool Add(Bytes& record, bool updateOnly = false, bool pinned = false, CPartition* part = nullptr,
           const std::string& index = {}) {
    return VD_ArcSupp::VD_ArcSupp_ArchiveDB_AddVDArc(AsArc(record), part,
                                                     (index.empty() ? index_ : index).c_str(),
                                                     nullptr, updateOnly, pinned, nullptr, 0);
  }

  // The rows as the table's own loader reads the file, in a fresh table
  // that the test goes on with.
  Rows Loaded() {
    // Reopening replaces the table behind m_singleton, so references to rows taken before this
    // call are dead after it. Empty fields are left out of the map, which lets a test use count()
    // to ask whether a column was written.
    Reopen();
    Rows rows;
    for (const CTableRow& r : m_singleton->Rows()) {
      Row row;
      for (int i = 0; i < kFieldCount; ++i)
        if (!r.fieldIsEmpty(i)) row[getFieldName(i)] = r.fieldAsString(i);
      rows[row["ArchiveID"]] = row;
    }
    return rows;
  }

  // The rows as Python's csv module reads the file.
  Rows Outside() {
    Rows rows;
    const std::string script =
        vxtest::SourceDir() + "/engine/stub1/tests/manager/archivedb_reader.py";
    int code = -1;
    const std::string out = vxtest::RunShell(
        "python3 " + vxtest::ShellQuote(script) + " " + vxtest::ShellQuote(TablePath()), &code);
    EXPECT_EQ(code, 0) << out;
    std::istringstream lines(out);
    std::string line;
    Row row;
    // A row is stored when the next separator or the end of the output comes. An empty row is
    // skipped, so separators at the start or in succession add nothing.
    auto flush = [&] {
      if (!row.empty()) rows[row["ArchiveID"]] = row;
      row.clear();
    };
    while (std::getline(lines, line)) {
      if (line == "--") {
        flush();
        continue;
      }
      // The split is at the first equals sign, so a value may itself contain one. The "rows=" line
      // is no column and is passed over.
      const size_t eq = line.find('=');
      if (eq == std::string::npos || line.rfind("rows=", 0) == 0) continue;
      // Empty values are dropped just as Loaded() drops them, so both readers give maps that can
      // be compared with one expectation.
      if (eq + 1 < line.size()) row[line.substr(0, eq)] = line.substr(eq + 1);
    }
    // The last row may have no separator after it and would be lost without this call.
    flush();
    return rows;
  }

  std::string FileBytes() const { return TempDir::Read(TablePath()); }

  TempDir dir_;
  std::string folder_, index_;
};

// The fields a test looks at, with the DB version every row carries.
Row Expect(std::initializer_list<std::pair<const std::string, std::string>> fields) {
  Row r(fields);
  r["DBVersion"] = "8";
  return r;
}

// Enters two archives into the same table and compares the whole content, read by both readers. In
// the flag text the last field is a set of bits: 60 on a plain archive, 10 more for excluded files
// and 08 more for a system partition, which makes the 78 of the MBR case.
TEST_F(ArcDbRows, AFullBackupGetsOneRowForItselfItsDiskAndEachSavedPartition) {
  struct Case {
    const char* name;
    Arc arc;
    std::string index;
    // ArchiveFlags of the archive, the disk and the partitions in order.
    std::vector<std::string> flags;
  };
  const Case cases[] = {
      // The system partition excludes files: system and excluded reach
      // its disk and the archive; the extended partition has no row, the
      // logical one has.
      {"mbr",
       MbrArchive(0x1000),
       index_,
       {"arc{0002,00,00000078}", "arc{0001,00,00000078}", "arc{0001,00,00000078}",
        "arc{0001,00,00000060}"}},
      {"gpt",
       GptArchive(0x2000),
       dir_.path() + "/backups/Gpt.qfi",
       {"arc{0002,00,00000060}", "arc{0001,00,00000060}", "arc{0001,00,00000060}",
        "arc{0001,00,00000060}"}},
  };
  // Collects the rows of both archives and is compared only after the loop, so entering the second
  // archive must also have left the first one's rows alone.
  std::map<std::string, Row> want;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFiles(c.arc, c.index);
    Bytes record = Record(c.arc);
    ASSERT_TRUE(Add(record, false, false, nullptr, c.index));

    const std::string folder = c.index.substr(0, c.index.rfind('/'));
    const std::string container = folder + "/hdd-0.vhd";
    const std::string size = std::to_string(FileSize(c.index) + FileSize(container));
    // 1000 bytes of index and 4096 of the single container. With one disk, the same sum is
    // expected on the archive, disk and partition rows.
    ASSERT_EQ(size, "5096");
    const Disk& d = c.arc.disks[0];
    want[Guid(c.arc.guid)] = Expect({{"ArchiveID", Guid(c.arc.guid)},
                                     {"ArchiveType", "6"},
                                     {"Location", c.index},
                                     {"IndexLocation", c.index},
                                     {"Created", "1700000000"},
                                     {"LongComment", "nightly"},
                                     {"Size", size},
                                     {"ArchiveFlags", c.flags[0]}});
    want[Guid(d.guid)] = Expect({{"ArchiveID", Guid(d.guid)},
                                 {"ArchiveType", "8"},
                                 {"ParentID", Guid(c.arc.guid)},
                                 {"ParentType", "6"},
                                 {"Location", container},
                                 {"IndexLocation", c.index},
                                 {"Created", "1700000000"},
                                 {"LongComment", "nightly"},
                                 {"Size", size},
                                 {"SourceID", d.serial},
                                 {"ArchiveFlags", c.flags[1]}});
    // Entries 0 and 1 of the flag list belong to the archive and the disk. The index moves on only
    // for partitions that get a row, so in the MBR case the fourth text belongs to the logical
    // partition at +4, not to the extended one at +3.
    size_t flag = 2;
    for (const Part& p : d.parts) {
      if (p.state & PINFO_EXTENDED) continue;
      want[Guid(p.guid)] = Expect({{"ArchiveID", Guid(p.guid)},
                                   {"ArchiveType", "9"},
                                   {"ParentID", Guid(d.guid)},
                                   {"ParentType", "8"},
                                   {"Location", container},
                                   {"IndexLocation", c.index},
                                   {"Created", "1700000000"},
                                   {"LongComment", "nightly"},
                                   {"Size", size},
                                   {"SourceID", std::to_string(static_cast<uint32_t>(p.guid))},
                                   {"ArchiveFlags", c.flags[flag++]}});
    }
  }

  for (const auto& [source, rows] :
       std::vector<std::pair<std::string, Rows>>{{"csv", Outside()}, {"table", Loaded()}}) {
    SCOPED_TRACE(source);
    // Equal counts, together with each expected identifier being found below, leave no room for a
    // surplus row such as one for the extended partition.
    ASSERT_EQ(rows.size(), want.size());
    for (const auto& [id, fields] : want) {
      ASSERT_TRUE(rows.count(id)) << id;
      const Row& got = rows.at(id);
      for (const auto& [name, value] : fields)
        EXPECT_EQ(got.count(name) ? got.at(name) : "", value) << id << " " << name;
      // Nothing else but the source description is written.
      for (const auto& [name, value] : got)
        EXPECT_TRUE(fields.count(name) || name == "SourceDescription") << id << " " << name;
    }
  }
  // The source descriptions read back as the disk and partition they
  // were made from.
  for (const CTableRow& r : m_singleton->Rows()) {
    // Type 8 marks a disk row and type 9 a partition row. The loop reads the table that Loaded()
    // opened last, so the descriptions have been through the file and are not the ones built in
    // memory by Add().
    if (r.fieldAsInt(ArchiveType) == 8) {
      _DISK_INFO info{};
      ASSERT_EQ(r.GetSourceDiskInfo(&info), ADB_OK);
      EXPECT_STREQ(info.serialNumber, r.fieldAsString(SourceID));
    } else if (r.fieldAsInt(ArchiveType) == 9) {
      _PARTITION_INFO info{};
      ASSERT_EQ(r.GetSourcePartInfo(&info), ADB_OK);
      EXPECT_EQ(le::get<uint32_t>(info.SerialNumber),
                static_cast<uint32_t>(r.fieldAsInt(SourceID)));
    }
  }
}

// Runs one archive through variants of its header and checks the text of the archive's own row.
// Bits add up: 60 becomes 160 when pinned, 70 with masks of its own and e0 at file level. The
// first field is one more than the number of disks, 0002 here.
TEST_F(ArcDbRows, TheFlagTextAndTypeFollowTheArchive) {
  struct Case {
    const char* name;
    uint16_t flags, containerType, options;
    std::string list1;
    bool pinned;
    std::string type, flagText;
    size_t rows;
  };
  // With container type 7 the low byte comes back as the 03 in the middle field and the bits rise
  // from 60 to 66. With type 4 the same value changes neither, so the options count only together
  // with the container type.
  constexpr uint16_t kQvhdLevel3WithPassword = 0x0103;
  const Case cases[] = {
      {"plain VHD", 0, 4, 0, {}, false, "6", "arc{0002,00,00000060}", 4},
      {"pinned", 0, 4, 0, {}, true, "6", "arc{0002,00,00000160}", 4},
      {"QVHD level 3, password",
       0,
       7,
       kQvhdLevel3WithPassword,
       {},
       false,
       "6",
       "arc{0002,03,00000066}",
       4},
      {"VHD options mean no level",
       0,
       4,
       kQvhdLevel3WithPassword,
       {},
       false,
       "6",
       "arc{0002,00,00000060}",
       4},
      {"own masks", 0, 4, 0, MaskList({"*.iso"}), false, "6", "arc{0002,00,00000070}", 4},
      {"file level", VD_Arc::VDARC_FILE_LEVEL, 4, 0, {}, false, "6", "arc{0002,00,000000e0}", 4},
      {"snapshot", VD_Arc::VDARC_SNAPSHOT, 4, 0, {}, false, "11", "arc{0002,00,00000060}", 4},
      // A machine archive has no disk rows; its count still counts them.
      {"Hyper-V",
       VD_Arc::VDARC_HYPERV | VD_Arc::VDARC_SNAPSHOT,
       4,
       0,
       {},
       false,
       "10",
       "arc{0002,00,00000060}",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share the same GUIDs. Without deleting the file and reopening, a case would meet
    // the rows of the one before it.
    std::remove(TablePath().c_str());
    Reopen();
    Arc arc = GptArchive(0x3000);
    arc.flags = c.flags;
    arc.containerType = c.containerType;
    arc.options = c.options;
    arc.list1 = c.list1;
    WriteFiles(arc, index_);
    Bytes record = Record(arc);
    ASSERT_TRUE(Add(record, false, c.pinned));
    Rows rows = Loaded();
    ASSERT_EQ(rows.size(), c.rows);
    EXPECT_EQ(rows[Guid(arc.guid)]["ArchiveType"], c.type);
    EXPECT_EQ(rows[Guid(arc.guid)]["ArchiveFlags"], c.flagText);
    // The Hyper-V case has only the archive's row, so there is no disk row whose parent type could
    // be compared.
    if (c.rows > 1) {
      EXPECT_EQ(rows[Guid(arc.guid + 1)]["ParentType"], c.type);
    }
    // The table's own flag reader agrees with the bits.
    for (const CTableRow& r : m_singleton->Rows()) {
      ARC_INFO info{};
      ASSERT_GT(r.GetArchiveInfo(&info), 0);
      EXPECT_TRUE(info.virtualImage && info.canIncrement);
      // flag8 is bit 8, worth 100 in hex, which is the difference between 00000060 and the pinned
      // 00000160.
      EXPECT_EQ(info.flag8 != 0, c.pinned);
      EXPECT_TRUE(r.IsVirtualImage());
    }
  }
}

// The parent's GUID from the record becomes BaseArchiveID, and bit 01 turns 60 into 61 on the
// increment's archive and partition rows. A full backup has no such column at all, which is why
// the base is checked with count().
TEST_F(ArcDbRows, AnIncrementNamesItsParentAsBase) {
  Arc base = GptArchive(0x4000);
  Arc inc = GptArchive(0x5000);
  inc.flags = VD_Arc::VDARC_INCREMENT;
  inc.parent = base.guid;
  const std::string incIndex = folder_ + "/inc_0_1/inc_1.qfi";
  ASSERT_EQ(vxtest::RunCommand("mkdir -p " + vxtest::ShellQuote(folder_ + "/inc_0_1")), 0);
  WriteFiles(base, index_);
  WriteFiles(inc, incIndex);
  Bytes b = Record(base), i = Record(inc);
  ASSERT_TRUE(Add(b));
  ASSERT_TRUE(Add(i, false, false, nullptr, incIndex));
  Rows rows = Loaded();
  EXPECT_EQ(rows.size(), 8u);
  EXPECT_EQ(rows[Guid(inc.guid)]["BaseArchiveID"], Guid(base.guid));
  EXPECT_EQ(rows[Guid(inc.guid)]["ArchiveFlags"], "arc{0002,00,00000061}");
  EXPECT_EQ(rows[Guid(inc.guid + 2)]["ArchiveFlags"], "arc{0001,00,00000061}");
  EXPECT_EQ(rows[Guid(base.guid)].count("BaseArchiveID"), 0u);
}

// The host is expected on all four rows and not just on the archive's. at() throws if a row lacks
// the column, which fails the test as well.
TEST_F(ArcDbRows, TheHostIsTheLocatorOfTheIndexPartition) {
  IndexPart part("omvl://hard0/partstart2048/");
  Arc arc = GptArchive(0x6000);
  WriteFiles(arc, index_);
  Bytes record = Record(arc);
  ASSERT_TRUE(Add(record, false, false, &part));
  Rows rows = Loaded();
  ASSERT_EQ(rows.size(), 4u);
  for (const auto& [id, row] : rows)
    EXPECT_EQ(row.at("HostAddress"), "omvl://hard0/partstart2048/") << id;
}

TEST_F(ArcDbRows, RegisteringAgainUpdatesTheRowsInPlace) {
  Arc arc = MbrArchive(0x7000);
  WriteFiles(arc, index_);
  Bytes record = Record(arc);
  ASSERT_TRUE(Add(record));
  Rows before = Loaded();
  // The pin comes later, and the comment changed since.
  std::memcpy(&record[kArcComment], "kept", 5);
  // The five bytes copied above include the terminator; without it the old "nightly" would read
  // "kepttly". The first flag asks for an update only, which succeeds because the rows are already
  // there, and the second sets the pin.
  ASSERT_TRUE(Add(record, true, true));
  Rows after = Loaded();
  ASSERT_EQ(after.size(), before.size());
  for (const auto& [id, row] : after) {
    ASSERT_TRUE(before.count(id)) << id;
    EXPECT_EQ(row.at("LongComment"), "kept") << id;
    ARC_INFO info{};
    CArcInfoHelper::Read(8, row.at("ArchiveFlags").c_str(), &info);
    EXPECT_EQ(info.flag8, 1) << id;
  }
  // The earlier 78 for system and excluded files is kept and the pin adds 100, giving 178.
  EXPECT_EQ(after[Guid(arc.guid)]["ArchiveFlags"], "arc{0002,00,00000178}");
}

// An old archive makes way only if both index path and host match. Each case enters an old
// archive, an unrelated one and a new one, then looks at which identifiers are left.
TEST_F(ArcDbRows, ANewArchiveTakesThePlaceOfTheOldOneAtTheSameIndexOnly) {
  struct Case {
    const char* name;
    std::string newIndex;  // relative to the archive folder
    std::string newHost;   // empty: no partition
    bool replaces;
  };
  const Case cases[] = {
      {"same index", "/Arc1.qfi", "", true},
      {"same index and host", "/Arc1.qfi", "omvl://hard0/a/", true},
      {"other host", "/Arc1.qfi", "omvl://hard1/a/", false},
      // Paths on this system tell case apart.
      {"other case", "/ARC1.qfi", "", false},
      {"longer name", "/Arc1.qfi.old", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(TablePath().c_str());
    Reopen();
    // The old archive gets a host only in these two cases. The names are compared as std::string
    // because == on two char pointers would compare addresses and not text.
    const bool hostOld =
        c.name == std::string("same index and host") || c.name == std::string("other host");
    IndexPart oldPart("omvl://hard0/a/");
    Arc old = MbrArchive(0x8000);
    WriteFiles(old, index_);
    Bytes oldRecord = Record(old);
    ASSERT_TRUE(Add(oldRecord, false, false, hostOld ? &oldPart : nullptr));
    // An unrelated archive elsewhere stays whatever happens.
    Arc other = GptArchive(0x9000);
    const std::string otherIndex = dir_.path() + "/backups/Other.qfi";
    WriteFiles(other, otherIndex);
    Bytes otherRecord = Record(other);
    ASSERT_TRUE(Add(otherRecord, false, false, nullptr, otherIndex));

    IndexPart newPart(c.newHost);
    Arc fresh = GptArchive(0xA000);
    const std::string newIndex = folder_ + c.newIndex;
    // In the cases that keep the folder but change the index name, both archives name the same
    // hdd-0.vhd. The old rows are still expected to stay, so a shared container path is no ground
    // for replacing.
    WriteFiles(fresh, newIndex);
    Bytes freshRecord = Record(fresh);
    ASSERT_TRUE(Add(freshRecord, false, false, c.newHost.empty() ? nullptr : &newPart, newIndex));

    const Rows rows = Loaded();
    std::set<std::string> ids;
    for (const auto& [id, row] : rows) ids.insert(id);
    // Walks 0x8000 to 0x8004. After a replacement none may be left; otherwise all are expected
    // except 0x8003, the extended partition, which had no row to begin with.
    for (uint64_t g = old.guid; g <= old.guid + 4; ++g)
      EXPECT_EQ(ids.count(Guid(g)), c.replaces ? 0u : (g == old.guid + 3 ? 0u : 1u)) << Guid(g);
    for (uint64_t g = other.guid; g <= other.guid + 3; ++g) EXPECT_EQ(ids.count(Guid(g)), 1u);
    for (uint64_t g = fresh.guid; g <= fresh.guid + 3; ++g) EXPECT_EQ(ids.count(Guid(g)), 1u);
  }
}

// Two refusals are covered: an update of an archive that has no rows, and changes while the
// restart log is replayed. Add() has to return false and the file has to stay as it was.
TEST_F(ArcDbRows, NothingChangesWhenAddingIsNotAllowed) {
  Arc arc = GptArchive(0xB000);
  WriteFiles(arc, index_);
  Bytes record = Record(arc);
  // An archive without rows is not added on an update.
  EXPECT_FALSE(Add(record, true));
  EXPECT_EQ(FileSize(TablePath()), 0u) << "nothing saved";
  ASSERT_TRUE(Add(record));
  const std::string saved = FileBytes();

  // While the restart log is replayed, rows that are there stay as they are.
  CRestartSwitches::SetDoRestartLog(1);
  // Seven letters and the terminator. With the comment altered and the pin asked for, a call that
  // got through would leave visible traces in the file.
  std::memcpy(&record[kArcComment], "changed", 8);
  EXPECT_FALSE(Add(record, false, true));
  EXPECT_FALSE(Add(record, true, true));
  CRestartSwitches::SetDoRestartLog(0);
  // The bytes are compared before Loaded() reopens the table, so even a save that wrote equal rows
  // in another form would show.
  EXPECT_EQ(FileBytes(), saved);
  EXPECT_EQ(Loaded()[Guid(arc.guid)]["LongComment"], "nightly");
}

TEST_F(ArcDbRows, APathTheColumnCannotHoldIsRefusedNotCut) {
  // The index path fits, a container's path does not: the whole archive is
  // refused, as a cut path would name another file.
  std::string deep = folder_;
  while (deep.size() < 470) deep += "/" + std::string(50, 'd');
  deep.resize(480);
  // With deep at 480 characters, the first index path has 525. In the second case the index has
  // 486 and the container's path 515, so only the container is too long. The remaining cases are
  // short and are refused for what they contain.
  const struct {
    const char* name;
    std::string index;
    std::string container;
  } cases[] = {
      {"index", deep + "/" + std::string(40, 'x') + ".qfi", "hdd-0.vhd"},
      {"container", deep + "/a.qfi", std::string(30, 'h') + ".vhd"},
      {"container name with a folder", index_, "../hdd-0.vhd"},
      // The file has a line per row and no escapes.
      {"index with a line break", folder_ + "/a\nb.qfi", "hdd-0.vhd"},
      {"index with a quote", folder_ + "/a\",b.qfi", "hdd-0.vhd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Arc arc = GptArchive(0xC000);
    arc.disks[0].fileName = c.container;
    Bytes record = Record(arc);
    EXPECT_FALSE(Add(record, false, false, nullptr, c.index));
    EXPECT_EQ(FileSize(TablePath()), 0u);
    // The rows in memory are checked too: a refusal must come before any row is added, or be
    // undone completely. The cases share one table, so a leftover row would also show in the next
    // case.
    EXPECT_TRUE(m_singleton->Rows().empty());
  }
}

// Removal comes in two forms chosen by argument type: a record takes the archive with its disks
// and partitions, while an identifier takes the single row that bears it.
TEST_F(ArcDbRows, RemovalTakesEveryRowOfTheArchiveAndNothingElse) {
  Arc first = MbrArchive(0xD000);
  Arc second = GptArchive(0xE000);
  const std::string secondIndex = dir_.path() + "/backups/Second.qfi";
  WriteFiles(first, index_);
  WriteFiles(second, secondIndex);
  Bytes a = Record(first), b = Record(second);
  ASSERT_TRUE(Add(a));
  ASSERT_TRUE(Add(b, false, false, nullptr, secondIndex));
  ASSERT_EQ(Loaded().size(), 8u);

  // By record: every row of the first archive, in one save.
  EXPECT_TRUE(VD_ArcSupp::VD_ArcSupp_ArchiveDB_RemoveVDArc(AsArc(a)));
  Rows rows = Loaded();
  ASSERT_EQ(rows.size(), 4u);
  for (uint64_t g = second.guid; g <= second.guid + 3; ++g) EXPECT_EQ(rows.count(Guid(g)), 1u);

  // Nothing left of it: false, and no save.
  std::remove(TablePath().c_str());
  // The file was just deleted, so it can come back only through a save. Its size staying 0 after
  // both calls shows that a removal which finds nothing does not write.
  EXPECT_FALSE(VD_ArcSupp::VD_ArcSupp_ArchiveDB_RemoveVDArc(AsArc(a)));
  VD_Arc::_VDGuid gone{};
  gone.Set(first.guid);
  EXPECT_FALSE(VD_ArcSupp::VD_ArcSupp_ArchiveDB_RemoveVDArc(&gone));
  EXPECT_EQ(FileSize(TablePath()), 0u);

  // By identifier: that row alone.
  VD_Arc::_VDGuid disk{};
  disk.Set(second.guid + 1);
  // The open table still holds the second archive's four rows although its file is gone, so this
  // save writes the file anew with the three that remain. The disk's partitions stay, as nothing
  // is removed along with the row.
  EXPECT_TRUE(VD_ArcSupp::VD_ArcSupp_ArchiveDB_RemoveVDArc(&disk));
  rows = Loaded();
  EXPECT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows.count(Guid(second.guid + 1)), 0u);
  EXPECT_EQ(rows.count(Guid(second.guid)), 1u);
}

// Only the archive's own GUID is 0; its disk and partitions have 1, 2 and 3. A zero on the archive
// is thus enough to keep all of them out, and removal by such a record is refused too.
TEST_F(ArcDbRows, AnArchiveWithoutAnIdentifierIsNotEntered) {
  Arc arc = GptArchive(0);
  WriteFiles(arc, index_);
  Bytes record = Record(arc);
  EXPECT_FALSE(Add(record));
  EXPECT_FALSE(VD_ArcSupp::VD_ArcSupp_ArchiveDB_RemoveVDArc(AsArc(record)));
  EXPECT_EQ(FileSize(TablePath()), 0u);
}

TEST_F(ArcDbRows, ASaveThatFailsIsNoSuccess) {
  Arc arc = GptArchive(0xF000);
  WriteFiles(arc, index_);
  Bytes record = Record(arc);
  // Changed after the table was loaded, so it is the save that meets the missing folder: opening
  // the file fails, and the result has to reach the caller as false.
  m_singleton->setLocation((kHostScheme + dir_.path() + "/no-such-folder").c_str());
  EXPECT_FALSE(Add(record));
  VD_Arc::_VDGuid id{};
  id.Set(arc.guid);
  EXPECT_FALSE(VD_ArcSupp::VD_ArcSupp_ArchiveDB_RemoveVDArc(&id));
}

// Goes through the callback held by the archive list instead of calling the database function
// directly. The test installs no callback itself, so the pointer is checked before it is used.
TEST_F(ArcDbRows, AnArchiveTheListOpensIsEnteredThroughTheManagersAnswer) {
  const VD_Arc::VDArcListHost host = VD_Arc::VD_Arc_VDArcList_GetHost();
  ASSERT_NE(host.registerArc, nullptr);
  Arc arc = GptArchive(0x11000);
  WriteFiles(arc, index_);
  Bytes record = Record(arc);
  EXPECT_TRUE(host.registerArc(nullptr, AsArc(record), nullptr, index_.c_str(), nullptr, 12345));
  Rows rows = Loaded();
  ASSERT_EQ(rows.size(), 4u);
  // The list's measured size stands for the archive; disks are measured.
  EXPECT_EQ(rows[Guid(arc.guid)]["Size"], "12345");
  // The disk row does not take over the 12345 handed in; it has 1000 for the index and 4096 for
  // its container, 5096 together.
  EXPECT_EQ(rows[Guid(arc.guid + 1)]["Size"], std::to_string(FileSize(index_) + 4096));
}

TEST_F(ArcDbRows, AVolumeSpreadOverTwoDisksIsEnteredOnce) {
  // The volume's identity in a partition handle's dynamic-volume data, and
  // the handle bit of a disk of a multi-disk volume manager.
  constexpr size_t kVolumeGuidAt = 1374 + 80;
  // Set on both disks below, while the partition state carries PINFO_DYNAMIC only on the two
  // members. The plain partition 0x12003 lies on such a disk too and still gets a row of its own.
  constexpr uint8_t kHandleDynamic = 0x02;
  const uint64_t member = PINFO_FORMATTED | PINFO_DYNAMIC;
  Arc arc;
  arc.guid = 0x12000;
  arc.disks = {
      {0x12001, "hdd-0.vhd", {Part(0x12002, member), Part(0x12003)}, 0, kHandleDynamic, "D0"},
      {0x12004, "hdd-1.vhd", {Part(0x12005, member)}, 0, kHandleDynamic, "D1"}};
  WriteFiles(arc, index_);
  Bytes record = Record(arc);
  // Both members carry the same volume identity: stamp it into their
  // archived handles.
  const size_t firstPart = kArcFixed + kDiskFixed;
  // The record lies as archive, first disk, its two partitions, second disk, its partition. These
  // sums hold only while no mask lists are given and the first disk has exactly two partitions;
  // changing either moves the second disk.
  const size_t secondDisk = firstPart + 2 * kPartFixed;
  // Writes the same 16 bytes, A0 to AF, into partitions 0x12002 and 0x12005. This shared identity
  // is what makes them one volume; their GUIDs stay different.
  for (size_t part : {firstPart, secondDisk + kDiskFixed})
    for (size_t i = 0; i < 16; ++i) record[part + kPartArcHandle + kVolumeGuidAt + i] = 0xA0 + i;
  ASSERT_TRUE(Add(record));
  Rows rows = Loaded();
  std::set<std::string> ids;
  for (const auto& [id, row] : rows) ids.insert(id);
  // Of the two members only the first one met, 0x12002, has a row; 0x12005 is missing. The archive
  // still counts both disks, hence 0003 below.
  EXPECT_EQ(ids, (std::set<std::string>{Guid(0x12000), Guid(0x12001), Guid(0x12002), Guid(0x12003),
                                        Guid(0x12004)}));
  EXPECT_EQ(rows[Guid(0x12000)]["ArchiveFlags"], "arc{0003,00,00000060}");
  // Removal by record still takes every row, the member's included.
  EXPECT_TRUE(VD_ArcSupp::VD_ArcSupp_ArchiveDB_RemoveVDArc(AsArc(record)));
  EXPECT_TRUE(Loaded().empty());
}

TEST_F(ArcDbRows, ControlCharactersFromTheIndexFileCannotDamageTheDatabaseFile) {
  Arc arc = GptArchive(0x13000);
  // A hex escape takes in as many hex digits as follow it. It ends here because "o" is none; a
  // next letter from a to f would become part of the character.
  arc.comment = "line\x01one\ttwo\nthree";
  arc.disks[0].serial = "S\x02N";
  WriteFiles(arc, index_);
  Bytes record = Record(arc);
  ASSERT_TRUE(Add(record));
  Rows rows = Loaded();
  // The file has one line per row, so a raw line break in the comment would split a row in two.
  // Each control character is expected back as one underscore, the tab and the line break
  // included.
  ASSERT_EQ(rows.size(), 4u) << "the file loads whole";
  EXPECT_EQ(rows[Guid(arc.guid)]["LongComment"], "line_one_two_three");
  EXPECT_EQ(rows[Guid(arc.guid + 1)]["SourceID"], "S_N");
}

}  // namespace
}  // namespace vdarcdb_test
