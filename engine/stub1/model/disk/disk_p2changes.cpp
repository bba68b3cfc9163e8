// SPDX-License-Identifier: GPL-2.0-or-later
// CDisk: the adaptation of the Windows installations on every partition of
// the disk to new hardware. The first failure is kept and the walk goes on
// (each installation is adapted on its own), except after the user broke
// off.
#include "engine/base/progressteletype.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"

namespace {

// "No Microsoft Windows found on destination partition."
constexpr uint32_t kMsgNoWindows = 744;
// The virtual disk images whose MBR boot code a virtual machine needs
// rewritten.
constexpr uint32_t kVhdVendorWithBootCode = 6;

}  // namespace

JRV_STATUS CDisk::MakeP2Changes(int physical, _ADJUST_OS_INFO* options, void* report,
                                const char* text) {
  JRV_STATUS first = JRV_OK;
  int found = 0;
  for (CPartition* p = GetFirstNotFreePartitionEx(); p; p = GetNextNotFreePartitionEx(p)) {
    const JRV_STATUS rc = p->MakeP2Changes(physical, options, report, &found, text);
    if (rc != JRV_OK && first == JRV_OK) first = rc;
    if (rc == JRV_E_BROKEN_BY_USER) break;
  }
  if (first != JRV_OK) return first;
  if (!IsWriteEnable()) return JRV_OK;
  if (!found) {
    CStub1Teletype(0, kMsgNoWindows);
    return JRV_OK;
  }
  if (physical == 0 && IsVHD_Vendor(kVhdVendorWithBootCode)) return UpdateMBR(1);
  return JRV_OK;
}
