// SPDX-License-Identifier: GPL-2.0-or-later
// The free bytes of the file system that holds a host folder (541), as a
// host asks before it writes a file there. It installs itself in the
// dispatcher when this code is loaded.
#include <cstring>

#include "engine/api/actblocks_services.h"
#include "engine/platform/disks/freespace.h"
#include "engine/stub1/actions/actdispatch.h"
#include "mirel/errorcodes.h"

namespace {

// The path is read only inside its field; one without its end there is
// refused rather than cut into another folder's name.
JRV_STATUS DeviceFreeSpace541(CActionContext*, void* block, uint32_t length, _STUBACTION*) {
  if (!block || length < sizeof(_DEVICE_FREE_SPACE)) return JRV_E_BAD_PARAMETER;
  auto& query = *static_cast<_DEVICE_FREE_SPACE*>(block);
  if (!std::memchr(query.path, '\0', kFreeSpacePathBytes)) return JRV_E_BAD_PARAMETER;
  query.freeBytes = GetFreeSpc(query.path);
  return JRV_OK;
}

constexpr actdispatch::HandlerRow kFreeSpaceHandler[] = {
    {ActCode::getDeviceFreeSpace, &DeviceFreeSpace541},
};

}  // namespace

// This file's rows of the handler table (manager/handlertable.cpp).
extern const actdispatch::HandlerRows vx_stub1_freespace_handler;
constinit const actdispatch::HandlerRows vx_stub1_freespace_handler{kFreeSpaceHandler};
