// SPDX-License-Identifier: GPL-2.0-or-later
// CDisk: read and write locks over a set of partitions, the lock test, and
// the nesting lock of the whole disk.
//
// The system volume ("/") is locked last and unlocked first: it is the one
// most likely to refuse, and holding it the shortest time keeps the running
// system usable. When one lock of a set fails, every partition of the set
// is released again, so that no partial lock outlives the call.
#include <vector>

#include "engine/base/globallogs.h"
#include "engine/stub1/model/disk/disk.h"
#include "prim/ptrslist.h"

namespace {

// The listed partitions with the first system volume moved to the end
// (toHead false) or to the head (toHead true).
std::vector<CPartition*> WorkingOrder(PtrsList<CPartition>* list, bool toHead) {
  std::vector<CPartition*> order;
  CPartition* system = nullptr;
  for (auto it = list->begin(); it.isValid(); it++) {
    CPartition* p = it.get();
    if (!p) continue;
    if (!system && p->IsSystem()) {
      system = p;
      continue;
    }
    order.push_back(p);
  }
  if (system) {
    if (toHead)
      order.insert(order.begin(), system);
    else
      order.push_back(system);
  }
  return order;
}

bool Emulated(uint32_t flags, CPartition* p) {
  return (flags & DISKLOCK_EMULATE_BACKUP) && p->IsBackupKist();
}

}  // namespace

JRV_STATUS CDisk::Lock(uint32_t flags, PtrsList<CPartition>* list) {
  if (!list) return JRV_OK;
  const std::vector<CPartition*> order = WorkingOrder(list, false);
  JRV_STATUS failure = JRV_OK;
  for (CPartition* p : order) {
    JRV_STATUS rc;
    if (Emulated(flags, p))
      rc = p->EmulateLock();
    else if (flags & DISKLOCK_WRITE)
      rc = p->LockToWriteEx();
    else
      rc = p->LockToRead();
    if (rc != JRV_OK) {
      if (!Emulated(flags, p)) JrvError(rc, "disk", __LINE__);
      failure = rc;
      break;
    }
  }
  if (failure == JRV_OK) return JRV_OK;
  // Every partition of the set is released, the ones never locked as well.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    CPartition* p = *it;
    if (Emulated(flags, p))
      p->EmulateUnLock();
    else if (flags & DISKLOCK_WRITE)
      p->UnLockEx();
    else
      p->UnLock();
  }
  return failure;
}

JRV_STATUS CDisk::UnLock(PtrsList<CPartition>* list) {
  if (!list) return JRV_OK;
  for (CPartition* p : WorkingOrder(list, true)) p->UnLockEx();
  return JRV_OK;
}

int CDisk::CheckLock(uint32_t flags, PtrsList<CPartition>* list) {
  if (!list) return 0;
  for (auto it = list->begin(); it.isValid(); it++) {
    CPartition* p = it.get();
    if (!p || Emulated(flags, p)) continue;
    if (p->CheckLock(flags) != 0) return 1;
  }
  return 0;
}

namespace {

// Every entry of the disk's top-level list, in order; the list does not
// own them.
void AllPartitions(CDisk* disk, PtrsList<CPartition>& out) {
  out.setNoDelete(true);
  for (CPartition* p = disk->GetFirstPartition(); p; p = disk->GetNextPartition(p))
    out.addToTail(p);
}

}  // namespace

JRV_STATUS CDisk::Lock(uint32_t flags) {
  if (!IsLockEnable()) return JRV_OK;
  if (m_locked == 0) {
    PtrsList<CPartition> all;
    AllPartitions(this, all);
    const JRV_STATUS rc = Lock(flags, &all);
    if (rc != JRV_OK) return rc;
  }
  ++m_locked;
  return JRV_OK;
}

JRV_STATUS CDisk::UnLock() {
  if (m_locked == 0) return JRV_OK;
  // Each call releases the partitions, not only the last of a nesting.
  PtrsList<CPartition> all;
  AllPartitions(this, all);
  UnLock(&all);
  --m_locked;
  return JRV_OK;
}

JRV_STATUS CDisk::CheckLock(uint32_t flags) {
  PtrsList<CPartition> all;
  AllPartitions(this, all);
  return static_cast<JRV_STATUS>(CheckLock(flags, &all));
}
