// SPDX-License-Identifier: GPL-2.0-or-later
// The archive table's operations, predicates, transactions and
// subscribers, in memory (the file is archfile_test.cpp).
#include "engine/archtable/archtable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archdb_fixture.h"

using namespace ArchiveDirectory;
using archtest::ArchDbTest;

namespace {

// HostAddress is added only when host is given. Tests depend on the difference between a row with
// no HostAddress and one with some value, because it decides which rows an insert replaces.
FieldList Fields(ARC_GUID id, const char* location, const char* host = nullptr) {
  FieldList f;
  f << CTableField(ArchiveID, id) << CTableField(Location, location) << CTableField(ArchiveType, 2);
  if (host) f << CTableField(HostAddress, host);
  return f;
}

// Keeps table order and the stored letter case, so a comparison with the result tells "/a" from
// "/A" even where the table treats them as equal.
std::vector<std::string> Locations(const list<CTableRow>& rows) {
  std::vector<std::string> out;
  for (const CTableRow& r : rows) out.push_back(r.fieldAsString(Location));
  return out;
}

// Writes down each callback in arrival order, so that order and repeats can be compared as well as
// the set of IDs. Only the low half of the ID is kept, which is enough here because the tests
// leave the other half zero.
struct Recorder : ICallback {
  std::vector<std::string> calls;
  void onInsert(ARC_GUID id) override { calls.push_back("insert " + std::to_string(id.low)); }
  void onDelete(ARC_GUID id) override { calls.push_back("delete " + std::to_string(id.low)); }
  void onUpdate(ARC_GUID id) override { calls.push_back("update " + std::to_string(id.low)); }
  void onRefresh() override { calls.push_back("refresh"); }
};

class ArchTable : public ArchDbTest {
 protected:
  // A failed ASSERT_EQ returns from this helper only, and the calling test runs on. With keep left
  // false, the insert may remove rows already stored under the same location, so tests that need
  // such duplicates pass true.
  void Insert(uint32_t id, const char* location, const char* host = nullptr, bool keep = false) {
    ASSERT_EQ(T().insert_(Fields(ARC_GUID{id, 0}, location, host), nullptr, keep), 0);
  }
};

}  // namespace

TEST_F(ArchTable, SingletonIsMadeOnFirstUseAndGoesWithoutSaving) {
  EXPECT_EQ(m_singleton, nullptr);
  IArchiveTable* t = getArchiveTable();
  EXPECT_EQ(t, getArchiveTable());
  EXPECT_EQ(t->location(), nullptr);
  // The table has a location when it is dropped, yet the log must show no saving line. The pointer
  // t must not be used after doneArchiveTable.
  t->setLocation(HostLocation().c_str());
  doneArchiveTable();
  EXPECT_EQ(m_singleton, nullptr);
  EXPECT_EQ(Count(EngineLog(), "Archive DB saving"), 0u);
}

TEST_F(ArchTable, SelectWithoutPredicates) {
  // An empty predicate list matches every row, so the empty selection here comes from the empty
  // table. The same call gives ADB_OK once two rows exist.
  EXPECT_EQ(T().select_(PredicateList()), ADB_EMPTY_SELECTION);
  EXPECT_TRUE(T().selection().empty());
  Insert(1, "/a");
  Insert(2, "/b");
  EXPECT_EQ(T().select_(PredicateList()), ADB_OK);
  EXPECT_EQ(T().selection().size(), 2u);
  IsArcGUID two(ARC_GUID{2, 0}, ArchiveID);
  IsArcGUID three(ARC_GUID{3, 0}, ArchiveID);
  EXPECT_EQ(T().select_(PredicateList(two)), ADB_OK);
  // select_ needs all predicates to hold, and no row has both ID 2 and ID 3. select_or_ needs just
  // one, so with the same list it finds row 2.
  EXPECT_EQ(T().select_(PredicateList() << two << three), ADB_EMPTY_SELECTION);
  EXPECT_EQ(T().select_or_(PredicateList() << two << three), ADB_OK);
  EXPECT_EQ(T().selection().size(), 1u);
}

