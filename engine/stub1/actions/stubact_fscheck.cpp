// SPDX-License-Identifier: GPL-2.0-or-later
// The file-system check before a boundary move: the check by the engine's
// check policy (181) and the check with repair on request (327). Both are
// recorded in a step; the partition object does nothing while a step is
// simulated, so the volume is checked (and repaired) only when the step
// is applied, and the caller reads the verdict from the apply. Both
// install themselves in the dispatcher when this code is loaded.
#include "engine/api/actblocks_part.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/actions/actioncontext.h"
#include "engine/stub1/model/part/blockfield.h"
#include "engine/stub1/model/part/part.h"

namespace {

constexpr uint32_t kFsCheckHandleAt = offsetof(_PARTITION_INFO, partHandle);
constexpr uint32_t kFixHandleAt = offsetof(_FIX_FS_PARAMS, handle);
constexpr uint32_t kFixOptionsAt = offsetof(_FIX_FS_PARAMS, options);

JRV_STATUS CheckFs181(CActionContext* man, void* block, uint32_t length, _STUBACTION* stored) {
  JRV_STATUS rc = JRV_OK;
  CPartition* part = man->ChangedPartitionIn(block, length, sizeof(_PARTITION_INFO),
                                             kFsCheckHandleAt, stored, &rc);
  return part ? part->CheckFS() : rc;
}

JRV_STATUS FixFs327(CActionContext* man, void* block, uint32_t length, _STUBACTION* stored) {
  JRV_STATUS rc = JRV_OK;
  CPartition* part =
      man->ChangedPartitionIn(block, length, sizeof(_FIX_FS_PARAMS), kFixHandleAt, stored, &rc);
  if (!part) return rc;
  const uint8_t options = blockfield::Get<uint8_t>(block, kFixOptionsAt);
  return part->FixFS(FixFsOptions{.fixErrors = (options & FIXFS_FIX_ERRORS) != 0,
                                  .checkBads = (options & FIXFS_CHECK_BAD) != 0});
}

constexpr actdispatch::HandlerRow kFsCheckHandlers[] = {
    {ActCode::checkFilesystem, &CheckFs181},
    {ActCode::checkAndRepairFileSystem, &FixFs327},
};

}  // namespace

// This file's rows of the handler table (manager/handlertable.cpp).
extern const actdispatch::HandlerRows vx_stub1_fscheck_handlers;
constinit const actdispatch::HandlerRows vx_stub1_fscheck_handlers{kFsCheckHandlers};
