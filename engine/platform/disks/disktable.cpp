// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/platform/disks/disktable.h"
#include "engine/platform/volumes/mountable.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "compat/disks/diskdev.h"
#include "compat/disks/disklist.h"
#include "compat/disks/diskprops.h"
#include "engine/base/guarded.h"
#include "engine/platform/disks/biotrace.h"
#include "engine/platform/volumes/lockedset.h"
#include "mirel/errorcodes.h"

diskrec_* DPrs[kMaxDisks] = {};
uint32_t DPrs_Count = 0;
uint8_t BaseDrv = 0x80;
uint8_t* TRA = nullptr;
uint32_t TRASct = 0;

namespace {

constexpr int kOpenAttempts = 4;

// Only a disk that something holds for a moment (a device being probed, a
// lock taken by another program) opens on a later try. A right refused, a
// missing medium, a path with nothing there or a file that is no disk
// stays so, and waiting on it would hold up every start by seconds.
bool OpenMayPass(int error) { return error == EBUSY || error == EAGAIN; }

void FreeTransferBuffer() {
  delete[] TRA;
  TRA = nullptr;
  TRASct = 0;
}

// The lock of a table's disk: shared from the start. A disk that another
// program is changing stays in the table, marked busy, so that it can be
// named when an operation on it is refused.
void ShareLock(diskrec_* rec) {
  if (rec->lock.Share(rec->mediaPath) == compat::disks::DiskLockResult::Busy) {
    rec->busy = 1;
    _BIOTrace("Disk \"%s\" is busy: another program is working on it.\n", rec->mediaPath.c_str());
  }
}

// Fills a new record for the disk at path; null when it cannot be opened,
// so disks the engine cannot read never enter the table.
diskrec_* MakeRecord(const std::string& path, uint32_t unit) {
  std::unique_ptr<diskrec_> owned(new (std::nothrow) diskrec_);
  diskrec_* rec = owned.get();
  if (!rec) return nullptr;
  rec->bsdUnit = unit;
  rec->descriptor = -1;
  rec->mediaPath = path;
  // Asked before the disk is opened: nothing after the open may throw.
  const bool removable = compat::disks::ReadDiskProps(path).removable;
  if (!DiskReopen(rec, 0)) return nullptr;
  ShareLock(rec);
  uint32_t blockSize = 512;
  if (!compat::disks::DiskBlockSize(rec->descriptor, &blockSize) || blockSize == 0) blockSize = 512;
  rec->prm.blockSize = blockSize;
  uint64_t bytes = 0;
  if (compat::disks::DiskSize(rec->descriptor, &bytes)) {
    rec->prm.sectors = bytes / blockSize;
    rec->mediumSectors = bytes / blockSize;
  }
  if (removable) rec->prm.flags = DPRM_FLAG_REMOVABLE;
  CalculateFakeDiskGeometry(&rec->prm, &rec->prm);
  return owned.release();
}

}  // namespace

bool DPrsInsert(diskrec_* record) {
  if (DPrs_Count >= kMaxDisks) return false;
  uint32_t at = DPrs_Count;
  for (uint32_t i = 0; i < DPrs_Count; ++i) {
    if (DPrs[i]->bsdUnit > record->bsdUnit) {
      at = i;
      break;
    }
  }
  for (uint32_t i = DPrs_Count; i > at; --i) {
    DPrs[i] = DPrs[i - 1];
    DPrs[i]->prm.driveCode = static_cast<uint8_t>(BaseDrv + i);
  }
  DPrs[at] = record;
  record->prm.driveCode = static_cast<uint8_t>(BaseDrv + at);
  ++DPrs_Count;
  return true;
}

diskrec_* DiskRecordOf(uint8_t driveCode) {
  const uint32_t index = static_cast<uint8_t>(driveCode - BaseDrv);
  if (driveCode < BaseDrv || index >= DPrs_Count) return nullptr;
  return DPrs[index];
}