TEST_F(ArchTable, InsertReplacesRowsOfThePlace) {
  struct Case {
    const char* name;
    const char* secondHost;  // HostAddress of the row inserted second
    bool keep;
    std::vector<std::string> left;
    // Number of rows the second insert removes. A removal is recorded beside the two inserts, so
    // the first case ends with 2 + 1 = 3 pending notifications.
    size_t deleted;
  } cases[] = {
      {"same place in other case", nullptr, false, {"/ARC/X.qbf"}, 1},
      {"kept on request", nullptr, true, {"/arc/x.qbf", "/ARC/X.qbf"}, 0},
      {"another host keeps the row", "other", false, {"/arc/x.qbf", "/ARC/X.qbf"}, 0},
      {"same host replaces", "HOST", false, {"/ARC/X.qbf"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a new table. Otherwise rows and pending IDs of the previous case would
    // add to the counts below.
    doneArchiveTable();
    Insert(1, "/arc/x.qbf", "host");
    Insert(2, "/ARC/X.qbf", c.secondHost, c.keep);
    EXPECT_EQ(Locations(T().Rows()), c.left);
    EXPECT_EQ(T().PendingNotifications(), 2u + c.deleted);
  }
  // Without a HostAddress on the new row, rows of any host go.
  doneArchiveTable();
  // The first two rows share a place but differ in host, and both stay. The third names no host
  // and matches "/p" without regard to case, so it replaces both at once.
  Insert(1, "/p", "h1");
  Insert(2, "/p", "h2", true);
  Insert(3, "/P");
  EXPECT_EQ(Locations(T().Rows()), (std::vector<std::string>{"/P"}));
}

TEST_F(ArchTable, InsertWithAnExistingIdAddsARowAndAlwaysVersionEight) {
  Insert(1, "/a");
  // The ID repeats but the location is new. Rows are replaced by place and not by ID, so both rows
  // stay.
  FieldList f = Fields(ARC_GUID{1, 0}, "/b");
  f << CTableField(DBVersion, 3);
  CTableRow* row = nullptr;
  ASSERT_EQ(T().insert_(f, &row, false), 0);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(T().Rows().size(), 2u);
  EXPECT_EQ(row->fieldAsInt(DBVersion), 8);
  EXPECT_TRUE(T().IsDirty());
  EXPECT_EQ(T().insert_(FieldList(), nullptr, false), 0) << "nothing to insert";
  EXPECT_EQ(T().Rows().size(), 2u);
  const std::string log = EngineLog();
  // The caller's DBVersion 3 is overwritten, not joined by a second field: three fields from
  // Fields plus DBVersion make the four in the log. The location "/b" tells this entry from that
  // of the first insert.
  EXPECT_NE(log.find("Archive DB row insertion: (4 fields)\nArchiveID == 0000000000000001\n"
                     "Location == \"/b\"\nArchiveType == 2\nDBVersion == 8\n"),
            std::string::npos)
      << log;
}

TEST_F(ArchTable, UpdateOnlyChangesWhatDiffersBeyondCase) {
  Insert(1, "/a");
  // A save clears the table's changed state; a rollback drops the pending IDs.
  T().setLocation(HostLocation().c_str());
  T().setName("arcdir");
  ASSERT_EQ(T().save(), 0);
  ASSERT_FALSE(T().IsDirty());
  T().transaction_()->rollback();
  IsArcGUID one(ARC_GUID{1, 0}, ArchiveID);
  // A case-only change is logged but not made.
  ASSERT_EQ(T().update_(FieldList(CTableField(Location, "/A")), PredicateList(one)), 0);
  EXPECT_STREQ(T().Rows().front().fieldAsString(Location), "/a");
  EXPECT_FALSE(T().IsDirty());
  EXPECT_EQ(T().PendingNotifications(), 0u);
  EXPECT_NE(EngineLog().find("Location: \"/a\" -> \"/A\"\n"), std::string::npos);
  ASSERT_EQ(T().update_(FieldList(CTableField(Location, "/c")), PredicateList(one)), 0);
  EXPECT_STREQ(T().Rows().front().fieldAsString(Location), "/c");
  EXPECT_TRUE(T().IsDirty());
  EXPECT_EQ(T().PendingNotifications(), 1u);
  EXPECT_EQ(T().update_(FieldList(), PredicateList(one)), 0) << "no fields: nothing happens";
}

TEST_F(ArchTable, UpdateFieldAndDelete) {
  Insert(1, "/a");
  Insert(2, "/b");
  // The log size is taken before the call because update_field returns 0 for an unknown ID too.
  // The return value alone cannot show that nothing was done.
  const size_t before = EngineLog().size();
  EXPECT_EQ(T().update_field(ARC_GUID{9, 0}, Location, "/z"), 0);
  EXPECT_EQ(EngineLog().size(), before) << "an unknown ArchiveID writes nothing";
  EXPECT_EQ(T().update_field(ARC_GUID{2, 0}, Location, "/z"), 0);
  EXPECT_EQ(Locations(T().Rows()), (std::vector<std::string>{"/a", "/z"}));

  // The predicate's "/Z" matches the stored "/z", and the log line then shows the row's own
  // spelling, not the predicate's.
  IsArcLocation z("/Z", Location);
  EXPECT_EQ(T().delete_(PredicateList(z)), 0);
  EXPECT_EQ(Locations(T().Rows()), (std::vector<std::string>{"/a"}));
  EXPECT_NE(EngineLog().find("Archive DB row deletion: (archiveID == 0000000000000002) "
                             "(location == /z)"),
            std::string::npos);
  const size_t pending = T().PendingNotifications();
  EXPECT_EQ(T().delete_(PredicateList()), 0);
  EXPECT_TRUE(T().Rows().empty());
  EXPECT_EQ(T().PendingNotifications(), pending) << "emptying records no IDs";
}

TEST_F(ArchTable, DistinctValuesDropOnlyAdjacentEquals) {
  // Rows are kept on request because a repeated location would otherwise replace the earlier row.
  // In the second half "A" would push out "a", and the count of 2 would come out without any equal
  // values being dropped.
  Insert(1, "a", nullptr, true);
  Insert(2, "b", nullptr, true);
  Insert(3, "a", nullptr, true);
  EXPECT_EQ(T().distinct_values(Location).size(), 3u);
  doneArchiveTable();
  Insert(1, "a", nullptr, true);
  Insert(2, "A", nullptr, true);
  Insert(3, "b", nullptr, true);
  EXPECT_EQ(T().distinct_values(Location).size(), 2u);
}

TEST_F(ArchTable, SelectionNeverPointsAtARowThatWent) {
  Insert(1, "/a");
  Insert(2, "/b");
  // The selection holds pointers to rows and is not made again after the deletion. delete_ itself
  // has to take the pointer to row 1 out, which leaves "/b" alone.
  T().select_(PredicateList());
  IsArcGUID one(ARC_GUID{1, 0}, ArchiveID);
  T().delete_(PredicateList(one));
  ASSERT_EQ(T().selection().size(), 1u);
  EXPECT_STREQ(T().selection().front()->fieldAsString(Location), "/b");
}

TEST_F(ArchTable, Predicates) {
  CTableRow row;
  // Backslashes and lower case on purpose: the folder test treats both separators as one and
  // ignores case, so this path lies inside "/Volumes/Backup".
  row.field(Location) = "\\volumes\\backup\\disk1.qbf";
  CTableRow same;
  same.field(Location) = "/Volumes/Backup";
  CTableRow shorter;
  shorter.field(Location) = "/Volumes/Back";
  CTableRow empty;
  IsArcSuperLocation super("/Volumes/Backup");
  EXPECT_TRUE(super.applies(row));
  EXPECT_TRUE(super.applies(same));
  EXPECT_FALSE(super.applies(shorter));
  // An empty folder contains nothing, not even a row without a location. It does not act as a
  // prefix of every path.
  IsArcSuperLocation nothing("");
  EXPECT_FALSE(nothing.applies(row));
  EXPECT_FALSE(nothing.applies(empty));
  // The folder ends at a separator of the row's path: a sibling whose
  // name only begins like the folder's lies outside it.
  struct Case {
    const char* folder;
    const char* location;
    bool inside;
  };
  // For "C:/Arc" and "C:/Archive" the first six characters agree, but the next one is "h" and not
  // a separator, so the row is outside. A folder written with a final separator needs that
  // separator in the row's path too, which is why "/a/arc/" does not contain "/a/arc" itself.
  const Case cases[] = {
      {"C:/Arc", "C:/Archive", false},
      {"C:/Arc", "C:/Archive/a.qbf", false},
      {"/a/arc", "/a/archive/x.qbf", false},
      {"/a/arc", "/a/arc/x.qbf", true},
      {"/a/arc", "\\A\\ARC\\x.qbf", true},
      {"/a/arc/", "/a/arc/x.qbf", true},
      {"/a/arc", "/a/arc", true},
      {"/a/arc/", "/a/arc", false},
      {"/", "/a/arc/x.qbf", true},
  };
  for (const Case& c : cases) {
    CTableRow archive;
    archive.field(Location) = c.location;
    EXPECT_EQ(IsArcSuperLocation(c.folder).applies(archive), c.inside)
        << c.folder << " " << c.location;
  }

  // A row without an ArchiveID counts as having the zero ID, so IsArcGUID with zero finds rows
  // that lack one and IsNotArcGUID with zero finds those that have one.
  IsArcGUID zero(ARC_GUID{0, 0}, ArchiveID);
  IsNotArcGUID notZero(ARC_GUID{0, 0}, ArchiveID);
  CTableRow withId;
  withId.field(ArchiveID) = ARC_GUID{5, 0};
  EXPECT_TRUE(zero.applies(empty));
  EXPECT_FALSE(zero.applies(withId));
  EXPECT_TRUE(notZero.applies(withId));
  EXPECT_FALSE(notZero.applies(&empty));

  // Unlike the folder predicate, this one ignores only letter case. The same path with forward
  // slashes is a different location.
  IsArcLocation loc("D:\\Arc\\A.QBF", Location);
  CTableRow lower;
  lower.field(Location) = "d:\\arc\\a.qbf";
  CTableRow slashes;
  slashes.field(Location) = "d:/arc/a.qbf";
  EXPECT_TRUE(loc.applies(lower));
  EXPECT_FALSE(loc.applies(slashes));
}

TEST_F(ArchTable, FunctorsMarkEveryChange) {
  struct Rename : IFunction {
    // Returns true only for the row it has changed: "/a" becomes "/moved", while "/b" is left as
    // it was.
    bool set(CTableRow& row) override {
      if (compare(row.fieldAsString(Location), "/a") != 0) return false;
      row.field(Location) = "/moved";
      return true;
    }
  } rename;
  Insert(1, "/a");
  Insert(2, "/b");
  T().for_each_row_(FunctionList(&rename));
  EXPECT_EQ(Locations(T().Rows()), (std::vector<std::string>{"/moved", "/b"}));
  EXPECT_EQ(Count(EngineLog(), "Archive DB row modification: (archiveID == 0000000000000001)"), 1u);
}

TEST_F(ArchTable, TransactionsCommitRollBackAndNest) {
  Insert(1, "/a");
  // Until the commit, Rows() still gives the rows from before the transaction, so the insert of
  // "/b" does not show in its count.
  ITransaction* tr = T().transaction_();
  ASSERT_TRUE(T().isTransaction_());
  Insert(2, "/b");
  EXPECT_EQ(T().Rows().size(), 1u) << "changes go to the working copy";
  ITransaction* inner = T().transaction_();
  ASSERT_NE(inner, nullptr);
  inner->commit();  // inert: it copies nothing and flushes nothing
  EXPECT_TRUE(T().isTransaction_());
  EXPECT_EQ(T().Rows().size(), 1u);
  tr->rollback();
  EXPECT_FALSE(T().isTransaction_());
  EXPECT_EQ(Locations(T().Rows()), (std::vector<std::string>{"/a"}));
  EXPECT_TRUE(T().IsDirty()) << "a rollback does not clean the table";
  // The insert of "/a" came before the transaction and its row stays, yet its pending ID is
  // dropped along with that of "/b".
  EXPECT_EQ(T().PendingNotifications(), 0u);

  tr = T().transaction_();
  Insert(3, "/c");
  tr->commit();
  EXPECT_EQ(Locations(T().Rows()), (std::vector<std::string>{"/a", "/c"}));

  // A transaction that outlives its table is detached, not dangling.
  tr = T().transaction_();
  doneArchiveTable();
  tr->commit();
}

TEST_F(ArchTable, SubscribersHearEachChangeOrARefresh) {
  struct Case {
    int rows;     // rows before the transaction
    int updates;  // rows updated inside it (ids 1, 2, 1, ...)
    std::vector<std::string> calls;
  } cases[] = {
      {20, 1, {"refresh"}},                           // 100 / 20 = 5
      {21, 1, {"update 1"}},                          // 4.8: one call
      {40, 2, {"refresh"}},                           // 200 / 40 = 5
      {61, 3, {"update 1", "update 2", "update 1"}},  // A, B, A: three
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows);
    doneArchiveTable();
    for (int i = 1; i <= c.rows; ++i) Insert(i, ("/r" + std::to_string(i)).c_str(), nullptr, true);
    Recorder rec;
    T().subscribe(&rec);
    T().transaction_()->rollback();  // drops the IDs of the inserts
    ITransaction* tr = T().transaction_();
    for (int u = 0; u < c.updates; ++u) {
      const uint32_t id = (u % 2) ? 2 : 1;
      IsArcGUID which(ARC_GUID{id, 0}, ArchiveID);
      // The text differs on each pass ("d0", "d1", "d2") because an update to an equal value
      // changes nothing and would record no ID.
      T().update_(FieldList(CTableField(Description, ("d" + std::to_string(u)).c_str())),
                  PredicateList(which));
    }
    tr->commit();
    EXPECT_EQ(rec.calls, c.calls);
    // The recorder lives for this pass only, while the table stays until doneArchiveTable at the
    // top of the next one.
    T().unsubscribe(&rec);
  }
  // Two updates of one row give one call; deleting every row, a refresh.
  doneArchiveTable();
  // With 50 rows, even two recorded updates make 4 percent, which stays below the refresh limit.
  // The single call expected below thus shows that repeats in a row are merged, whereas A, B, A
  // above stays three calls.
  for (int i = 1; i <= 50; ++i) Insert(i, ("/r" + std::to_string(i)).c_str(), nullptr, true);
  Recorder rec;
  // Subscribing twice and unsubscribing once must leave exactly one subscription: the expected
  // result is one "update 1", neither doubled nor missing.
  T().subscribe(&rec);
  T().subscribe(&rec);
  T().unsubscribe(&rec);
  T().transaction_()->rollback();
  ITransaction* tr = T().transaction_();
  IsArcGUID one(ARC_GUID{1, 0}, ArchiveID);
  T().update_(FieldList(CTableField(Description, "x")), PredicateList(one));
  T().update_(FieldList(CTableField(Description, "y")), PredicateList(one));
  tr->commit();
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"update 1"}));
  rec.calls.clear();
  tr = T().transaction_();
  // One deletion in 50 rows is 2 percent and would be reported by its ID. Emptying the table in
  // the same transaction overrides that, so only the refresh arrives and no "delete 1" comes
  // before it.
  T().delete_(PredicateList(one));
  T().delete_(PredicateList());
  tr->commit();
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"refresh"}));
}
