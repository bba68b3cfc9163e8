// SPDX-License-Identifier: GPL-2.0-or-later
// The import of foreign dynamic-disk groups (35): the block lists the disks
// whose groups the host wants to use. Every listed disk must be a valid
// disk of the model, in simulation too, so that a step never records an
// import that its apply would refuse. On the real disks the groups are
// imported; this platform reads a foreign group like its own, so nothing
// is left to write and the import succeeds once the disks are checked.
#include <cstddef>
#include <cstdint>

#include "engine/api/actblocks_disk.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/actions/actioncontext.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/records/storedaction.h"
#include "mirel/errorcodes.h"
#include "prim/byteorder.h"

namespace {

constexpr uint32_t kLdmFirstDiskAt = sizeof(_LDM_IMPORT_INFO);
constexpr uint32_t kLdmDiskBytes = sizeof(_DISK_REFERENCE);
static_assert(offsetof(_DISK_REFERENCE, id) == 8);

// Every listed disk is looked up: a count the block cannot hold is too
// small a block, and a disk that is missing or not valid ends the look-up.
JRV_STATUS CheckListedLdmDisks(CActionContext* man, const void* block, uint32_t length) {
  const uint32_t count = le::get<uint32_t>(static_cast<const uint8_t*>(block));
  if (count > (length - kLdmFirstDiskAt) / kLdmDiskBytes) return JRV_E_PARAM_TOO_SMALL;
  for (uint32_t i = 0; i < count; ++i) {
    JRV_STATUS rc = JRV_OK;
    CDisk* disk = man->DiskIn(block, kLdmFirstDiskAt + i * kLdmDiskBytes, false, &rc);
    if (!disk || !CBaseObj::Valid(disk)) return JRV_E_DISK_NOT_VALID;
  }
  return JRV_OK;
}

JRV_STATUS ImportLdm35(CActionContext* man, void* block, uint32_t length, _STUBACTION* stored) {
  if (JRV_STATUS rc = actdispatch::BlockRefusal(block, length, kLdmFirstDiskAt + kLdmDiskBytes);
      rc != JRV_OK)
    return rc;
  PrepareStubActForCommit(stored);
  return CheckListedLdmDisks(man, block, length);
}

constexpr actdispatch::HandlerRow kLdmImportHandler[] = {
    {ActCode::importLdmGroups, &ImportLdm35},
};

}  // namespace

// This file's rows of the handler table (manager/handlertable.cpp).
extern const actdispatch::HandlerRows vx_stub1_ldmimport_handler;
constinit const actdispatch::HandlerRows vx_stub1_ldmimport_handler{kLdmImportHandler};
