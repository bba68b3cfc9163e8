// SPDX-License-Identifier: GPL-2.0-or-later
// Queries of the model's objects by handle or identifier: an object's
// handle and identifier (302, 313), a disk's description (17), a
// partition's handle by place or number (129) and its description (174),
// and the computer's record of disks and special partitions (386). None is
// recorded in a step; they install themselves in the dispatcher when this
// code is loaded.
#include <cstring>

#include "engine/api/actblocks_manager.h"
#include "engine/api/actblocks_part.h"
#include "engine/api/actblocks_parthandle.h"
#include "engine/api/actcodes.h"
#include "engine/api/diskinfo.h"
#include "engine/api/objid.h"
#include "engine/base/handles.h"
#include "engine/base/stubmanbase.h"
#include "engine/platform/disks/disktable.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/actions/actioncontext.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/table/extended.h"
#include "engine/stub1/services/enginesettings.h"

namespace {

// The live object of that kind behind a handle, or null.
CDisk* ObjectInfoDiskOf(uint64_t handle) {
  CBaseObj* o = ObjectFromHandle(handle);
  return CBaseObj::Valid(o) && o->IsDiskObj() ? static_cast<CDisk*>(o) : nullptr;
}

CPartition* ObjectInfoPartOf(uint64_t handle) {
  CBaseObj* o = ObjectFromHandle(handle);
  return CBaseObj::Valid(o) && o->IsPartObj() ? static_cast<CPartition*>(o) : nullptr;
}

JRV_STATUS ObjectHandle302(CActionContext* man, void* block, uint32_t length, _STUBACTION*) {
  if (!block || length < sizeof(_OBJECT_ID_QUERY)) return JRV_E_PARAM_TOO_SMALL;
  auto* query = static_cast<_OBJECT_ID_QUERY*>(block);
  ObjID_tag id;
  std::memcpy(&id, &query->id, sizeof id);
  CBaseObj* o = man->GetObjByID(&id, 0, nullptr);
  query->handle = CBaseObj::Valid(o) ? HandleOf(o) : 0;
  return JRV_OK;
}

JRV_STATUS ObjectId313(CActionContext*, void* block, uint32_t length, _STUBACTION*) {
  if (!block || length < sizeof(_OBJECT_ID_QUERY)) return JRV_E_PARAM_TOO_SMALL;
  auto* query = static_cast<_OBJECT_ID_QUERY*>(block);
  CBaseObj* o = ObjectFromHandle(query->handle);
  if (!CBaseObj::Valid(o)) return JRV_OK;
  ObjID_tag id;
  std::memset(&id, 0, sizeof id);
  const JRV_STATUS rc = CStubManBase::GetObjID(o, &id);
  if (rc == JRV_OK) std::memcpy(&query->id, &id, sizeof id);
  return rc;
}

JRV_STATUS PcHandle386(CActionContext* man, void* block, uint32_t length, _STUBACTION*) {
  if (!block) return JRV_E_BAD_PARAMETER;
  if (length < sizeof(PCHandle__)) return JRV_E_NOT_SUPPORTED;
  auto* record = static_cast<PCHandle__*>(block);
  std::memset(record, 0, sizeof *record);
  CComputer* computer = man->GetComputer();
  if (!computer) return JRV_OK;
  uint32_t count = 0;
  for (CDisk* d = computer->GetFirstDisk(); d; d = computer->GetNextDisk(d)) ++count;
  count &= 0xFF;
  const uint32_t limit = EngineSettings::GetLayout()->maximumDrivesToShow;
  if (limit != 0 && limit < count) count = limit;
  if (count > kPcHandleDisks) count = kPcHandleDisks;
  record->diskCount = static_cast<uint8_t>(count);
  uint32_t slot = 0;
  for (CDisk* d = computer->GetFirstDisk(); d && slot < count; d = computer->GetNextDisk(d), ++slot)
    record->disks[slot] = HandleOf(d);
  if (CPartition* sys = man->GetSysPart()) {
    record->sysPart = HandleOf(sys);
    record->sysLetter = static_cast<uint8_t>(sys->GetLetter());
  }
  if (CPartition* bk = man->GetBkPart()) record->bkPart = HandleOf(bk);
  return JRV_OK;
}

JRV_STATUS DiskInfo17(CActionContext* man, void* block, uint32_t length, _STUBACTION*) {
  if (!block || length < sizeof(_DISK_INFO))
    return block ? JRV_E_NOT_SUPPORTED : JRV_E_BAD_PARAMETER;
  auto* info = static_cast<_DISK_INFO*>(block);
  CDisk* disk = ObjectInfoDiskOf(info->handle);
  if (!disk && info->handle == 0) {
    const ObjID_tag id = info->id;
    CBaseObj* o = man->GetObjByID(&id, 0, nullptr);
    if (CBaseObj::Valid(o) && o->IsDiskObj()) disk = static_cast<CDisk*>(o);
  }
  if (!disk) return JRV_E_NO_SUCH_DISK;
  const JRV_STATUS rc = disk->GetInfo(info);
  // The record is filled all the same: it describes the disk as this
  // program saw it, which another program may be changing right now.
  dprms_ params{};
  disk->GetDiskParams(&params);
  if (rc == JRV_OK && DiskIsBusy(params.driveCode)) return JRV_E_DISK_BUSY;
  return rc;
}

JRV_STATUS PartitionHandle129(CActionContext*, void* block, uint32_t length, _STUBACTION*) {
  if (!block) return JRV_E_BAD_PARAMETER;
  if (length < sizeof(_PARTITION_HANDLE_QUERY)) return JRV_E_PARAM_TOO_SMALL;
  auto* q = static_cast<_PARTITION_HANDLE_QUERY*>(block);
  q->partHandle = 0;
  CDisk* disk = ObjectInfoDiskOf(q->diskHandle);
  if (!disk) return JRV_E_NO_SUCH_DISK;
  if (!disk->IsOnline()) return JRV_E_INCOMPATIBLE_DATA;
  const uint32_t flags = q->flags;
  const uint64_t start = q->start, sector = q->sector;
  CPartition* part = nullptr;
  bool numbered = false;
  if (start != 0 || (flags & PHQ_BY_START)) {
    part = disk->GetPartByStart(start);
    numbered = true;
  } else if (sector != 0 || (flags & PHQ_BY_SECTOR)) {
    part = disk->GetPartByAddress(sector);
    if (!part) part = disk->GetPartByAddress(disk->GetNextCylinderStart(sector));
    numbered = true;
  } else if (q->byPrimarySlot != 0) {
    part = disk->GetPrimaryPartByNumber(q->number);
  } else if (CExtendedPartition* ext = disk->GetExtended()) {
    part = ext->GetPartByNumber(q->number);
  } else {
    return JRV_E_INCOMPATIBLE_DATA;
  }
  if (!part) return JRV_E_INCOMPATIBLE_DATA;
  if (numbered) q->number = part->GetPartRelativeNumber();
  q->partHandle = HandleOf(part);
  return JRV_OK;
}

JRV_STATUS PartitionInfo174(CActionContext* man, void* block, uint32_t length, _STUBACTION*) {
  if (!block) return JRV_E_BAD_PARAMETER;
  if (length < sizeof(_PARTITION_INFO)) return JRV_E_NOT_SUPPORTED;
  auto* info = static_cast<_PARTITION_INFO*>(block);
  CPartition* part = ObjectInfoPartOf(info->partHandle);
  if (!part) {
    const ObjID_tag id = info->partId;
    CBaseObj* o = man->GetObjByID(&id, 0, nullptr);
    if (CBaseObj::Valid(o) && o->IsPartObj()) part = static_cast<CPartition*>(o);
  }
  // The disk's handle goes where the caller gave only its identifier.
  if (info->targetHandle == 0) {
    const ObjID_tag id = info->targetId;
    CBaseObj* o = man->GetObjByID(&id, 0, nullptr);
    if (CBaseObj::Valid(o) && o->IsDiskObj()) info->targetHandle = HandleOf(o);
  }
  if (!part) return JRV_E_INCOMPATIBLE_DATA;
  return part->GetInfo(info, InfoOptions{.redistribution = true, .reportBackupKist = true});
}

constexpr actdispatch::HandlerRow kObjectInfoHandlers[] = {
    {ActCode::getObjectHandle, &ObjectHandle302},
    {ActCode::getObjectID, &ObjectId313},
    {ActCode::buildPcHandle, &PcHandle386},
    {ActCode::getDiskInfo, &DiskInfo17},
    {ActCode::getPartitionHandle, &PartitionHandle129},
    {ActCode::getPartitionInfo, &PartitionInfo174},
};

}  // namespace

// This file's rows of the handler table (manager/handlertable.cpp).
extern const actdispatch::HandlerRows vx_stub1_objectinfo_handlers;
constinit const actdispatch::HandlerRows vx_stub1_objectinfo_handlers{kObjectInfoHandlers};
