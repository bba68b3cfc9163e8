// SPDX-License-Identifier: GPL-2.0-or-later
// NTFS maintenance of one partition: compacting the master file table
// (537), recorded in a step and carried out only when the step is applied,
// and the map of the volume's cluster usage that the host draws (538),
// answered at once. Both install themselves in the dispatcher when this
// code is loaded.
#include "engine/api/actblocks_part.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/actions/actioncontext.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/records/storedaction.h"

namespace {

// The compaction block names its partition the other way round: the
// identifier first, the handle behind it. A handle that names no live
// partition of this model is looked up by the identifier.
CPartition* CompactionTarget(CActionContext* man, const _COMPACT_MFT_PARAMS& b, JRV_STATUS* error) {
  if (uint64_t{b.handle} != 0)
    if (CPartition* part = man->OwnPartition(b.handle)) return part;
  const ObjID_tag id = b.id;
  CBaseObj* o = man->GetObjByID(&id, 0, nullptr);
  if (!o) {
    *error = man->GetLastError() != JRV_OK ? man->GetLastError() : JRV_E_BAD_OBJECT_TYPE;
    return nullptr;
  }
  if (!CBaseObj::Valid(o) || !o->IsPartObj()) {
    *error = JRV_E_BAD_OBJECT_TYPE;
    return nullptr;
  }
  return static_cast<CPartition*>(o);
}

JRV_STATUS CompactMft537(CActionContext* man, void* block, uint32_t length, _STUBACTION* stored) {
  if (JRV_STATUS rc = actdispatch::BlockRefusal(block, length, sizeof(_COMPACT_MFT_PARAMS));
      rc != JRV_OK)
    return rc;
  PrepareStubActForCommit(stored);
  auto& b = *static_cast<_COMPACT_MFT_PARAMS*>(block);
  JRV_STATUS rc = JRV_OK;
  CPartition* part = CompactionTarget(man, b, &rc);
  return part ? part->CompactMFT(&b) : rc;
}

// The map is written into the caller's block up to the size the block
// states; a stated size beyond the block itself is refused, so the map
// never runs past what the caller gave.
JRV_STATUS ClustersMap538(CActionContext* man, void* block, uint32_t length, _STUBACTION*) {
  if (JRV_STATUS rc = actdispatch::BlockRefusal(block, length, sizeof(_GET_CLUSTERS_MAP));
      rc != JRV_OK)
    return rc;
  auto& b = *static_cast<_GET_CLUSTERS_MAP*>(block);
  CPartition* part = man->OwnPartition(b.handle);
  if (!part) return JRV_E_INCOMPATIBLE_DATA;
  if (uint64_t{b.bufferSize} > length) return JRV_E_PARAM_TOO_SMALL;
  return part->GetClustersMap(&b);
}

constexpr actdispatch::HandlerRow kVolumeMaintenanceHandlers[] = {
    {ActCode::compactMFT, &CompactMft537},
    {ActCode::getVolumeClustersMap, &ClustersMap538},
};

}  // namespace

// This file's rows of the handler table (manager/handlertable.cpp).
extern const actdispatch::HandlerRows vx_stub1_volmaint_handlers;
constinit const actdispatch::HandlerRows vx_stub1_volmaint_handlers{kVolumeMaintenanceHandlers};
