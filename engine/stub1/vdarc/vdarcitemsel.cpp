// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/vdarc/vdarcitemsel.h"

namespace VD_Arc {

_VDArcItemSelector* VD_Arc_GetVDArcItemSelector(const _VIRTUAL_DRIVES_ARCHIVE_ITEM_SELECTOR*,
                                                PtrsList<_VDArcItemSelector>*) {
  return nullptr;
}

JRV_STATUS VD_Arc_AddRemoveVDArcPartItemSelectorInternal(
    const _VIRTUAL_DRIVES_ARCHIVE_ITEM_SELECTOR*, PtrsList<_VDArcItemSelector>*,
    const VDArcItemChoice&, _VDArcPart*) {
  return JRV_E_NOT_IMPLEMENTED;
}

JRV_STATUS VD_Arc_AddRemoveVDArcPartItemSelector(VDArc*, _VDArcPart*,
                                                 const _VIRTUAL_DRIVES_ARCHIVE_ITEM_SELECTOR*,
                                                 PtrsList<_VDArcItemSelector>*,
                                                 const VDArcItemChoice&, VDVolumeMembers) {
  return JRV_E_NOT_IMPLEMENTED;
}

JRV_STATUS VD_Arc_CreateVDArcPartItemSelectorListInternal(CStubMan*,
                                                          const _VIRTUAL_DRIVES_ARCHIVE_ITEM*,
                                                          uint32_t, VDArc*,
                                                          PtrsList<_VDArcItemSelector>*,
                                                          VDVolumeMembers, VDItemPass) {
  return JRV_E_NOT_IMPLEMENTED;
}

JRV_STATUS VD_Arc_CreateVDArcPartItemSelectorList(CStubMan*, const _VIRTUAL_DRIVES_ARCHIVE_ITEM*,
                                                  uint32_t, VDArc*, PtrsList<_VDArcItemSelector>*,
                                                  VDVolumeMembers) {
  return JRV_E_NOT_IMPLEMENTED;
}

uint32_t VD_Arc_GetVDArcPartItemsDisksNumber(PtrsList<_VDArcItemSelector>*) { return 0; }

}  // namespace VD_Arc
