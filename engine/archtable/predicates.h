// SPDX-License-Identifier: GPL-2.0-or-later
// How callers address the archive table: predicates say which rows an
// operation concerns, functors change rows in a walk, a transaction
// groups changes, and subscribers hear about committed changes. All are
// used by pointer and owned by the caller, except the transaction object,
// which its commit or rollback disposes of.
#pragma once
#include "engine/archtable/archlist.h"
#include "engine/archtable/tablerow.h"

namespace ArchiveDirectory {

class IArchiveTable;
class CArchiveTable;

class IPredicat {
 public:
  virtual bool applies(const CTableRow* row) const { return row && applies(*row); }
  virtual bool applies(const CTableRow& /*row*/) const { return false; }
  virtual ~IPredicat() = default;
};

// The column's GUID equals the one given (an empty field reads as zero).
class IsArcGUID : public IPredicat {
 public:
  IsArcGUID(const ARC_GUID& guid, int index) : m_guid(guid), m_index(index) {}
  using IPredicat::applies;
  bool applies(const CTableRow& row) const override;
  operator IPredicat*() { return this; }

 private:
  ARC_GUID m_guid;
  int m_index;
};

class IsNotArcGUID : public IPredicat {
 public:
  IsNotArcGUID(const ARC_GUID& guid, int index) : m_guid(guid), m_index(index) {}
  using IPredicat::applies;
  bool applies(const CTableRow& row) const override;
  operator IPredicat*() { return this; }

 private:
  ARC_GUID m_guid;
  int m_index;
};

// The column's text equals the given one ignoring case. The text is not
// copied: it must outlive the predicate.
class IsArcLocation : public IPredicat {
 public:
  IsArcLocation(const char* text, int index) : m_text(text), m_index(index) {}
  using IPredicat::applies;
  bool applies(const CTableRow& row) const override;
  operator IPredicat*() { return this; }

 private:
  const char* m_text;
  int m_index;
};

// The whole text is a non-empty prefix of the row's Location, letters
// compared without case and the two slashes as one, that ends where a
// name of the path ends: the folder itself or what lies inside it.
class IsArcSuperLocation : public IPredicat {
 public:
  static constexpr size_t kRoom = 780;
  explicit IsArcSuperLocation(const char* text);
  using IPredicat::applies;
  bool applies(const CTableRow& row) const override;
  operator IPredicat*() { return this; }
  static bool is_equal(char a, char b);

 private:
  char m_text[kRoom];
};

// Either slash.
bool is_slash(char c);

class IFunction {
 public:
  virtual bool set(CTableRow* row) { return row && set(*row); }
  virtual bool set(CTableRow& /*row*/) { return false; }
  virtual ~IFunction() = default;
};

class ITransaction {
 public:
  virtual void rollback() = 0;
  virtual void commit() = 0;
  virtual ~ITransaction() = default;
};

// Bound to its table, or to none: then commit and rollback only dispose of
// the object. The table detaches an open transaction when it ends it
// itself (a load rolls back, a save commits) or when it is destroyed, so
// that the owner's later commit or rollback is always safe.
class CTransaction : public ITransaction {
 public:
  explicit CTransaction(CArchiveTable* table);
  ~CTransaction() override;
  void rollback() override;
  void commit() override;

  // The table's side: apply or drop the work, then forget the table.
  void Detach() { m_table = nullptr; }
  CArchiveTable* Table() const { return m_table; }

 private:
  CArchiveTable* m_table;
};

class ICallback {
 public:
  virtual void onInsert(ARC_GUID id) = 0;
  virtual void onDelete(ARC_GUID id) = 0;
  virtual void onUpdate(ARC_GUID id) = 0;
  virtual void onRefresh() = 0;
  virtual ~ICallback() = default;
};

}  // namespace ArchiveDirectory
