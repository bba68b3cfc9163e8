// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/vdarc/vdarcsupp_partselect.h"

namespace VD_ArcSupp {

JRV_STATUS VD_ArcSupp_AddRemovePartSelectInternal(SelectList*, CPartition*,
                                                  const PartSelectChoice&) {
  return JRV_E_NOT_IMPLEMENTED;
}

JRV_STATUS VD_ArcSupp_AddRemovePartSelect(PartSelectCheck, SelectList*, CPartition*,
                                          const PartSelectChoice&, VD_Arc::VDVolumeMembers) {
  return JRV_E_NOT_IMPLEMENTED;
}

JRV_STATUS VD_ArcSupp_CreateArcPartSelectListInternal(const _VIRTUAL_DRIVES_ARCHIVE_ITEM*, uint32_t,
                                                      VD_Arc::VDArc*, SelectList*, PtrsList<CDisk>*,
                                                      VD_Arc::VDVolumeMembers, VD_Arc::VDItemPass) {
  return JRV_E_NOT_IMPLEMENTED;
}

JRV_STATUS VD_ArcSupp_CreateArcPartSelectList(const _VIRTUAL_DRIVES_ARCHIVE_ITEM*, uint32_t,
                                              VD_Arc::VDArc*, SelectList*, PtrsList<CDisk>*,
                                              VD_Arc::VDVolumeMembers) {
  return JRV_E_NOT_IMPLEMENTED;
}

uint32_t VD_ArcSupp_GetPartSelectDisksList(SelectList*, uint32_t* error, CDisk***,
                                           PtrsList<uint32_t>*) {
  if (error) *error = JRV_E_NOT_IMPLEMENTED;
  return 0;
}

}  // namespace VD_ArcSupp