int I86Init(uint32_t BufSct, uint32_t StkSz, DiskListing listing) {
  _BIOTrace("I86Init BufSct: 0x%X, StkSz: 0x%X\n", BufSct, StkSz);
  FreeTransferBuffer();
  if (BufSct != 0) {
    TRA = new (std::nothrow) uint8_t[static_cast<size_t>(BufSct) * 512];
    if (TRA) TRASct = BufSct;
  }
  delete LockedDisksSet;
  LockedDisksSet = new (std::nothrow) std::set<std::string>;
  if (!LockedDisksSet) return I86_E_NO_MEMORY;

  // The disk list and the records are strings: without memory for them the
  // table holds the disks made so far, and I86Close frees them.
  return Guarded(
      static_cast<int>(I86_E_NO_MEMORY), static_cast<int>(I86_E_NO_DISK_LIST), [&]() -> int {
        std::vector<std::string> paths;
        // No disk is listed, opened or waited for when none is wanted.
        if (listing == DiskListing::machine && !compat::disks::ListWholeDisks(&paths))
          return I86_E_NO_DISK_LIST;
        for (uint32_t unit = 0; unit < paths.size(); ++unit) {
          if (DPrs_Count >= kMaxDisks) {
            _BIOTrace("Too many disks: %s and later ones are left out.\n", paths[unit].c_str());
            break;
          }
          if (diskrec_* rec = MakeRecord(paths[unit], unit)) DPrsInsert(rec);
        }
        InitFSMountable();
        return 0;
      });
}

void I86Close() {
  _BIOTrace("I86Close(%ld)\n", 1710L);
  for (uint32_t i = 0; i < DPrs_Count; ++i) {
    if (!DPrs[i]) continue;
    compat::disks::CloseDisk(DPrs[i]->descriptor);
    delete DPrs[i];
    DPrs[i] = nullptr;
  }
  DPrs_Count = 0;
  CloseFSMountable();
  FreeTransferBuffer();
  delete LockedDisksSet;
  LockedDisksSet = nullptr;
}

bool DiskLockForWrite(diskrec_* record) {
  if (record->lock.exclusive()) return true;
  if (!record->busy) {
    const auto result = record->lock.MakeExclusive(record->mediaPath);
    if (result == compat::disks::DiskLockResult::Ok) return true;
    if (result == compat::disks::DiskLockResult::Busy) record->busy = 1;
  }
  if (record->busy)
    _BIOTrace("Disk \"%s\" is busy: another program is working on it.\n",
              record->mediaPath.c_str());
  return false;
}

bool DiskIsBusy(uint8_t driveCode) {
  const diskrec_* rec = DiskRecordOf(driveCode);
  return rec && rec->busy;
}

int DiskReopen(diskrec_* record, uint32_t mode) {
  _BIOTrace("DiskReopen. Drive system number: %u, nMode: %s\n", record->bsdUnit,
            mode ? "rw" : "ro");
  BioTraceLevel level;
  if (mode == record->openMode && record->descriptor >= 0) {
    _BIOTrace("Finished. Drive mode or mode has not been changed.\n");
    return 1;
  }
  compat::disks::CloseDisk(record->descriptor);
  record->descriptor = -1;
  record->openMode = mode;

  const bool writable = mode == 1;
  int fd = -1;
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    // Nothing is written to a disk without its exclusive lock; a disk that
    // another program works on is not tried again.
    if (writable && !DiskLockForWrite(record)) {
      if (record->busy) break;
      fd = errno > 0 ? -errno : -EIO;  // why the lock's open failed
    } else {
      fd = compat::disks::OpenDisk(record->mediaPath, writable);
      if (fd >= 0 && writable && !compat::disks::LockShared(fd)) {
        compat::disks::CloseDisk(fd);
        fd = -EAGAIN;  // another program holds the disk for now
      }
      if (fd >= 0) break;
    }
    if (!OpenMayPass(-fd) || attempt + 1 == kOpenAttempts) break;
    sleep(1);
  }
  if (fd < 0) {
    if (writable) return DiskReopen(record, 0);
    _BIOTrace("Finished. FAIL.\n");
    return 0;
  }
  record->descriptor = fd;
  _BIOTrace("Finished. OK.\n");
  return 1;
}

uint32_t GetDPrm_(uint32_t DriveN, dprms_* out, uint32_t flags) {
  if (flags & DPRM_GET_NOTHING) return JRV_OK;
  const int64_t index = static_cast<int64_t>(DriveN) - BaseDrv;
  if (index < 0 || index >= DPrs_Count || !DPrs[index]) return JRV_E_NO_SUCH_DISK;
  *out = DPrs[index]->prm;
  if (flags & DPRM_GET_MEDIUM_SECTORS) out->sectors = DPrs[index]->mediumSectors;
  return JRV_OK;
}

void DriveName(uint32_t index, char* buf, uint32_t size) {
  if (index >= DPrs_Count) {
    _BIOTrace("DriveN (%u) is too much. Total disks number is %u.\n", index, DPrs_Count);
    return;
  }
  if (buf && size) snprintf(buf, size, "%s", DPrs[index]->mediaPath.c_str());
}
