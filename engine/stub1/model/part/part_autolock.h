// SPDX-License-Identifier: GPL-2.0-or-later
// CPartition::CAutoLock: a partition lock that ends with the scope that
// took it. It holds at most one lock, and records a lock only once the
// partition has granted it, with the release that matches the way it was
// taken; destroying it releases what it holds.
#pragma once

#include "engine/stub1/model/part/part.h"
#include "mirel/errorcodes.h"

class CPartition::CAutoLock {
 public:
  CAutoLock() = default;
  ~CAutoLock() { UnLock(); }
  CAutoLock(const CAutoLock&) = delete;
  CAutoLock& operator=(const CAutoLock&) = delete;

  // Nothing held yet and a partition given.
  bool LockAllowed(const CPartition* partition) const;
  // Each answers JRV_E_DENIED, touching nothing, when a lock is not
  // allowed; otherwise the partition's own answer.
  JRV_STATUS LockToRead(CPartition* partition);
  JRV_STATUS LockToWrite(CPartition* partition, WriteLock how);
  JRV_STATUS LockToWriteEx(CPartition* partition);
  // Releases what is held, if anything; the object is empty afterwards.
  void UnLock();

 private:
  using Release = JRV_STATUS (CPartition::*)();
  JRV_STATUS Hold(CPartition* partition, JRV_STATUS granted, Release release);

  Release m_unlock = nullptr;
  CPartition* m_partition = nullptr;
};
