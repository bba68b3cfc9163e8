// SPDX-License-Identifier: GPL-2.0-or-later
// The archive table: one table of archive rows per engine process, kept in
// memory and stored in the archive database file. Every change is written
// to the engine log between lines of 80 number signs, and the IDs of the
// changed rows wait for the next commit, which tells the subscribers.
//
// While a transaction is open every operation works on a copy of the rows
// (m_workRows); the commit makes the copy the rows and flushes the file.
#pragma once
#include <cstdint>

#include "engine/archtable/archlist.h"
#include "engine/archtable/archstatus.h"
#include "engine/archtable/predicates.h"
#include "engine/archtable/tablerow.h"

namespace polder {
struct IMGHDR;
}

namespace ArchiveDirectory {

class CTableFile;

using PredicateList = list<IPredicat*>;
using FieldList = list<CTableField>;
using FunctionList = list<IFunction*>;
using RowPtrList = list<CTableRow*>;

// The GUID of a field list's first ArchiveID field into guid (zero when
// that field holds none); true when it is not zero. A list without such a
// field answers false and leaves guid as it was.
bool operator>>(const FieldList& fields, ARC_GUID& guid);
// The archive GUID of a container header; the zero GUID and false without
// a header or when the header carries none.
bool getArcHdrGuid(const polder::IMGHDR* header, ARC_GUID& guid);

class IArchiveTable {
 public:
  virtual int select_(const PredicateList& predicates) = 0;
  virtual int select_or_(const PredicateList& predicates) = 0;
  virtual int insert_(const FieldList& fields, CTableRow** inserted, bool keep) = 0;
  virtual int update_(const FieldList& fields, const PredicateList& predicates) = 0;
  virtual int delete_(const PredicateList& predicates) = 0;
  virtual int update_field(ARC_GUID id, ArchiveTableFieldIndex index, const char* text) = 0;
  virtual bool exists_(const PredicateList& predicates) const = 0;
  virtual RowPtrList& selection() = 0;
  virtual FieldList distinct_values(ArchiveTableFieldIndex index) const = 0;
  virtual int ins_or_upd_(const PredicateList& predicates, const FieldList& insertFields,
                          const FieldList& updateFields) = 0;
  virtual ITransaction* transaction_() = 0;
  virtual bool isTransaction_() const = 0;
  virtual void subscribe(ICallback* callback) = 0;
  virtual void unsubscribe(ICallback* callback) = 0;
  virtual const char* location() const = 0;
  virtual void setLocation(const char* text) = 0;
  virtual const char* name() const = 0;
  virtual void setName(const char* text) = 0;
  virtual int load() = 0;
  virtual int save() = 0;
  virtual int flush() = 0;
  virtual ~IArchiveTable() = default;
  virtual int for_each_row_(const FunctionList& functions) = 0;
};

class CArchiveTable : public IArchiveTable {
 public:
  CArchiveTable() = default;
  ~CArchiveTable() override;
  CArchiveTable(const CArchiveTable&) = delete;
  CArchiveTable& operator=(const CArchiveTable&) = delete;

  int select_(const PredicateList& predicates) override;
  int select_or_(const PredicateList& predicates) override;
  int insert_(const FieldList& fields, CTableRow** inserted, bool keep) override;
  int update_(const FieldList& fields, const PredicateList& predicates) override;
  int delete_(const PredicateList& predicates) override;
  int update_field(ARC_GUID id, ArchiveTableFieldIndex index, const char* text) override;
  bool exists_(const PredicateList& predicates) const override;
  RowPtrList& selection() override { return m_selection; }
  FieldList distinct_values(ArchiveTableFieldIndex index) const override;
  int ins_or_upd_(const PredicateList& predicates, const FieldList& insertFields,
                  const FieldList& updateFields) override;
  ITransaction* transaction_() override;
  bool isTransaction_() const override { return m_transaction != nullptr; }
  void subscribe(ICallback* callback) override;
  void unsubscribe(ICallback* callback) override;
  const char* location() const override { return m_location; }
  void setLocation(const char* text) override;
  const char* name() const override { return m_name; }
  void setName(const char* text) override;
  int load() override;
  int save() override;
  int flush() override;
  int for_each_row_(const FunctionList& functions) override;

  // State that the file and the tests look at.
  bool IsDirty() const { return m_dirty; }
  uint64_t ModifyMark() const { return m_modifyMark; }
  const list<CTableRow>& Rows() const { return m_rows; }
  bool IsFileRefused() const { return m_refused; }
  size_t PendingNotifications() const {
    return m_deletedIds.size() + m_insertedIds.size() + m_updatedIds.size();
  }

 private:
  friend class CTransaction;

  list<CTableRow>& Current() { return m_transaction ? m_workRows : m_rows; }
  const list<CTableRow>& Current() const { return m_transaction ? m_workRows : m_rows; }
  int Select(const PredicateList& predicates, bool any);
  // Erases one row of the current list, dropping it from the selection.
  void EraseRow(list<CTableRow>::iterator it);
  void LogRowFields(const CTableRow& row);
  void Refuse(CTableFile& filer, uint64_t mark);
  // The rows of the file after its header line, through the splitter
  // `csv`, each field to its column (Unknown: left out); rows without
  // their image fields are dropped.
  int ReadRows(CTableFile& filer, int csv, char* line, const int* columns, int fields);
  void NotifySubscribers();
  void ClearSubscribersNotifications();
  // The table ends the open transaction itself: the object stays with its
  // owner, detached, so that the owner's commit or rollback is harmless.
  void RollbackOpenTransaction();
  bool CommitOpenTransaction();
  // The body of a transaction's commit and rollback.
  void ApplyWork();
  void DropWork();

  char* m_location = nullptr;
  char* m_name = nullptr;
  bool m_dirty = false;
  bool m_locationResolved = false;
  uint64_t m_modifyMark = 0;
  list<CTableRow> m_rows;
  list<CTableRow> m_workRows;
  RowPtrList m_selection;
  CTransaction* m_transaction = nullptr;
  list<ICallback*> m_subscribers;
  list<ARC_GUID> m_deletedIds;
  list<ARC_GUID> m_insertedIds;
  list<ARC_GUID> m_updatedIds;
  // A save runs: a commit inside it must not start another.
  bool m_saving = false;
  // The last load refused the database file as damaged: no save replaces
  // that file while its mark stays m_refusedMark.
  bool m_refused = false;
  uint64_t m_refusedMark = 0;
};

// The table's text slots: frees the held copy unless it is the shared
// empty string; null or the shared empty string itself leave the shared
// empty string; any other text is copied. The slot's new value; null for
// a null slot.
char* setstr(char** slot, const char* text);

// The process-wide table; null until the first getArchiveTable.
extern CArchiveTable* m_singleton;
// Creates the table on first use; never loads anything.
IArchiveTable* getArchiveTable();
// Destroys the table without saving it.
void doneArchiveTable();

// No archive of the file-map library is listed: the list comes back as it is.
RowPtrList& getArchivesListedInQFMLibr(RowPtrList& rows);

}  // namespace ArchiveDirectory
