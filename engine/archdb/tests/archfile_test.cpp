// SPDX-License-Identifier: GPL-2.0-or-later
// The archive database file: loading, saving, refusing damaged files and
// replacing the file only whole.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "archdb_fixture.h"
#include "engine/archdb/filer.h"
#include "engine/archtable/archtable.h"
#include "testsupport/files.h"

namespace archfile_test {

using namespace ArchiveDirectory;
using archtest::ArchDbTest;

namespace {

// The 18 column names in the order a save writes them, with the closing newline. Tests cut,
// replace or add names in copies of this text to make odd headers, and also compare it with the
// start of a saved file.
const char kHeader[] =
    "\"ArchiveID\",\"Location\",\"MapLocation\",\"IndexLocation\",\"HostAddress\",\"ArchiveType\","
    "\"BaseArchiveID\",\"SourceID\",\"SourceDescription\",\"ParentID\",\"ParentType\",\"Created\","
    "\"Description\",\"LongComment\",\"Size\",\"ArchiveFlags\",\"DBVersion\",\"UserData\"\n";

// A data line in the column order of kHeader.
std::string Row(const std::string& id, const std::string& location, const std::string& type = "2",
                const std::string& description = "d") {
  // The id and the type go in without quotes, so a caller can pass an empty type, or a value with
  // quotes of its own such as "\"2,3\"". The other columns are fixed: five values before the type
  // and twelve after it make the 18 of kHeader.
  return id + ",\"" + location + "\",\"\",\"\",\"\"," + type + ",\"\",\"\",\"\",\"\",\"\",\"\",\"" +
         description + "\",\"\",0,\"arc{0001,00,00000040}!\",8,\"\"\n";
}

// The string is built from the byte range and not from a C string, so a zero byte inside a damaged
// file does not cut the comparison short.
std::string Slurp(const std::string& path) {
  const auto bytes = vxtest::ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// A failed assertion here returns from this helper only; the calling test goes on with the failure
// recorded.
void SetMtime(const std::string& path, time_t when) {
  struct timeval tv[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(::utimes(path.c_str(), tv), 0);
}

// Adds to the archive database setting direct access to the database file on the host. Tests write
// or read the file through db_, while the table under test reaches the same file by location and
// name, so each side checks the other.
class ArchFile : public ArchDbTest {
 protected:
  // Only the folder is made, not the file: a test that writes nothing starts with no database at
  // all, which OpenFailures relies on.
  void SetUp() override {
    ArchDbTest::SetUp();
    std::filesystem::create_directories(vol_.file("db"));
    db_ = vol_.file("db/arcdir");
  }
  // The file gets a chosen modification time instead of the clock's. A test that rewrites the file
  // under a table already in use passes another time, so that the change shows however fast the
  // test runs.
  void WriteDb(const std::string& text, time_t mtime = 1000000000) {
    vxtest::WriteFileBytes(db_, text);
    SetMtime(db_, mtime);
  }
  // Reads the process's table in row order, so an expected list checks the order of the rows as
  // well as their presence.
  std::vector<std::string> Locations() {
    std::vector<std::string> out;
    for (const CTableRow& r : T().Rows()) out.push_back(r.fieldAsString(Location));
    return out;
  }
  // Inserts into whatever table T() gives at that moment, so a call after Fresh() lands in the new
  // table. The id should not be 0, since a row without an archive id is not written by a save.
  void InsertRow(uint32_t id, const char* location) {
    FieldList f;
    f << CTableField(ArchiveID, ARC_GUID{id, 0}) << CTableField(Location, location)
      << CTableField(ArchiveType, 2) << CTableField(Size, 0);
    ASSERT_EQ(T().insert_(f, nullptr, true), 0);
  }

  // Host path of the file that Fresh() names through the folder "db" and the name "arcdir"; the
  // two must stay in step.
  std::string db_;
};

using V = std::vector<std::string>;

}  // namespace

// Each case writes a file, loads it into a new table and checks the result, the rows taken in and,
// where given, a log text. Rows read before a bad line stay in the table even though the load
// fails.
TEST_F(ArchFile, LoadCases) {
  std::string reordered = kHeader;
  reordered =
      "\"location\",\"ARCHIVEID\",\"Extra\",\"ArchiveType\",\"DBVersion\"\n"
      "\"/r\",0000000000000007,\"ignored\",2,8\n";
  // Header and row each lose their last column, so they agree on 17 and the load only warns.
  // short17 below loses the same value under the full header of 18, and that mismatch fails the
  // load.
  std::string seventeen = kHeader;
  seventeen.erase(seventeen.rfind(",\"UserData\""), std::string(",\"UserData\"").size());
  std::string seventeenRow = Row("0000000000000001", "/s");
  seventeenRow.erase(seventeenRow.rfind(",\"\""), 3);
  std::string short17 = Row("0000000000000001", "/short");
  short17.erase(short17.rfind(",\"\""), 3);
  std::string nineteen = kHeader;
  // Inserted before the final newline, so the new name is a nineteenth column of the same line.
  nineteen.insert(nineteen.size() - 1, ",\"More\"");

  // In "quote then comma" the location /x",y closes at the quote before the comma, so y" is split
  // off as a further value and the line has 19. In "comma inside quotes" no quote stands before
  // the comma, and /x,y stays one value.
  struct Case {
    const char* name;
    std::string text;
    int result;
    V locations;
    const char* logged;  // a text the log must hold
  } cases[] = {
      {"header only", kHeader, 0, {}, "Archive DB loading success (rows count = 0)"},
      {"two rows, one id",
       std::string(kHeader) + Row("0000000000000001", "/a") + Row("0000000000000001", "/b"),
       0,
       {"/a", "/b"},
       nullptr},
      {"other order and case, unknown column", reordered, 0, {"/r"}, nullptr},
      {"seventeen columns",
       seventeen + seventeenRow,
       0,
       {"/s"},
       "Archive DB loading warning: MaxFields=18, wrpCsvGetNumFields()=17"},
      {"nineteen columns", nineteen, 3, {}, "bad file format - wrpCsvParseString()"},
      {"comma inside quotes",
       std::string(kHeader) + Row("0000000000000001", "/x,y"),
       0,
       {"/x,y"},
       nullptr},
      // The extra field does not fit the splitter's 18.
      {"quote then comma",
       std::string(kHeader) + Row("0000000000000001", "/x\",y") + Row("0000000000000002", "/z"),
       3,
       {},
       "bad file format - wrpCsvParseString()"},
      {"a value fewer after a good row",
       std::string(kHeader) + Row("0000000000000001", "/a") + short17 +
           Row("0000000000000002", "/b"),
       3,
       {"/a"},
       "bad file format - wrpCsvGetNumFields()"},
      {"empty type is dropped",
       std::string(kHeader) + Row("0000000000000001", "/a", "") + Row("0000000000000002", "/b"),
       0,
       {"/b"},
       "row with incomplete image fields:\n\tArchiveID = 0000000000000001\n\tLocation = /a\n"
       "\tArchiveType = \n\tDBVersion = 8\n"},
      // A row no save could write back (it has no archive to name) is not
      // taken in, rather than kept until the next save drops it.
      {"zero archive id is dropped",
       std::string(kHeader) + Row("0000000000000000", "/zero") + Row("0000000000000002", "/b"),
       0,
       {"/b"},
       "row with incomplete image fields:\n\tArchiveID = 0000000000000000\n\tLocation = /zero\n"},
      {"empty file", "", 3, {}, "Archive DB loading failure: bad file format ("},
      {"crlf line ends",
       std::string("\"ArchiveID\",\"Location\",\"ArchiveType\",\"DBVersion\"\r\n"
                   "0000000000000003,\"/c\",2,8\r\n"),
       0,
       {"/c"},
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteDb(c.text);
    // The cases share one log. Searching from its present length keeps a message of an earlier
    // case from passing for this one.
    const size_t logBefore = EngineLog().size();
    // A new table is needed for each case: the files carry the same modification time, and a table
    // that finds its file unchanged keeps the rows it has.
    EXPECT_EQ(Fresh().load(), c.result);
    EXPECT_EQ(Locations(), c.locations);
    if (c.logged) {
      EXPECT_NE(EngineLog().find(c.logged, logBefore), std::string::npos) << EngineLog();
    }
  }
}

TEST_F(ArchFile, SavedDatabaseReadsBackEqual) {
  CArchiveTable& t = Fresh();
  FieldList f;
  // The values include a comma, a line break, inner quotes and a negative number, which a careless
  // writer would spoil. DBVersion is not set here, yet the saved line is expected to hold 8 in
  // that column.
  f << CTableField(ArchiveID, ARC_GUID{0x1234, 0xABCD}) << CTableField(Location, "/v/a,b.qbf")
    << CTableField(MapLocation, "/v/a.qfm") << CTableField(IndexLocation, "/v/a.qfi")
    << CTableField(HostAddress, "omv://disk0.part1.partlog0.primaryyes")
    << CTableField(ArchiveType, 2) << CTableField(BaseArchiveID, ARC_GUID{1, 2})
    << CTableField(SourceID, -5) << CTableField(SourceDescription, "disk{...}part{...,L}")
    << CTableField(ParentID, ARC_GUID{3, 4}) << CTableField(ParentType, 1)
    << CTableField(Created, "1700000000") << CTableField(Description, "line\none")
    << CTableField(LongComment, "long \"quoted\" text") << CTableField(Size, 0)
    << CTableField(ArchiveFlags, "arc{0002,00,00000000}!") << CTableField(UserData, "u");
  ASSERT_EQ(t.insert_(f, nullptr, true), 0);
  // Only three columns are set, which shows how the save writes the empty ones.
  FieldList second;
  second << CTableField(ArchiveID, ARC_GUID{7, 0}) << CTableField(Location, "/v/b.qbf")
         << CTableField(ArchiveType, 1);
  ASSERT_EQ(t.insert_(second, nullptr, true), 0);
  FieldList noId;
  noId << CTableField(Location, "/v/none.qbf") << CTableField(ArchiveType, 1);
  ASSERT_EQ(t.insert_(noId, nullptr, true), 0);

  ASSERT_EQ(t.save(), 0);
  EXPECT_FALSE(t.IsDirty());
  EXPECT_EQ(t.Rows().size(), 3u) << "a row without ArchiveID stays in the table";
  const std::string text = Slurp(db_);
  // kHeader is an array, so sizeof counts its terminating zero; the 1 taken off leaves just the
  // text.
  EXPECT_EQ(text.substr(0, sizeof kHeader - 1), kHeader);
  EXPECT_NE(text.find(",0,\"arc{0002,00,00000000}!\",8,\"u\"\n"), std::string::npos)
      << "an integer 0 is written bare";
  EXPECT_NE(text.find("\"/v/b.qbf\",\"\",\"\",\"\",1,\"\","), std::string::npos)
      << "an empty GUID column is two quotes";
  EXPECT_EQ(text.find("none.qbf"), std::string::npos) << "a row without ArchiveID is not written";
  EXPECT_NE(EngineLog().find("Archive DB saving success"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(db_ + kTempSuffix));

  // The rows are copied because Fresh() below drops the table that holds them. They are the
  // table's own values after the save, without the row that has no ArchiveID, as the file does not
  // hold it.
  std::vector<CTableRow> saved;
  for (const CTableRow& r : t.Rows())
    if (!r.fieldIsEmpty(ArchiveID)) saved.push_back(r);
  EXPECT_EQ(Fresh().load(), 0);
  // This has to stop the test on a mismatch, as the loop below indexes saved by the position of
  // the loaded row.
  ASSERT_EQ(T().Rows().size(), saved.size());
  size_t i = 0;
  for (const CTableRow& r : T().Rows()) {
    for (int c = 0; c < kFieldCount; ++c)
      EXPECT_STREQ(r.fieldAsString(c), saved[i].fieldAsString(c)) << getFieldName(c);
    ++i;
  }
}

// Whatever a load took in, a save writes so that the next load takes in the
// same rows: values that are numbers only by their start (a comma after
// them), under a header with damaged names, and a line at the reader's
// bound whose bare values the save quotes.
TEST_F(ArchFile, ASavedFileLoadsBackTheRowsThatWereLoaded) {
  // Two damaged names (a quote and a byte above 0x7F) are columns of no
  // field; the rest keep their places.
  std::string damaged = kHeader;
  damaged.replace(damaged.find("\"BaseArchiveID\""), 15, "\"PaID\"");
  // The quote put inside the name has no comma after it, so it does not end the column, and the
  // header still counts 18.
  damaged.replace(damaged.find("\"HostAddress\""), 13, "\"o\x9bn\"ostAddress\"");
  std::string full;
  {
    // Each value is 499 characters long: 16 + 483 for an id, 1 + 498 for a number or a text. With
    // 17 commas and the newline, 18 * 499 + 18 = 9000. Each also starts with something valid for
    // its type, so the row is not dropped as incomplete.
    const std::string guid = "0000000000000001" + std::string(483, 'g');
    const std::string number = "2" + std::string(498, 'x');
    const std::string text = "/" + std::string(498, 't');
    for (int c = 0; c < kFieldCount; ++c) {
      const int type = getFieldType(c);
      full += type == FIELD_GUID ? guid : type == FIELD_INTEGER ? number : text;
      full += c == kFieldCount - 1 ? "\n" : ",";
    }
    ASSERT_EQ(full.size(), 9000u) << "the longest line a load took before";
  }
  const std::string row = Row("0000000000000001", "/a");
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"damaged names, size with a comma",
       damaged +
           "\"0000000000000001\",\"/a\",\"\",\"\",\"\",2,\"\",\"\",\"\",\"\",\"\","
           "\"2024-02-29 12:00:00\",\"d\",\"\",\"4096,1\",\"arc{0001,00,00000040}!\",8,\"\"\n"},
      {"type with a comma", std::string(kHeader) + Row("0000000000000001", "/a", "\"2,3\"")},
      {"archive id with a comma", std::string(kHeader) + Row("\"0000000000000001,x\"", "/a")},
      {"every column full and bare", std::string(kHeader) + full},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteDb(c.text);
    ASSERT_EQ(Fresh().load(), 0);
    ASSERT_EQ(T().Rows().size(), 1u);
    // A copy, not a reference: Fresh() below does away with the table this row lives in.
    const CTableRow loaded = T().Rows().front();
    // With the file gone, the second load can succeed only if the save really wrote one, even
    // though no row was changed since the first load.
    std::filesystem::remove(db_);
    ASSERT_EQ(T().save(), 0);
    EXPECT_EQ(Fresh().load(), 0) << Slurp(db_);
    // Checked by hand so that front() is not called on an empty table and the remaining cases
    // still run.
    if (T().Rows().size() != 1u) {
      ADD_FAILURE() << "rows loaded again: " << T().Rows().size();
      continue;
    }
    for (int f = 0; f < kFieldCount; ++f)
      EXPECT_STREQ(T().Rows().front().fieldAsString(f), loaded.fieldAsString(f)) << getFieldName(f);
  }
}

// A value the program set may hold a quote followed by a comma, which no
// quoted field of the file can hold: the save writes that quote as an
// apostrophe, and the file loads again with every other value as it was.
TEST_F(ArchFile, AQuoteBeforeACommaDoesNotMakeTheFileUnloadable) {
  CArchiveTable& t = Fresh();
  FieldList f;
  // In the location only the second quote stands before a comma, so it alone becomes an
  // apostrophe. The quote that ends the description has no comma after it in the value and is
  // kept.
  f << CTableField(ArchiveID, ARC_GUID{1, 0}) << CTableField(Location, "/v/my \"best\",one.qbf")
    << CTableField(ArchiveType, 2) << CTableField(Description, "ends in a quote\"");
  ASSERT_EQ(t.insert_(f, nullptr, true), 0);
  // A second row shows that the awkward line does not swallow or shift the one after it.
  InsertRow(2, "/v/b.qbf");
  ASSERT_EQ(t.save(), 0);
  ASSERT_EQ(Fresh().load(), 0) << Slurp(db_);
  EXPECT_EQ(Locations(), (V{"/v/my \"best',one.qbf", "/v/b.qbf"}));
  EXPECT_STREQ(T().Rows().front().fieldAsString(Description), "ends in a quote\"");
}

TEST_F(ArchFile, SaveWritesOnlyItsOwnFile) {
  // A file that this table never read is left alone, and its mark taken.
  WriteDb(std::string(kHeader) + Row("0000000000000009", "/theirs"), 1000000000);
  // The rows are put in without any load, so the table meets this file for the first time when it
  // saves. That save returns 0 although it writes nothing; only the log tells that it was skipped.
  const std::string theirs = Slurp(db_);
  InsertRow(1, "/mine");
  T().setLocation(HostLocation("db").c_str());
  T().setName("arcdir");
  EXPECT_EQ(T().save(), 0);
  EXPECT_EQ(Slurp(db_), theirs);
  EXPECT_NE(EngineLog().find("Archive DB saving skipped"), std::string::npos);
  // A load now finds the file unchanged and keeps the rows in memory.
  const size_t before = EngineLog().size();
  EXPECT_EQ(T().load(), 0);
  EXPECT_EQ(Locations(), V{"/mine"});
  // The missing success message shows that the file was not read again, as reading it would have
  // replaced "/mine" with "/theirs".
  EXPECT_EQ(EngineLog().find("Archive DB loading success", before), std::string::npos);
  // The next save writes.
  InsertRow(2, "/mine2");
  EXPECT_EQ(T().save(), 0);
  EXPECT_NE(Slurp(db_).find("/mine2"), std::string::npos);

  // Someone else writes the file: this table's next save leaves it.
  WriteDb(std::string(kHeader) + Row("0000000000000009", "/again"), 1100000000);
  // The later modification time set just above no longer matches what the table remembers from its
  // own save, so the file counts as someone else's again.
  const std::string again = Slurp(db_);
  InsertRow(3, "/mine3");
  EXPECT_EQ(T().save(), 0);
  EXPECT_EQ(Slurp(db_), again);
}

TEST_F(ArchFile, DamagedFilesAreRefusedAndLeftUntouched) {
  // One good row stands ahead of the damage, so rowsKept is 1 where the header is sound and 0
  // where the header itself is bad.
  const std::string good = std::string(kHeader) + Row("0000000000000001", "/a");
  // With its two quotes and the newline this line comes to 9103 bytes, more than the 9000 of the
  // full line that ASavedFileLoadsBackTheRowsThatWereLoaded loads.
  const std::string longLine(9100, 'x');
  struct Case {
    const char* name;
    std::string text;
    size_t rowsKept;
  } cases[] = {
      {"bad header", "\x01garbage\n" + Row("0000000000000001", "/a"), 0},
      {"line too long", good + "\"" + longLine + "\"\n" + Row("0000000000000002", "/b"), 1},
      {"zero byte", good + "0000000000000002,\"/b" + std::string(1, '\0') + "\"\n", 1},
      {"control byte", good + "0000000000000002,\"/b\x07\"\n", 1},
      {"field count", good + "1,2,3\n" + Row("0000000000000003", "/c"), 1},
      {"nineteen values", good + "x," + Row("0000000000000003", "/c"), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteDb(c.text);
    const std::string before = Slurp(db_);
    CArchiveTable& t = Fresh();
    EXPECT_EQ(t.load(), ADB_BAD_FORMAT);
    EXPECT_TRUE(t.IsFileRefused());
    EXPECT_EQ(t.Rows().size(), c.rowsKept) << "rows before the bad line stay";
    // New rows, saves and the engine's end leave the file as it was.
    InsertRow(7, "/new");
    // A save held back by a refused file still returns 0, so a caller learns of the refusal from
    // IsFileRefused() or the log and not from this result.
    EXPECT_EQ(t.save(), 0);
    EXPECT_EQ(t.flush(), 0);
    InsertRow(8, "/newer");
    EXPECT_EQ(t.save(), 0);
    // The file has not changed since the first load, but a refused file must not pass as
    // "unchanged" and give 0.
    EXPECT_EQ(t.load(), ADB_BAD_FORMAT) << "read again, refused again";
    EXPECT_EQ(Slurp(db_), before);
    EXPECT_FALSE(std::filesystem::exists(db_ + kTempSuffix));
  }
  EXPECT_NE(EngineLog().find("Archive DB file was refused as damaged and is left as it is"),
            std::string::npos);

  // Repaired by someone, the file is read and saved again.
  WriteDb(good, 1200000000);
  // The repaired file is read by a new table, which must then be free to save over it.
  CArchiveTable& t = Fresh();
  EXPECT_EQ(t.load(), 0);
  EXPECT_FALSE(t.IsFileRefused());
  InsertRow(9, "/after");
  EXPECT_EQ(t.save(), 0);
  EXPECT_NE(Slurp(db_).find("/after"), std::string::npos);
}

TEST_F(ArchFile, AFailedWriteLeavesTheOldFile) {
  const std::string old = std::string(kHeader) + Row("0000000000000001", "/a");
  WriteDb(old);
  CArchiveTable& t = Fresh();
  ASSERT_EQ(t.load(), 0);
  const std::string big(400, 'b');
  // 58 rows with locations of over 400 bytes make more than 23,000 bytes, so the save is sure to
  // run into the 4096-byte limit set below.
  for (uint32_t i = 2; i < 60; ++i) InsertRow(i, ("/" + big + std::to_string(i)).c_str());

  // Files may grow no further than 4 KiB while the save runs.
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
  // back without special rights.
  struct rlimit small = saved;
  small.rlim_cur = 4096;
  // Going over the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets the
  // write fail with an error that the save can handle.
  void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is kept and checked later because the limit binds the whole process, the engine log
  // included; it has to be lifted before anything else is written.
  const int result = t.save();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  // The handler comes back only after the limit is lifted, so no write can meet the limit with the
  // default action in force.
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_EQ(result, ADB_OPEN_FAILED);
  EXPECT_TRUE(t.IsDirty()) << "the rows are still to be saved";
  EXPECT_EQ(Slurp(db_), old);
  // A failed save must also clear away its temporary file.
  EXPECT_FALSE(std::filesystem::exists(db_ + kTempSuffix));
  EXPECT_NE(EngineLog().find("Archive DB saving failure"), std::string::npos);
  // With room again the same table saves.
  EXPECT_EQ(t.save(), 0);
  // The row with id 59 is the last one inserted, so finding its location shows that the save got
  // to the end.
  EXPECT_NE(Slurp(db_).find(big + "59"), std::string::npos);
}

TEST_F(ArchFile, ALeftoverTemporaryFileChangesNothing) {
  const std::string old = std::string(kHeader) + Row("0000000000000001", "/a");
  WriteDb(old);
  vxtest::WriteFileBytes(db_ + kTempSuffix, "half a fi");
  // The load must read the database file alone and pay no heed to the half-written one beside it.
  CArchiveTable& t = Fresh();
  ASSERT_EQ(t.load(), 0);
  EXPECT_EQ(Locations(), V{"/a"});
  InsertRow(2, "/b");
  // The save must cope with a file already standing under the temporary name, and afterwards
  // nothing may be left there.
  ASSERT_EQ(t.save(), 0);
  EXPECT_NE(Slurp(db_).find("/b"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(db_ + kTempSuffix));
}

TEST_F(ArchFile, TransactionsAndTheFile) {
  WriteDb(std::string(kHeader) + Row("0000000000000001", "/a"));
  CArchiveTable& t = Fresh();
  ASSERT_EQ(t.load(), 0);
  // A commit flushes the changed table to the file.
  ITransaction* tr = t.transaction_();
  // There is no save() in this step: the commit alone has to bring the row to the file.
  InsertRow(2, "/b");
  tr->commit();
  EXPECT_NE(Slurp(db_).find("/b"), std::string::npos);
  // A save commits an open transaction; its owner's commit is then harmless.
  tr = t.transaction_();
  InsertRow(3, "/c");
  EXPECT_EQ(t.save(), 0);
  EXPECT_FALSE(t.isTransaction_());
  EXPECT_NE(Slurp(db_).find("/c"), std::string::npos);
  // The transaction was already closed by the save, so the object behind tr must still be usable
  // for this late call, as it must for the late rollback below.
  tr->commit();
  // A load rolls an open transaction back; its owner's rollback is harmless.
  tr = t.transaction_();
  InsertRow(4, "/d");
  // Without a new modification time the load would find the file unchanged and keep the rows in
  // memory, and the rollback would not be put to the test.
  SetMtime(db_, 1300000000);
  EXPECT_EQ(t.load(), 0);
  EXPECT_FALSE(t.isTransaction_());
  tr->rollback();
  // "/d" was inserted only inside the transaction that was rolled back and never reached the file,
  // while "/c" was written by the save above.
  EXPECT_EQ(Locations(), (V{"/a", "/b", "/c"}));
}

TEST_F(ArchFile, MixedCaseHostFoldersAreReached) {
  std::filesystem::create_directories(vol_.file("Db Folder"));
  WriteDb(std::string(kHeader) + Row("0000000000000001", "/a"));
  // The copy gives the mixed-case folder a file of its own, so the rows loaded below can be told
  // to come through that path.
  std::filesystem::copy_file(db_, vol_.file("Db Folder/arcdir"));
  doneArchiveTable();
  // The scheme and the file name are given in the wrong case on purpose. Both must still lead to
  // "arcdir", and location() is expected to give the scheme in lower case with the folder's
  // capitals kept.
  T().setLocation(("FILE://" + vol_.path() + "/Db Folder").c_str());
  T().setName("ARCDIR");
  ASSERT_EQ(T().load(), 0);
  EXPECT_EQ(Locations(), V{"/a"});
  EXPECT_EQ(std::string(T().location()), "file://" + vol_.path() + "/Db Folder");
  InsertRow(2, "/b");
  ASSERT_EQ(T().save(), 0);
  EXPECT_NE(Slurp(vol_.file("Db Folder/arcdir")).find("/b"), std::string::npos);
  // A path put into lower case on the way to the host would show up here as a second folder.
  EXPECT_FALSE(std::filesystem::exists(vol_.file("db folder")));
}

TEST_F(ArchFile, OpenFailures) {
  // No file on the host: 10, with the open's own message.
  EXPECT_EQ(Fresh().load(), ADB_OPEN_FAILED);
  // Two messages are expected for one failure: that of the open call and that of the load as a
  // whole.
  EXPECT_NE(EngineLog().find("== OpenCreateFile(), ("), std::string::npos);
  EXPECT_NE(EngineLog().find("Archive DB loading failure ("), std::string::npos);
  // A host path that no partition of the model holds.
  doneArchiveTable();
  T().setLocation("file:///nowhere/at/all");
  EXPECT_EQ(T().load(), ADB_OPEN_FAILED);
  EXPECT_NE(EngineLog().find("Archive DB failed to obtain the volume by location"),
            std::string::npos);
  // Unlike a save that is skipped to spare a file, one that finds no volume for its location
  // reports failure, and it must not create the missing folders.
  EXPECT_EQ(T().save(), ADB_OPEN_FAILED);
  EXPECT_FALSE(std::filesystem::exists("/nowhere"));
}

}  // namespace archfile_test
