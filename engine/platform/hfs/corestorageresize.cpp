// SPDX-License-Identifier: GPL-2.0-or-later
// Limits and the stack resize, through the disk-management service.
#include "compat/disks/diskdev.h"
#include "compat/volumes/diskmanagement.h"
#include "engine/platform/disks/biotrace.h"
#include "engine/platform/disks/disktable.h"
#include "engine/platform/hfs/corestorage.h"
#include "engine/platform/hfs/corestoragedelegate.h"
#include "engine/platform/volumes/sysvol.h"
#include "mirel/errorcodes.h"

namespace dm = compat::volumes::dm;

// Passes CoreStorage resizes and limit queries to the disk-management service. A resize starts
// from a disk table index, gives up the open descriptor of that disk and then goes through
// CSResizeStack, which blocks on a DMDelegate until the service reports its end. The limit queries
// store a minimum for the caller only when the service answered 0. A failed resize is folded into
// one engine code, while the limit queries hand the service's code on.
uint32_t BIO_CoreStorage_Resize(const char* lvUuid, const char* pvUuid, uint32_t diskIndex,
                                uint64_t newSize, CSPercentProc percent, CSMessageProc message,
                                void* context) {
  _BIOTrace("BIO_CoreStorage_Resize:entry arg0=\"%s\" arg1=\"%s\" arg2=%d arg3=0x%llX.\n",
            lvUuid ? lvUuid : "---", pvUuid ? pvUuid : "---", static_cast<int>(diskIndex),
            static_cast<unsigned long long>(newSize));
  BioTraceLevel level;
  uint32_t result = JRV_OK;
  // A slot below the count may still be null, hence the second test. With a count of 3, index 3 is
  // refused before DPrs[3] is read.
  if (diskIndex >= DPrs_Count || !DPrs[diskIndex]) {
    _BIOTrace("DriveN (%u) is too big. Total disks number is %u.\n", diskIndex, DPrs_Count);
    result = JRV_E_BAD_PARAMETER;
  } else {
    // The next raw transfer opens the disk again, as it is then.
    compat::disks::CloseDisk(DPrs[diskIndex]->descriptor);
    DPrs[diskIndex]->descriptor = -1;
    if (CSResizeStack(lvUuid, newSize, pvUuid, percent, message, context) != 0)
      result = JRV_E_NO_FREE_SPACE;
  }
  _BIOTrace("BIO_CoreStorage_Resize:return arg0=0x%08x\n", result);
  return result;
}

uint32_t BIO_CoreStorage_QueryShrink(const char* lvUuid, uint64_t* minSize) {
  if (bIsSystemFreezed) return JRV_E_INTERNAL;
  return static_cast<uint32_t>(CSGetMinResizeLimit(lvUuid, minSize));
}

int CSResizeStack(const char* lvUuid, uint64_t size, const char* pvUuid, CSPercentProc percent,
                  CSMessageProc message, void* context) {
  if (!lvUuid) return dm::kDMUnavailable;
  if (!dm::CoreStoragePresent()) return dm::kDMUnavailable;
  // The service gets the address of this local object, so the function must not return from a
  // started resize before run() has seen its end.
  DMDelegate delegate(percent, message, context);
  const int started =
      dm::ResizeLogicalAndPhysicalStack(lvUuid, size, pvUuid ? pvUuid : "", &delegate);
  // run() has no time limit and loops until dmAsyncFinishedForDisk sets _done, so it is entered
  // only after a start that returned 0.
  return started != 0 ? started : delegate.run();
}

int CSGetMinResizeLimit(const char* lvUuid, uint64_t* minSize) {
  if (!lvUuid || !dm::CoreStoragePresent()) return dm::kDMUnavailable;
  uint64_t measured = 0;
  const int rc = dm::ResizeLimitsForCoreStorageLogicalVolume(lvUuid, &measured);
  if (rc == 0 && minSize) *minSize = measured;
  return rc;
}

int GetMinResizeLimit(const char* device, uint64_t* minSize) {
  if (!device) return dm::kDMUnavailable;
  uint64_t measured = 0;
  const int rc = dm::ResizeLimits(device, &measured);
  if (rc == 0 && minSize) *minSize = measured;
  return rc;
}
