// SPDX-License-Identifier: GPL-2.0-or-later
// CPartition: locking the volume before the engine writes to it. Locks are
// counted; the platform is asked to unmount and claim the device only at
// the first lock and to give it back at the last unlock.
//
// Invariants: a lock that the platform refused is not counted, so nothing
// that waits for the lock writes to a volume the system still has mounted;
// the count never goes below zero; the system volume ("/") gets one plain
// attempt, never a forced one and never a question.
#include <cstring>

#include "engine/api/questioncodes.h"
#include "engine/base/enginestate.h"
#include "engine/base/errmap.h"
#include "engine/base/globallogs.h"
#include "engine/base/handles.h"
#include "engine/base/stubmanbase.h"
#include "engine/platform/volumes/lockvolume.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"

namespace {

constexpr int kLockAttempts = 10;

}  // namespace

bool CPartition::IsFreezeFsSupported() { return IsHFS() && IsSystem() && ::IsFreezeFsSupported(); }

bool CPartition::IsLockRequired(const LockQuery& query) {
  if (!m_physical || IsLocked() || IsFreeSpace()) return false;
  if (!query.inUse) return true;
  return IsVHD() || IsMounted(1);
}

int32_t CPartition::AskCannotLock() {
  struct {
    uint32_t handle;
    uint32_t zero;
  } record{static_cast<uint32_t>(HandleOf(this)), 0};
  return CallCritAns(CRITANS_CANNOT_LOCK, &record);
}

JRV_STATUS CPartition::Lock(const LockOptions& options) {
  // Clearing the journal of a virtual drive's volume locks the partition
  // again from inside this lock; only the outermost lock may clear it, or
  // the two would call each other without end.
  const bool outermost = m_lockCount == 0;
  JRV_STATUS rc = JRV_OK;
  if (IsLockEnable() && IsLockRequired(LockQuery{.write = options.write}) &&
      IsLockRequired(LockQuery{.write = options.write, .inUse = true})) {
    CStubManBase* man = CStubManBase::Of(GetStubMan());
    if (IsVHD()) {
      if (LockUnLockVHD(VhdRangeLock::Lock, options) != 0) {
        if (CStubManBase::Valid(man)) man->SetLockedPartition(this);
        rc = JRV_E_RESTART_NEEDED;
      }
    } else {
      _PARTITION_INFO scratch{};
      rc = GetInfo(&scratch);
      if (rc == JRV_OK) {
        const bool system = IsSystem();
        bool forced = options.force && !system;
        for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
          rc = LockForWrite(scratch.devicePath, forced ? 1 : 0);
          if (rc == JRV_OK || system) break;
          const int32_t answer = AskCannotLock();
          if (answer == LOCK_ANSWER_FORCE)
            forced = true;
          else if (answer == LOCK_ANSWER_RETRY)
            forced = false;
          else
            break;
        }
      }
      if (rc == JRV_OK) {
        m_lockedForWrite = 1;
        std::memcpy(m_lockedDevice, scratch.devicePath, sizeof m_lockedDevice);
        m_lockedDevice[sizeof m_lockedDevice - 1] = '\0';
      } else {
        m_lockedForWrite = 0;
        if (CStubManBase::Valid(man)) man->SetLockedPartition(this);
      }
    }
  }
  if (rc == JRV_OK && outermost && IsWriteEnable() && !IsReadOnly() && IsVHD() &&
      !IsVHD_Physical()) {
    EmulateLock();
    ClearNtfsJournal();
    EmulateUnLock();
  }
  if (rc == JRV_OK) ++m_lockCount;
  return rc;
}

JRV_STATUS CPartition::UnLock() {
  if (!IsLockEnable()) {
    if (m_lockCount > 0) --m_lockCount;
    return JRV_OK;
  }
  if (!IsLocked()) return JRV_OK;
  JRV_STATUS rc = JRV_OK;
  if (IsVHD()) {
    if (m_lockCount == 1) rc = LockUnLockVHD(VhdRangeLock::Unlock, LockOptions{});
    --m_lockCount;
    return rc;
  }
  if (m_lockCount == 1 && m_lockedForWrite) {
    // The device given back is the one that was claimed.
    _PARTITION_INFO scratch{};
    rc = GetInfo(&scratch);
    const char* device = m_lockedDevice[0] ? m_lockedDevice : scratch.devicePath;
    if (device[0]) Unlock(device);
    m_lockedForWrite = 0;
    m_lockedDevice[0] = '\0';
  }
  --m_lockCount;
  return rc;
}

JRV_STATUS CPartition::UnLockEx() {
  if (m_lockedLetter && m_lockCount == 1) {
    // No letter is ever locked on this platform; mounting by letter does
    // not exist here.
    m_lockedLetter = 0;
  }
  return UnLock();
}

JRV_STATUS CPartition::LockToWrite(WriteLock how) {
  const bool mounted = IsMounted(0);
  const JRV_STATUS rc = Lock(LockOptions{.write = true, .force = how == WriteLock::Forced});
  if (rc != JRV_OK) JrvError(rc, "jrv/jrvsdk/stub1/part", 3074);
  if (mounted) InformRestart();
  return rc;
}

JRV_STATUS CPartition::EmulateLock() {
  ++m_lockCount;
  return JRV_OK;
}

JRV_STATUS CPartition::EmulateUnLock() {
  if (m_lockCount > 0) --m_lockCount;
  return JRV_OK;
}

JRV_STATUS CPartition::CheckLock(uint32_t flags) {
  if (!m_physical) return 0;
  if (!(flags & CHECKLOCK_ALWAYS) && !IsLockEnable()) return 0;
  const bool write = (flags & CHECKLOCK_WRITE) != 0;
  if (!IsLockRequired(LockQuery{.write = write, .inUse = true})) return 0;
  if (flags & CHECKLOCK_ALTERNATIVES) {
    if (((flags & CHECKLOCK_SNAPSHOT) && IsVssSupported()) ||
        ((flags & CHECKLOCK_HOT_BACKUP) && IsHBSupported()) ||
        ((flags & CHECKLOCK_FREEZE) && IsFreezeFsSupported()))
      return 0;
  }
  const JRV_STATUS rc = Lock(LockOptions{.write = write});
  if (rc != JRV_OK) {
    JrvError(rc, "jrv/jrvsdk/stub1/part", 3189);
    return 1;
  }
  UnLock();
  return 0;
}

bool CPartition::CanSafelyUnlock() {
  if (!IsLocked()) return false;
  if (m_volumeRWBlock && !(m_volumeAccessFlags & VOLACC_VSS)) return false;
  return m_volume == nullptr;
}

JRV_STATUS CPartition::LockUnLockVHD(VhdRangeLock, const LockOptions&) {
  // Only disks of the remote agent's back-end lock ranges of their own; no
  // such back-end exists on this platform.
  return JRV_OK;
}

JRV_STATUS CPartition::GetHotProcessingMode(hotProcessingModes& mode, const HotModeQuery&) {
  mode = HOT_PROCESSING_NONE;
  if (CheckLock(CHECKLOCK_ALTERNATIVES) == 0) return JRV_OK;
  if (IsFreezeFsSupported()) {
    mode = HOT_PROCESSING_FREEZE;
    return JRV_OK;
  }
  return JRV_E_RESTART_NEEDED;
}

bool CPartition::IsWarmlixUsing(uint64_t*, uint64_t*) {
  // The hot-processing service never exists on this platform.
  if (m_hotProcessing == -1) m_hotProcessing = 0;
  return m_hotProcessing == 1;
}
