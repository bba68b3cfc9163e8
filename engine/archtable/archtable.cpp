// SPDX-License-Identifier: GPL-2.0-or-later
// The archive table's queries and changes, its change log, its
// subscribers and the process-wide table. Reading and writing the file are
// in archtable_file.cpp.
#include "engine/archtable/archtable.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/archtable/archlog.h"
#include "polder/imghdr.h"

namespace ArchiveDirectory {

// Queries and changes walk the rows that Current() returns and test them against predicate lists.
// A change sets m_dirty, without which flush() does not save, and changes to single rows note the
// row's id in one of three lists for NotifySubscribers. transaction_() copies m_rows into
// m_workRows; commit() copies them back, saves and then notifies, while rollback() drops the work
// rows and the noted ids. The selection holds pointers to rows, so code that removes or replaces
// rows takes them out of it first.
CArchiveTable* m_singleton = nullptr;

// Creates the table on first use and returns null when memory is short; a later call then tries
// again. The table belongs to this file, so callers must not delete it.
IArchiveTable* getArchiveTable() {
  if (!m_singleton) m_singleton = new (std::nothrow) CArchiveTable;
  return m_singleton;
}

// Pointers from getArchiveTable() are dead after this, and the next call there starts a new table.
void doneArchiveTable() {
  delete m_singleton;
  m_singleton = nullptr;
}

RowPtrList& getArchivesListedInQFMLibr(RowPtrList& rows) { return rows; }

// The first ArchiveID field decides, even when it holds no usable id; later ones are not looked
// at.
bool operator>>(const FieldList& fields, ARC_GUID& guid) {
  for (const CTableField& field : fields) {
    if (field.idx() == ArchiveID) return field.asGUID(guid);
  }
  return false;
}

// The id is zeroed first, so a null header leaves a defined value. An id with both halves zero
// counts as none.
bool getArcHdrGuid(const polder::IMGHDR* header, ARC_GUID& guid) {
  guid = ARC_GUID{0, 0};
  if (!header) return false;
  guid = ARC_GUID{uint32_t(header->guid_low), uint32_t(header->guid_high)};
  return guid.low != 0 || guid.high != 0;
}

// A slot holds null, the shared emptyString or a malloc block that it owns; only the block may be
// freed, which is why emptyString is told apart by address. The old text is freed before the new
// one is copied, so text must not point into the slot's own string. If memory runs out, the slot
// becomes null.
char* setstr(char** slot, const char* text) {
  if (!slot) return nullptr;
  if (*slot && *slot != emptyString) std::free(*slot);
  if (!text || text == emptyString) {
    *slot = emptyString;
    return *slot;
  }
  const size_t n = std::strlen(text);
  char* copy = static_cast<char*>(std::malloc(n + 1));
  if (copy) std::memcpy(copy, text, n + 1);
  *slot = copy;
  return copy;
}

namespace {

bool RowId(const CTableRow& row, ARC_GUID& id) { return row.fieldAsGUID(ArchiveID, id); }

// An empty list accepts every row, while a null entry accepts none.
bool AllApply(const PredicateList& predicates, const CTableRow& row) {
  for (IPredicat* p : predicates)
    if (!p || !p->applies(row)) return false;
  return true;
}

// An empty list accepts no row, and null entries are skipped.
bool AnyApplies(const PredicateList& predicates, const CTableRow& row) {
  for (IPredicat* p : predicates)
    if (p && p->applies(row)) return true;
  return false;
}

bool IsTextField(int index) { return getFieldType(index) == FIELD_TEXT; }

}  // namespace

CArchiveTable::~CArchiveTable() {
  // An owner may still hold the open transaction: it must find it detached.
  if (m_transaction) m_transaction->Detach();
  m_transaction = nullptr;
  setstr(&m_location, nullptr);
  setstr(&m_name, nullptr);
}

int CArchiveTable::Select(const PredicateList& predicates, bool any) {
  m_selection.clean();
  for (CTableRow& row : Current()) {
    // Empty lists are handled here because AnyApplies would take no row for one, whereas a
    // selection without conditions means all rows.
    const bool take =
        predicates.empty() || (any ? AnyApplies(predicates, row) : AllApply(predicates, row));
    if (take) m_selection.push_back(&row);
  }
  return m_selection.empty() ? ADB_EMPTY_SELECTION : ADB_OK;
}

int CArchiveTable::select_(const PredicateList& predicates) { return Select(predicates, false); }
int CArchiveTable::select_or_(const PredicateList& predicates) { return Select(predicates, true); }

// Removes the row's pointer from the selection before the node is freed, or the selection would
// point to a dead row. The caller's iterator must already have moved past the row.
void CArchiveTable::EraseRow(list<CTableRow>::iterator it) {
  CTableRow* gone = &*it;
  for (auto s = m_selection.begin(); s != m_selection.end();) {
    if (*s == gone)
      m_selection.erase(s++);
    else
      ++s;
  }
  Current().erase(it);
}

void CArchiveTable::LogRowFields(const CTableRow& row) {
  for (int i = 0; i < kFieldCount; ++i) {
    if (row.fieldIsEmpty(i)) continue;
    if (IsTextField(i))
      logprintf("%s == \"%s\"\n", getFieldName(i), row.fieldAsString(i));
    else
      logprintf("%s == %s\n", getFieldName(i), row.fieldAsString(i));
  }
}

int CArchiveTable::insert_(const FieldList& fields, CTableRow** inserted, bool keep) {
  if (fields.empty()) return ADB_OK;
  m_dirty = true;
  list<CTableRow>& rows = Current();
  auto it = rows.insert(rows.end(), CTableRow());
  // Nothing was added: the caller must not take the row for written.
  if (!it.node()) return ADB_NO_MEMORY;
  CTableRow& row = *it;
  // Values pass as text, so the column's type check applies: an ArchiveID field that was assigned
  // the integer 42 arrives as \"42\" and is refused, leaving the column empty.
  for (const CTableField& f : fields) row.field(f.idx()) = f.asString();
  // Set after the caller's fields, so a version among them is overridden.
  row.field(DBVersion) = kDBVersion;
  if (inserted) *inserted = &row;
  ARC_GUID id;
  if (RowId(row, id)) m_insertedIds.push_back(id);

  logprintf("\n%s\nArchive DB row insertion: (%d fields)\n", kArchLogSeparator,
            static_cast<int>(fields.size()));
  LogRowFields(row);
  if (keep) {
    logprintf("%s\n", kArchLogSeparator);
    return ADB_OK;
  }

  // Another row for the same place goes: same Location, and the same
  // HostAddress when the new row names one, but another ArchiveID.
  IsNotArcGUID otherId(id, ArchiveID);
  IsArcLocation samePlace(row.fieldAsString(Location), Location);
  IsArcLocation sameHost(row.fieldAsString(HostAddress), HostAddress);
  PredicateList same;
  same << otherId << samePlace;
  if (!row.fieldIsEmpty(HostAddress)) same << sameHost;
  for (auto r = rows.begin(); r != rows.end();) {
    // All conditions must hold for a row to go, and the row just added is skipped by address.
    if (&*r == &row || !AllApply(same, *r)) {
      ++r;
      continue;
    }
    ARC_GUID goneId;
    if (RowId(*r, goneId)) m_deletedIds.push_back(goneId);
    logprintf("\nArchive DB row deletion: (archiveID == %s) (location == %s)\n",
              r->fieldAsString(ArchiveID), r->fieldAsString(Location));
    // The iterator steps on before the erase, since the node it pointed to goes back to the pool.
    EraseRow(r++);
  }
  logprintf("%s\n", kArchLogSeparator);
  return ADB_OK;
}

int CArchiveTable::update_(const FieldList& fields, const PredicateList& predicates) {
  if (fields.empty()) return ADB_OK;
  for (CTableRow& row : Current()) {
    if (!AllApply(predicates, row)) continue;
    // The log is written before the assignment because it shows old and new values. A matching row
    // is logged even if nothing in it changes.
    logprintf("\n%s\nArchive DB row update: (archiveID == %s) (%d fields)\n", kArchLogSeparator,
              row.fieldAsString(ArchiveID), static_cast<int>(fields.size()));
    for (const CTableField& f : fields) {
      const char* name = getFieldName(f.idx());
      if (IsTextField(f.idx()))
        logprintf("%s: \"%s\" -> \"%s\"\n", name, row.fieldAsString(f.idx()), f.asString());
      else
        logprintf("%s: %s -> %s\n", name, row.fieldAsString(f.idx()), f.asString());
    }
    logprintf("%s\n", kArchLogSeparator);
    bool changed = false;
    for (const CTableField& f : fields) {
      // Equal values are skipped, so a row that already holds them neither marks the table dirty
      // nor notes an id.
      if (compare(row.fieldAsString(f.idx()), f.asString()) == 0) continue;
      row.field(f.idx()) = f.asString();
      changed = true;
    }
    if (changed) {
      m_dirty = true;
      ARC_GUID id;
      // The id is read after the assignment, so an update of ArchiveID itself notes the new id.
      if (RowId(row, id)) m_updatedIds.push_back(id);
    }
  }
  return ADB_OK;
}

int CArchiveTable::delete_(const PredicateList& predicates) {
  list<CTableRow>& rows = Current();
  if (predicates.empty()) {
    m_dirty = true;
    // The selection goes first, as its pointers lead into the rows cleared next.
    m_selection.clean();
    rows.clean();
    return ADB_OK;
  }
  for (auto r = rows.begin(); r != rows.end();) {
    if (!AllApply(predicates, *r)) {
      ++r;
      continue;
    }
    m_dirty = true;
    ARC_GUID id;
    if (RowId(*r, id)) m_deletedIds.push_back(id);
    logprintf("\n%s\nArchive DB row deletion: (archiveID == %s) (location == %s)\n%s\n",
              kArchLogSeparator, r->fieldAsString(ArchiveID), r->fieldAsString(Location),
              kArchLogSeparator);
    EraseRow(r++);
  }
  return ADB_OK;
}

// Changes only the first row with this id. An id that no row has is not an error and still gives
// ADB_OK.
int CArchiveTable::update_field(ARC_GUID id, ArchiveTableFieldIndex index, const char* text) {
  for (CTableRow& row : Current()) {
    ARC_GUID rowId;
    row.fieldAsGUID(ArchiveID, rowId);
    if (rowId != id) continue;
    const char* old = row.fieldAsString(index);
    // Null text stands for an empty value in the log and the comparison, and assigning null
    // empties the field.
    const char* now = text ? text : emptyString;
    logprintf("\n%s\nArchive DB row field update: (archiveID == %s)\n", kArchLogSeparator,
              row.fieldAsString(ArchiveID));
    if (IsTextField(index))
      logprintf("%s: \"%s\" -> \"%s\"\n%s\n", getFieldName(index), old, now, kArchLogSeparator);
    else
      logprintf("%s: %s -> %s\n%s\n", getFieldName(index), old, now, kArchLogSeparator);
    if (compare(old, now) == 0) return ADB_OK;
    row.field(index) = text;
    m_dirty = true;
    m_updatedIds.push_back(id);
    return ADB_OK;
  }
  return ADB_OK;
}

bool CArchiveTable::exists_(const PredicateList& predicates) const {
  const list<CTableRow>& rows = Current();
  // Without conditions the question is just whether there are any rows.
  if (predicates.empty()) return !rows.empty();
  for (const CTableRow& row : rows)
    if (AllApply(predicates, row)) return true;
  return false;
}

FieldList CArchiveTable::distinct_values(ArchiveTableFieldIndex index) const {
  FieldList values;
  for (const CTableRow& row : Current()) values.push_back(row.field(index));
  // Only neighbours are compared: a, a, b becomes a, b, while a, b, a keeps all three.
  values.unique();
  return values;
}

int CArchiveTable::ins_or_upd_(const PredicateList& predicates, const FieldList& insertFields,
                               const FieldList& updateFields) {
  if (exists_(predicates)) return update_(updateFields, predicates);
  // Inserting without keep also removes other rows for the same place.
  return insert_(insertFields, nullptr, false);
}

ITransaction* CArchiveTable::transaction_() {
  // While a transaction is open, a further one gets no table: its commit and rollback only delete
  // the object, and the outer one decides.
  if (m_transaction) return new (std::nothrow) CTransaction(nullptr);
  m_workRows.clean();
  for (const CTableRow& row : m_rows) m_workRows.push_back(row);
  return new (std::nothrow) CTransaction(this);
}

// Callbacks are kept as plain pointers and never deleted here, so one must unsubscribe before it
// dies.
void CArchiveTable::subscribe(ICallback* callback) { m_subscribers.push_back(callback); }

void CArchiveTable::unsubscribe(ICallback* callback) {
  for (auto it = m_subscribers.begin(); it != m_subscribers.end(); ++it) {
    if (*it == callback) {
      m_subscribers.erase(it);
      return;
    }
  }
}

void CArchiveTable::setLocation(const char* text) {
  setstr(&m_location, text);
  m_locationResolved = false;
}

void CArchiveTable::setName(const char* text) { setstr(&m_name, text); }

int CArchiveTable::flush() {
  // A commit reached from inside a save must not start a second one.
  if (!m_dirty || m_saving) return ADB_OK;
  return save();
}

int CArchiveTable::for_each_row_(const FunctionList& functions) {
  for (CTableRow& row : Current()) {
    for (IFunction* f : functions) {
      // Each function that returns true is logged and notes the id, so two of them on one row note
      // it twice.
      if (!f || !f->set(row)) continue;
      m_dirty = true;
      ARC_GUID id;
      if (RowId(row, id)) m_updatedIds.push_back(id);
      logprintf("\n%s\nArchive DB row modification: (archiveID == %s)\n%s\n", kArchLogSeparator,
                row.fieldAsString(ArchiveID), kArchLogSeparator);
    }
  }
  return ADB_OK;
}

void CArchiveTable::NotifySubscribers() {
  float ratio =
      100.0f * static_cast<float>(m_deletedIds.size() + m_insertedIds.size() + m_updatedIds.size());
  // The ratio is a percentage of the rows: 3 changes in 100 rows give 3 and are told one by one,
  // while 5 give 5 and cause a single onRefresh. With no rows the division is skipped, so one
  // change counts as 100.
  if (!m_rows.empty()) ratio /= static_cast<float>(m_rows.size());
  // Runs after the ratio is formed, so repeated updates count in full there, but neighbouring
  // repeats are told once.
  if (ratio < 5.0f) m_updatedIds.unique();
  for (ICallback* s : m_subscribers) {
    if (!s) continue;
    if (ratio >= 5.0f) {
      s->onRefresh();
      continue;
    }
    for (const ARC_GUID& id : m_insertedIds) s->onInsert(id);
    for (const ARC_GUID& id : m_deletedIds) s->onDelete(id);
    for (const ARC_GUID& id : m_updatedIds) s->onUpdate(id);
  }
  ClearSubscribersNotifications();
}

void CArchiveTable::ClearSubscribersNotifications() {
  m_deletedIds.clean();
  m_insertedIds.clean();
  m_updatedIds.clean();
}

// Leaves the noted ids in place, because commit() still has to report them.
void CArchiveTable::ApplyWork() {
  m_selection.clean();
  m_rows = m_workRows;
  m_workRows.clean();
  m_transaction = nullptr;
}

void CArchiveTable::DropWork() {
  m_selection.clean();
  m_workRows.clean();
  m_transaction = nullptr;
  // The ids describe changes that were just dropped, so subscribers must not hear of them.
  ClearSubscribersNotifications();
}

void CArchiveTable::RollbackOpenTransaction() {
  if (!m_transaction) return;
  m_transaction->Detach();
  DropWork();
}

// Neither saves nor notifies. The result tells the caller whether there was a transaction to
// apply.
bool CArchiveTable::CommitOpenTransaction() {
  if (!m_transaction) return false;
  m_transaction->Detach();
  ApplyWork();
  return true;
}

CTransaction::CTransaction(CArchiveTable* table) : m_table(table) {
  if (m_table) m_table->m_transaction = this;
}

CTransaction::~CTransaction() {
  // Only the transaction that the table has registered may clear the entry. Destroying it without
  // a commit applies nothing.
  if (m_table && m_table->m_transaction == this) m_table->m_transaction = nullptr;
  m_table = nullptr;
}

void CTransaction::rollback() {
  if (CArchiveTable* t = m_table) {
    m_table = nullptr;
    t->DropWork();
  }
  delete this;
}

void CTransaction::commit() {
  if (CArchiveTable* t = m_table) {
    // The link is cut before the table is called. The object deletes itself at the end, so it must
    // come from new and must not be used afterwards.
    m_table = nullptr;
    // Must come first: NotifySubscribers measures the changes against the size of m_rows, which
    // this brings up to date.
    t->ApplyWork();
    t->flush();
    t->NotifySubscribers();
  }
  delete this;
}

}  // namespace ArchiveDirectory
