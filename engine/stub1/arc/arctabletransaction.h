// SPDX-License-Identifier: GPL-2.0-or-later
// The archive database's transaction of one backup: the rows it writes
// stand only when the whole backup succeeded. A transaction begun inside
// another one is the outer one's.
#pragma once
#include "engine/archtable/archtable.h"

class ArcTableTransaction {
 public:
  ArcTableTransaction() {
    if (ArchiveDirectory::IArchiveTable* table = ArchiveDirectory::getArchiveTable())
      m_transaction = table->transaction_();
  }
  ~ArcTableTransaction() { End(false); }
  ArcTableTransaction(const ArcTableTransaction&) = delete;
  ArcTableTransaction& operator=(const ArcTableTransaction&) = delete;
  // Commits or rolls back; later calls do nothing.
  void End(bool commit) {
    if (!m_transaction) return;
    // Either call disposes of the object.
    if (commit)
      m_transaction->commit();
    else
      m_transaction->rollback();
    m_transaction = nullptr;
  }

 private:
  ArchiveDirectory::ITransaction* m_transaction = nullptr;
};
