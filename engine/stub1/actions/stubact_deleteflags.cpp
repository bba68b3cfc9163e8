// SPDX-License-Identifier: GPL-2.0-or-later
// Two recorded table actions on one partition: its delete (145) and its
// hidden, bootable and GPT attribute flags (146). Both take a partition
// description, resolved in the checked form, and install themselves in the
// dispatcher when this code is loaded.
//
// A failing commit after the change itself is not the action's result:
// the change stands in the model, and the disk is committed again by the
// next action or at the end of the apply.
#include <cstddef>

#include "engine/api/actblocks_part.h"
#include "engine/base/globallogs.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/actions/actioncontext.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/table/tablecommit.h"
#include "engine/stub1/records/storedaction.h"
#include "mirel/errorcodes.h"
#include "prim/byteorder.h"

namespace {

constexpr char kSource[] = "stubact_deleteflags";
constexpr uint32_t kInfoHandleAt = offsetof(_PARTITION_INFO, partHandle);
// The manager resolves the handle and, behind it, the identifier.
static_assert(offsetof(_PARTITION_INFO, partId) == kInfoHandleAt + 8);
constexpr uint32_t kStateFlagsAt = offsetof(_PARTITION_INFO, stateFlags);
// The GPT attribute bits travel in the eight bytes after the GPT type.
constexpr uint32_t kGptAttributesAt = offsetof(_PARTITION_INFO, unused5DD);
static_assert(kStateFlagsAt == 1126 && kGptAttributesAt == 1501);

JRV_STATUS DeletePartition145(CActionContext* man, void* block, uint32_t length,
                              _STUBACTION* stored) {
  JRV_STATUS rc = JRV_OK;
  CPartition* part =
      man->ChangedPartitionIn(block, length, sizeof(_PARTITION_INFO), kInfoHandleAt, stored, &rc);
  if (!part) return rc;
  if (!CBaseObj::Valid(part)) return JRV_E_BAD_PARTITION_ID;
  CDisk* disk = part->GetDisk();
  if (!disk) return JRV_E_DISK_NOT_VALID;
  // The user's delete (ask set): the disk notes where the Windows boot
  // entries point and removes them once its commit has written the table
  // without the partition.
  rc = disk->DeletePartition(part, DeleteOptions{.ask = true, .prepare = true});
  if (rc != JRV_OK) {
    JrvError(rc, kSource, __LINE__);
    return rc;
  }
  // part is gone from here on.
  CTableCommit(*disk).Commit();
  disk->BootIni_SetCorrect(1);
  return JRV_OK;
}

// Each step runs only while none before it failed; the first failure is
// the result.
JRV_STATUS ApplyPartitionFlags(CPartition* part, CDisk* disk, uint32_t stateFlags,
                               uint64_t gptAttributes) {
  const bool hidden = (stateFlags & PINFO_HIDDEN) != 0;
  const bool bootable = (stateFlags & PINFO_BOOTABLE) != 0;
  JRV_STATUS rc = JRV_OK;
  if (hidden && !part->IsHidden())
    rc = part->HidePartition();
  else if (!hidden && part->IsHidden())
    rc = part->UnHidePartition();
  if (rc != JRV_OK) return rc;
  if (bootable && !part->IsBootable())
    rc = part->MakeBootable(1);
  else if (!bootable && part->IsBootable())
    rc = part->MakeNotBootable(1);
  if (rc != JRV_OK) return rc;
  if (disk->IsGPT()) rc = part->SetGPTAttributes(gptAttributes);
  return rc;
}

JRV_STATUS SetPartitionFlags146(CActionContext* man, void* block, uint32_t length,
                                _STUBACTION* stored) {
  JRV_STATUS rc = JRV_OK;
  CPartition* part =
      man->ChangedPartitionIn(block, length, sizeof(_PARTITION_INFO), kInfoHandleAt, stored, &rc);
  if (!part) return rc;
  CDisk* disk = part->GetDisk();
  if (!disk) return JRV_E_INCOMPATIBLE_DATA;
  const auto* b = static_cast<const uint8_t*>(block);
  rc = ApplyPartitionFlags(part, disk, le::get<uint32_t>(b + kStateFlagsAt),
                           le::get<uint64_t>(b + kGptAttributesAt));
  if (rc == JRV_OK) CTableCommit(*disk).Commit();
  return rc;
}

constexpr actdispatch::HandlerRow kDeleteAndFlagsHandlers[] = {
    {ActCode::deletePartition, &DeletePartition145},
    {ActCode::setPartitionFlags, &SetPartitionFlags146},
};

}  // namespace

// This file's rows of the handler table (manager/handlertable.cpp).
extern const actdispatch::HandlerRows vx_stub1_delete_flags_handlers;
constinit const actdispatch::HandlerRows vx_stub1_delete_flags_handlers{kDeleteAndFlagsHandlers};
