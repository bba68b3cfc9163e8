// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/vdarcsupp/vdarcsupp_openarc.h"

namespace VD_ArcSupp {

// Looks the identifier up in the open-archive list. `rc` starts as JRV_E_BAD_PARAMETER so that id
// 0, which skips the look-up, still reports a failure.
VD_Arc::VDArcListItem* VD_ArcSupp_GetOpenVDArc(CStubMan* man, uint64_t id, VDArcReread reread,
                                               JRV_STATUS* error) {
  JRV_STATUS rc = JRV_E_BAD_PARAMETER;
  VD_Arc::VDArcListItem* item = nullptr;
  if (id != 0) {
    const IMAGE_GUID image = id;
    VD_Arc::VDArcOpenFlags flags;
    flags.reread = reread == VDArcReread::Yes;
    flags.password = true;
    item = VD_Arc::VD_Arc_VDArcList_GetItem(man, &image, nullptr, &rc, flags);
  }
  if (item && !item->arc) item = nullptr;
  // A listed item without an archive behind it counts as not found, even if the look-up succeeded.
  if (!item && rc == JRV_OK) rc = JRV_E_BAD_PARAMETER;
  if (error) *error = item ? JRV_OK : rc;
  return item;
}

}  // namespace VD_ArcSupp
