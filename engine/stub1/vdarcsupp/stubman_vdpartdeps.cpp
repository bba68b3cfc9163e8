// SPDX-License-Identifier: GPL-2.0-or-later
// CStubMan: action 856, the partitions of the same archived disk that a
// Windows partition of an open archive needs to start. The count the
// caller's block is given room for is never trusted: the items are written
// only when all of them fit, after the count, so that a caller can size a
// second call.
#include <cstring>

#include "engine/api/actblocks_vdarcdeps.h"
#include "engine/api/actcodes.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/vdarc/vdarcwalk.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_openarc.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_partdeps.h"

namespace {

JRV_STATUS PartDeps856(CActionContext* context, void* block, uint32_t length, _STUBACTION*) {
  auto* man = dynamic_cast<CStubMan*>(context);
  return man ? man->VD_QueryArcPartDependences(block, length) : JRV_E_BAD_PARAMETER;
}

constexpr actdispatch::HandlerRow kPartDepsHandler[] = {
    {ActCode::queryVirtualDrivesPartitionDependences, &PartDeps856},
};

}  // namespace

JRV_STATUS CStubMan::VD_QueryArcPartDependences(void* block, uint32_t length) {
  if (JRV_STATUS rc =
          actdispatch::BlockRefusal(block, length, kVDArcPartDepsHead + kVDArcPartDepItemSize))
    return rc;
  auto* q = static_cast<_QUERY_VIRTUAL_DRIVES_PART_DEPENDENCES*>(block);
  JRV_STATUS rc = JRV_OK;
  VD_Arc::VDArcListItem* item =
      VD_ArcSupp::VD_ArcSupp_GetOpenVDArc(this, q->arcGuid, VD_ArcSupp::VDArcReread::No, &rc);
  if (!item) return rc;
  const VD_Arc::_VDArcDisk* disk =
      VD_Arc::VD_Arc_GetVDArcDisk(item->arc, q->item.diskIndex, &rc, VD_Arc::VDRecords::Present);
  if (!disk) return rc != JRV_OK ? rc : JRV_E_NO_SUCH_DISK;

  const _VIRTUAL_DRIVES_ARCHIVE_ITEM_SELECTOR selector = q->item;
  VD_ArcSupp::VDPartDepsPtr deps;
  rc = VD_ArcSupp::VD_ArcSupp_GetVDArcPartDepParts(disk, &selector, &deps);
  if (rc != JRV_OK) return rc;
  const uint32_t n = VD_ArcSupp::VD_ArcSupp_CountVDArcPartDeps(deps.get());
  if (n == 0) return JRV_OK;
  q->count = n;
  if (uint64_t{kVDArcPartDepsHead} + uint64_t{kVDArcPartDepItemSize} * n > length)
    return JRV_E_PARAM_TOO_SMALL;
  std::memcpy(q + 1, deps.get(), size_t{kVDArcPartDepItemSize} * n);
  return JRV_OK;
}

// This file's rows of the handler table (manager/handlertable.cpp).
extern const actdispatch::HandlerRows vx_stub1_vdpartdeps_handlers;
constinit const actdispatch::HandlerRows vx_stub1_vdpartdeps_handlers{kPartDepsHandler};
