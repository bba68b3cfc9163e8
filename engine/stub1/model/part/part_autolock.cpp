// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/model/part/part_autolock.h"

// Takes one partition lock in one of three modes and gives it back the matching way. Each lock
// call asks LockAllowed first, then Hold records the partition and its release method. UnLock
// empties both, after which the object can lock again.
bool CPartition::CAutoLock::LockAllowed(const CPartition* partition) const {
  return !m_partition && !m_unlock && partition;
}

JRV_STATUS CPartition::CAutoLock::Hold(CPartition* partition, JRV_STATUS granted, Release release) {
  // A refusal leaves both fields null, so UnLock has nothing to release.
  if (granted == JRV_OK) {
    m_partition = partition;
    m_unlock = release;
  }
  return granted;
}

JRV_STATUS CPartition::CAutoLock::LockToRead(CPartition* partition) {
  if (!LockAllowed(partition)) return JRV_E_DENIED;
  return Hold(partition, partition->LockToRead(), &CPartition::UnLock);
}

JRV_STATUS CPartition::CAutoLock::LockToWrite(CPartition* partition, WriteLock how) {
  if (!LockAllowed(partition)) return JRV_E_DENIED;
  return Hold(partition, partition->LockToWrite(how), &CPartition::UnLock);
}

JRV_STATUS CPartition::CAutoLock::LockToWriteEx(CPartition* partition) {
  if (!LockAllowed(partition)) return JRV_E_DENIED;
  return Hold(partition, partition->LockToWriteEx(), &CPartition::UnLockEx);
}

void CPartition::CAutoLock::UnLock() {
  if (m_partition && m_unlock) (m_partition->*m_unlock)();
  m_partition = nullptr;
  m_unlock = nullptr;
}
