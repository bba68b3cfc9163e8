// SPDX-License-Identifier: GPL-2.0-or-later
// What the copy descriptors and the builders of a new archive's records ask
// of the operation manager: building a computer from a partition-table
// item tree, and turning host paths into paths inside the model's volumes.
// The manager lies above this code, so it fills this link in when it is
// loaded (engine/stub1/manager/stubman_vdarccore.cpp); while it is not,
// the calls answer as if the manager knew nothing.
#pragma once
#include <cstdint>

#include "mirel/errorcodes.h"

class CBaseObj;
class CPartition;
class CStubMan;
struct ObjID_tag;
namespace FDISK {
class IFDiskItem;
class IFDiskManager;
}  // namespace FDISK

namespace VD_ArcCore {

struct ManagerLink {
  JRV_STATUS(*buildComputer)
  (CStubMan* man, FDISK::IFDiskItem* item, CBaseObj* parent,
   FDISK::IFDiskManager* manager) = nullptr;
  CPartition* (*getPartByPath)(CStubMan* man, char* path, int rewrite) = nullptr;
  int (*changeObjIdToOmvl)(CStubMan* man, ObjID_tag* id, char* path, int list) = nullptr;
};

extern ManagerLink g_managerLink;

// JRV_E_NOT_IMPLEMENTED without a manager's answer.
JRV_STATUS ManagerBuildComputer(CStubMan* man, FDISK::IFDiskItem* item, CBaseObj* parent,
                                FDISK::IFDiskManager* manager);
// Null without a manager's answer (a path on the host).
CPartition* ManagerGetPartByPath(CStubMan* man, char* path, int rewrite);
// 0 (nothing rewritten) without a manager's answer.
int ManagerChangeObjIdToOmvl(CStubMan* man, ObjID_tag* id, char* path, int list);

}  // namespace VD_ArcCore
