// SPDX-License-Identifier: GPL-2.0-or-later
// The handlers of the single virtual-drive actions: creating or opening a
// drive, its capacity, copy, conversion, merge and deletion. Each checks
// its block's length itself, since the answers for a wrong length are the
// actions' own, and the counts inside a block against that length.
#include <cstddef>

#include "engine/api/actblocks_vdrive.h"
#include "engine/api/actcodes.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/manager/stubman.h"

namespace {

// At least the fixed part (one handle), and room for every handle the block counts.
JRV_STATUS Capacity360(CActionContext*, void* block, uint32_t length, _STUBACTION*) {
  if (!block || length < sizeof(_VIRTUAL_DRIVE_CAPACITY)) return JRV_E_BAD_PARAMETER;
  auto* info = static_cast<_VIRTUAL_DRIVE_CAPACITY*>(block);
  const uint64_t need = kVirtualDriveCapacityHead + uint64_t{8} * info->count;
  if (need > length) return JRV_E_PARAM_TOO_SMALL;
  return CStubMan::GetVHDCapacity(info);
}

bool InstallVirtualDriveHandlers() {
  actdispatch::InstallHandler(ActCode::getVirtualDriveCapacity, &Capacity360);
  return true;
}

}  // namespace

extern const bool vx_stub1_vdcreate_handlers;
const bool vx_stub1_vdcreate_handlers = InstallVirtualDriveHandlers();
