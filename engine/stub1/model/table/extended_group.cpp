// SPDX-License-Identifier: GPL-2.0-or-later
// CExtendedPartition: what is done to the logicals as a group: locks
// (counted on the extended partition), flushes, dismounts, checks and the
// reading of their file systems.
#include "engine/base/globallogs.h"
#include "engine/stub1/model/table/extended.h"
#include "engine/stub1/model/volume/filesystem.h"

namespace {

constexpr uint32_t kLockWrite = 0x2;
constexpr uint32_t kLockEmulateBackupKist = 0x4;

}  // namespace

JRV_STATUS CExtendedPartition::Lock(uint32_t flags) {
  if (!IsLockEnable()) return JRV_OK;
  if (!IsLocked()) {
    auto emulated = [flags](CPartition* p) {
      return p->IsBackupKist() && (flags & kLockEmulateBackupKist);
    };
    JRV_STATUS rc = JRV_OK;
    CPartition* failed = nullptr;
    for (CPartition* p = GetFirstPartition(); p; p = GetNextPartition(p)) {
      if (emulated(p))
        rc = p->EmulateLock();
      else if (flags & kLockWrite)
        rc = p->LockToWriteEx();
      else
        rc = p->LockToRead();
      if (rc != JRV_OK) {
        JrvError(rc, "extended", __LINE__);
        failed = p;
        break;
      }
    }
    if (failed) {
      for (CPartition* p = GetFirstPartition(); p && p != failed; p = GetNextPartition(p)) {
        if (emulated(p))
          p->EmulateUnLock();
        else if (flags & kLockWrite)
          p->UnLockEx();
        else
          p->UnLock();
      }
      return rc;
    }
  }
  ++m_lockCount;
  return JRV_OK;
}

JRV_STATUS CExtendedPartition::Lock(const LockOptions& options) {
  return Lock(options.write ? 2u : 1u);
}

JRV_STATUS CExtendedPartition::UnLock() {
  if (!IsLocked()) return JRV_OK;
  for (CPartition* p = GetFirstPartition(); p; p = GetNextPartition(p)) p->UnLockEx();
  --m_lockCount;
  return JRV_OK;
}

JRV_STATUS CExtendedPartition::CheckLock(uint32_t flags) {
  for (CPartition* p = GetFirstPartition(); p; p = GetNextPartition(p)) {
    if (p->IsBackupKist() && (flags & kLockEmulateBackupKist)) continue;
    if (p->CheckLock(flags)) return 1;
  }
  return 0;
}

JRV_STATUS CExtendedPartition::Flush() {
  for (CPartition* p = GetFirstPartition(); p; p = GetNextPartition(p)) p->CPartition::Flush(0);
  return JRV_OK;
}

JRV_STATUS CExtendedPartition::Dismount() {
  for (CPartition* p = GetFirstPartition(); p; p = GetNextPartition(p)) {
    if (p->IsFreeSpace()) continue;
    if (const JRV_STATUS rc = p->Dismount()) return rc;
  }
  return JRV_OK;
}

JRV_STATUS CExtendedPartition::CheckFS() {
  for (CPartition* p = GetFirstPartition(); p; p = GetNextPartition(p))
    if (const JRV_STATUS rc = p->CheckFS()) return rc;
  return JRV_OK;
}

JRV_STATUS CExtendedPartition::GetFileSystems() {
  JRV_STATUS rc = JRV_OK;
  for (CPartition* p = GetFirstPartition(); p; p = GetNextPartition(p)) {
    _PARTITION_INFO info{};
    rc = p->GetInfo(&info);
    if (rc == JRV_OK && p->GetFileSystem()) p->GetFileSystem()->CreateFileSystem(&info, nullptr);
  }
  return rc;
}
