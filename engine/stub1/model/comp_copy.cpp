// SPDX-License-Identifier: GPL-2.0-or-later
// The computer's entries to the disk copy operations (copylink.h) and the
// import of dynamic-disk groups.
#include <cstring>

#include "engine/api/actblocks_copy.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/copylink.h"
#include "prim/byteorder.h"
#include "prim/ptrslist.h"

JRV_STATUS CComputer::CopyDiskEx(ACT_COPY_DISK_IOSTRUCT* request, bool /*restore*/) {
  if (!request) return JRV_E_BAD_PARAMETER;
  const uint32_t length = le::get<uint32_t>(reinterpret_cast<const uint8_t*>(request));
  // A block shorter than its fixed part and its own entries is no request.
  const uint64_t needed = sizeof(ACT_COPY_DISK_IOSTRUCT) +
                          uint64_t{request->partitionsNumber} * sizeof(COPY_PARTITION_INFO);
  if (length < needed) return JRV_E_PARAM_TOO_SMALL;
  if (!g_copyLink.copyDiskEx) return JRV_E_NOT_SUPPORTED;
  return g_copyLink.copyDiskEx(this, request, length);
}

JRV_STATUS CComputer::CopyDiskExtents(CDisk* source, CDisk* target) {
  if (!source || !target) return JRV_E_BAD_PARAMETER;
  // The sectors move only when the step is applied; the plan's model takes
  // the layout by its own edits.
  if (!CBaseObj::IsWriteEnable()) return JRV_OK;
  if (!g_copyLink.copyDiskExtents) return JRV_E_NOT_SUPPORTED;
  return g_copyLink.copyDiskExtents(source, target);
}

JRV_STATUS CComputer::ImportLdmGroups(PtrsList<CDisk>* disks) {
  if (!disks) return JRV_E_BAD_PARAMETER;
  for (auto it = disks->begin(); it.isValid(); it++) {
    if (!it.get() || !CBaseObj::Valid(it.get())) return JRV_E_DISK_NOT_VALID;
  }
  return JRV_OK;
}
