// SPDX-License-Identifier: GPL-2.0-or-later
// Conversions that change what kind of thing a partition or a disk is:
// the conversions a partition allows with the default cluster size for a
// target type (522), the conversion itself (521, the same block), and a
// dynamic disk turned into a basic MBR disk (303). They install
// themselves in the dispatcher when this code is loaded.
#include <cstring>

#include "engine/api/actblocks_disk.h"
#include "engine/api/actblocks_part.h"
#include "engine/base/handles.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/actions/actioncontext.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/records/storedaction.h"

namespace {

// The block holds an empty mask list at least.
constexpr uint32_t kConvertBlockMin = sizeof(_CONVERT_PARTITION_INFO) + 1;

JRV_STATUS ConvertDefaults522(CActionContext* man, void* block, uint32_t length, _STUBACTION*) {
  if (JRV_STATUS rc = actdispatch::BlockRefusal(block, length, kConvertBlockMin); rc != JRV_OK)
    return rc;
  JRV_STATUS rc = JRV_OK;
  CPartition* part = man->PartitionIn(block, offsetof(_CONVERT_PARTITION_INFO, handle), true, &rc);
  if (!part) return rc;
  auto& b = *static_cast<_CONVERT_PARTITION_INFO*>(block);
  _PARTITION_INFO info{};
  info.FSType = b.fsType;
  if ((rc = part->GetConvertInfo(&info)) != JRV_OK) return rc;
  b.clusterSize = uint32_t{info.ClusterSize};
  b.minClusterSize = uint32_t{info.minClusterSize};
  b.maxClusterSize = uint32_t{info.maxClusterSize};
  b.allowedTypes = uint64_t{info.convertTypes};
  return uint64_t{info.convertTypes} == 0 ? JRV_E_UNKNOWN_FS_TYPE : JRV_OK;
}

// The exclude masks run from their offset to the block's end, one
// zero-ended mask after another, an empty one last. True when that list
// ends inside the block: the reader of the masks stops only there.
bool MaskListEndsInside(const char* list, size_t room) {
  size_t at = 0;
  while (at < room) {
    const void* end = std::memchr(list + at, '\0', room - at);
    if (!end) return false;
    const size_t length = static_cast<const char*>(end) - (list + at);
    if (length == 0) return true;
    at += length + 1;
  }
  return false;
}

JRV_STATUS Convert521(CActionContext* man, void* block, uint32_t length, _STUBACTION* stored) {
  if (JRV_STATUS rc = actdispatch::BlockRefusal(block, length, kConvertBlockMin); rc != JRV_OK)
    return rc;
  PrepareStubActForCommit(stored);
  JRV_STATUS rc = JRV_OK;
  CPartition* part = man->PartitionIn(block, offsetof(_CONVERT_PARTITION_INFO, handle), true, &rc);
  if (!part) return rc;
  const auto& b = *static_cast<const _CONVERT_PARTITION_INFO*>(block);
  const char* masks = static_cast<const char*>(block) + sizeof(_CONVERT_PARTITION_INFO);
  const size_t room = length - sizeof(_CONVERT_PARTITION_INFO);
  const bool withMasks = uint32_t{b.excludeMasksLength} != 0 && masks[0] != '\0';
  if (withMasks && !MaskListEndsInside(masks, room)) return JRV_E_BAD_PARAMETER;
  _PARTITION_INFO info{};
  if ((rc = part->GetInfo(&info)) != JRV_OK) return rc;
  info.FSType = b.fsType;
  info.ClusterSize = uint32_t{b.clusterSize};
  return part->ConvertFileSystem(&info, withMasks ? masks : nullptr);
}

JRV_STATUS DynamicToBasic303(CActionContext* man, void* block, uint32_t length,
                             _STUBACTION* stored) {
  if (JRV_STATUS rc = actdispatch::BlockRefusal(block, length, sizeof(_DYNAMIC_TO_BASIC_INFO));
      rc != JRV_OK)
    return rc;
  PrepareStubActForCommit(stored);
  const auto& b = *static_cast<const _DYNAMIC_TO_BASIC_INFO*>(block);
  CDisk* disk = man->OwnDisk(b.handle);
  if (!disk) {
    const ObjID_tag id = b.id;
    CBaseObj* o = man->GetObjByID(&id, 0, nullptr);
    if (!o) return man->GetLastError() != JRV_OK ? man->GetLastError() : JRV_E_BAD_PARAMETER;
    if (!CBaseObj::Valid(o) || !o->IsDiskObj()) return JRV_E_BAD_PARAMETER;
    disk = static_cast<CDisk*>(o);
  }
  return disk->ConvertToBasicMbr(b.primaryCount, 1);
}

constexpr actdispatch::HandlerRow kConvertHandlers[] = {
    {ActCode::getDefaultConvertInfo, &ConvertDefaults522},
    {ActCode::convertPartition, &Convert521},
    {ActCode::dynamic2basic, &DynamicToBasic303},
};

}  // namespace

// This file's rows of the handler table (manager/handlertable.cpp).
extern const actdispatch::HandlerRows vx_stub1_convert_handlers;
constinit const actdispatch::HandlerRows vx_stub1_convert_handlers{kConvertHandlers};
