// SPDX-License-Identifier: GPL-2.0-or-later
// The private computer over chosen disks (vdarccore_computer.h).
#include "engine/stub1/vdarc/vdarccore_computer.h"

#include <new>
#include <vector>

#include "engine/base/errmap.h"
#include "engine/fdisk/fdiskmanager.h"
#include "engine/platform/omvl/hostservices.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/vdarc/vdarccore_managerlink.h"

namespace VD_ArcCore {

namespace {

// The partition-table library numbers its disks by their place in the
// array, so each disk's block goes to the index of its own number and the
// numbers in between stay empty.
bool BlocksByNumber(CDisk** disks, uint32_t count, std::vector<FDISK::CDiskRWBlock*>* blocks) {
  uint32_t highest = 0;
  bool any = false;
  for (uint32_t i = 0; i < count; ++i) {
    if (!disks[i]) continue;
    const uint32_t number = disks[i]->GetDiskNumber();
    if (!any || number > highest) highest = number;
    any = true;
  }
  try {
    blocks->assign(any ? static_cast<size_t>(highest) + 1 : 1, nullptr);
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (uint32_t i = 0; i < count; ++i)
    if (disks[i]) (*blocks)[disks[i]->GetDiskNumber()] = disks[i]->GetDiskRWBlock();
  return true;
}

}  // namespace

JRV_STATUS VD_ArcCore_MapDisksToComp(CStubMan* man, CDisk** disks, uint32_t count,
                                     FDISK::IFDiskManager** manager, CComputer** computer) {
  if (!manager || !computer || (count && !disks)) return JRV_E_BAD_PARAMETER;
  std::vector<FDISK::CDiskRWBlock*> blocks;
  if (!BlocksByNumber(disks, count, &blocks)) return JRV_E_NO_MEMORY;
  const uint32_t made = CreateFDisk(blocks.data(), static_cast<uint32_t>(blocks.size()),
                                    OMVL_GetMemoryManager(), manager);
  const JRV_STATUS rc = MapOMVLError(made);
  if (rc != JRV_OK) return rc;
  if (!*manager) return JRV_E_FDISK_CORRUPTED;

  *computer = new (std::nothrow) CComputer;
  if (!*computer) return JRV_E_NO_MEMORY;
  (*computer)->SetStubMan(man);

  FDISK::IFDiskItem* root = (*manager)->GetRootItem();
  if (!root) return JRV_E_FDISK_CORRUPTED;
  return ManagerBuildComputer(man, root->GetChild(), *computer, nullptr);
}

}  // namespace VD_ArcCore
