// SPDX-License-Identifier: GPL-2.0-or-later
// The link to the operation manager's answers (vdarccore_managerlink.h).
#include "engine/stub1/vdarc/vdarccore_managerlink.h"

namespace VD_ArcCore {

// Each call goes through a pointer of g_managerLink; a null man or an unset pointer yields the
// fallback answer instead of a call. The pointers start null, so calls made before the manager
// fills the link are already covered.
ManagerLink g_managerLink;

JRV_STATUS ManagerBuildComputer(CStubMan* man, FDISK::IFDiskItem* item, CBaseObj* parent,
                                FDISK::IFDiskManager* manager) {
  // Only man is checked here; a null item, parent or manager is passed on as it is.
  if (!man || !g_managerLink.buildComputer) return JRV_E_NOT_IMPLEMENTED;
  return g_managerLink.buildComputer(man, item, parent, manager);
}

CPartition* ManagerGetPartByPath(CStubMan* man, char* path, int rewrite) {
  if (!man || !path || !g_managerLink.getPartByPath) return nullptr;
  return g_managerLink.getPartByPath(man, path, rewrite);
}

int ManagerChangeObjIdToOmvl(CStubMan* man, ObjID_tag* id, char* path, int list) {
  if (!man || !path || !g_managerLink.changeObjIdToOmvl) return 0;
  return g_managerLink.changeObjIdToOmvl(man, id, path, list);
}

}  // namespace VD_ArcCore
