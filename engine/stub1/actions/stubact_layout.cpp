// SPDX-License-Identifier: GPL-2.0-or-later
// A disk's layout as a whole: its partitioning style and kind, read (24)
// and changed while the disk is empty (25), and the check of a hybrid
// disk's two tables against each other with their repair on request (36).
// The disk object does the work; with repair off the check never changes
// the disk, and its verdict shows only when the step is applied. They
// install themselves in the dispatcher when this code is loaded.
#include "engine/api/actblocks_disk.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/actions/actioncontext.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/blockfield.h"

namespace {

using blockfield::Get;
using blockfield::Put;

constexpr uint32_t kGptAt = offsetof(_DISK_LAYOUT, gpt), kKindAt = offsetof(_DISK_LAYOUT, kind);
constexpr uint32_t kRepairAt = offsetof(_DISK_LAYOUT_CHECK, repair);
constexpr uint8_t kKindBasic = 0, kKindDynamic = 1, kKindLvm = 2;

JRV_STATUS DiskLayoutReadOrSet(CActionContext* man, bool set, void* block, uint32_t length,
                               _STUBACTION* stored) {
  // The handles go to identifiers for the read too, as for the change.
  JRV_STATUS rc = JRV_OK;
  CDisk* disk = man->ChangedDiskIn(block, length, sizeof(_DISK_LAYOUT), stored, &rc);
  if (!disk) return rc;
  if (set) {
    const _DISK_LAYOUT layout = Get<_DISK_LAYOUT>(block, 0);
    return disk->ModifyLayout(&layout);
  }
  Put<uint8_t>(block, kGptAt, disk->IsGPT() && !disk->IsRetained() ? 1 : 0);
  Put<uint8_t>(block, kKindAt,
               disk->IsLvm()       ? kKindLvm
               : disk->IsDynamic() ? kKindDynamic
                                   : kKindBasic);
  return JRV_OK;
}

JRV_STATUS DiskLayout24(CActionContext* man, void* block, uint32_t length, _STUBACTION* stored) {
  return DiskLayoutReadOrSet(man, false, block, length, stored);
}

JRV_STATUS SetDiskLayout25(CActionContext* man, void* block, uint32_t length, _STUBACTION* stored) {
  return DiskLayoutReadOrSet(man, true, block, length, stored);
}

JRV_STATUS CheckLayout36(CActionContext* man, void* block, uint32_t length, _STUBACTION* stored) {
  if (!block) return JRV_E_BAD_PARAMETER;
  if (length < sizeof(_DISK_LAYOUT_CHECK)) return JRV_E_PARAM_TOO_SMALL;
  JRV_STATUS rc = JRV_OK;
  CDisk* disk = man->ChangedDiskIn(block, length, sizeof(_DISK_LAYOUT_CHECK), stored, &rc);
  if (!disk) return JRV_E_DISK_NOT_VALID;
  return disk->CheckLayout(static_cast<int>(Get<uint32_t>(block, kRepairAt)));
}

constexpr actdispatch::HandlerRow kLayoutHandlers[] = {
    {ActCode::getDiskLayout, &DiskLayout24},
    {ActCode::setDiskLayout, &SetDiskLayout25},
    {ActCode::checkDiskLayout, &CheckLayout36},
};

}  // namespace

// This file's rows of the handler table (manager/handlertable.cpp).
extern const actdispatch::HandlerRows vx_stub1_layout_handlers;
constinit const actdispatch::HandlerRows vx_stub1_layout_handlers{kLayoutHandlers};
