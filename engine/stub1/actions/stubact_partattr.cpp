// SPDX-License-Identifier: GPL-2.0-or-later
// Small handlers that change one attribute of a partition or one boot
// record: the partition's type (183), the disk's primary slots (290, 291),
// the boot code of sector 0 (11, 19) and the boot record fix (523). Each resolves its object and
// calls one operation of the model. They install themselves in the
// dispatcher when this code is loaded.
#include <cstring>

#include "engine/api/actblocks_part.h"
#include "engine/api/diskinfo.h"
#include "engine/api/primaryslots.h"
#include "engine/base/handles.h"
#include "engine/base/stubmanbase.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/actions/actioncontext.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/blockfield.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/table/tablecommit.h"
#include "engine/stub1/records/storedaction.h"

namespace {

using blockfield::Get;
using blockfield::Put;

constexpr uint32_t kPartAttrHandleAt = offsetof(_PARTITION_INFO, partHandle);
constexpr uint32_t kMbrTypeAt = offsetof(_PARTITION_INFO, PartMbrType);
constexpr uint32_t kGptTypeAt = offsetof(_PARTITION_INFO, PartGptType);
constexpr uint32_t kDiskInfoHandleAt = offsetof(_DISK_INFO, handle);
constexpr uint32_t kSlotsDiskAt = offsetof(_PRIMARY_SLOTS, diskHandle);
constexpr uint32_t kSlotsDiskIdAt = offsetof(_PRIMARY_SLOTS, diskId);

uint32_t SlotHandleAt(int slot) {
  return static_cast<uint32_t>(offsetof(_PRIMARY_SLOTS, partHandle) + 8 * slot);
}
uint32_t SlotIdAt(int slot) {
  return static_cast<uint32_t>(offsetof(_PRIMARY_SLOTS, partId) + sizeof(ObjID_tag) * slot);
}

// The handle of the object an identifier in the block names, when it is
// of that kind; 0 otherwise. The identifier is first refreshed from a
// nonzero handle, so that live handles and a replayed copy (handles 0)
// work alike.
uint64_t Reresolve(CActionContext* man, void* block, uint32_t handleAt, uint32_t idAt, bool disk) {
  if (const uint64_t handle = Get<uint64_t>(block, handleAt); handle != 0) {
    ObjID_tag id{};
    if (CStubManBase::GetObjID(handle, &id) == JRV_OK) Put<ObjID_tag>(block, idAt, id);
  }
  const ObjID_tag id = Get<ObjID_tag>(block, idAt);
  CBaseObj* o = man->GetObjByID(&id, 0, nullptr);
  const bool fits = CBaseObj::Valid(o) && (disk ? o->IsDiskObj() : o->IsPartObj());
  const uint64_t found = fits ? HandleOf(o) : 0;
  Put<uint64_t>(block, handleAt, found);
  return found;
}

JRV_STATUS PartType183(CActionContext* man, void* block, uint32_t length, _STUBACTION* stored) {
  JRV_STATUS rc = JRV_OK;
  CPartition* part = man->ChangedPartitionIn(block, length, sizeof(_PARTITION_INFO),
                                             kPartAttrHandleAt, stored, &rc);
  if (!part) return rc;
  CDisk* disk = part->GetDisk();
  if (!disk) return JRV_OK;
  // An MBR type byte goes where an MBR entry exists; without one the GPT
  // type applies, on a GPT disk only.
  if (const uint8_t type = Get<uint8_t>(block, kMbrTypeAt); type != 0) {
    const bool mbrEntry =
        (disk->IsMBR() && !disk->IsDynamic()) || (disk->IsGPT() && disk->IsRetained());
    return mbrEntry ? part->SetPartType(type) : JRV_OK;
  }
  if (!disk->IsGPT() || disk->IsDynamic()) return JRV_OK;
  const _GUID guid = Get<_GUID>(block, kGptTypeAt);
  if ((rc = part->SetVolumeTypeGUID(&guid)) != JRV_OK) return rc;
  return CTableCommit(*disk).Commit();
}

JRV_STATUS PrimarySlots290(CActionContext* man, void* block, uint32_t length, _STUBACTION*) {
  if (!block) return JRV_E_BAD_PARAMETER;
  if (length < sizeof(_PRIMARY_SLOTS)) return JRV_E_PARAM_TOO_SMALL;
  // No look-up by identifier here: the handle must name a live disk.
  CDisk* disk = man->OwnDisk(Get<uint64_t>(block, kSlotsDiskAt));
  if (!disk) return JRV_E_DISK_NOT_VALID;
  _PRIMARY_SLOTS slots = Get<_PRIMARY_SLOTS>(block, 0);
  const JRV_STATUS rc = disk->GetPrimarySlots(&slots);
  if (rc == JRV_OK) Put<_PRIMARY_SLOTS>(block, 0, slots);
  return rc;
}

JRV_STATUS SetPrimarySlots291(CActionContext* man, void* block, uint32_t length,
                              _STUBACTION* stored) {
  if (!block) return JRV_E_BAD_PARAMETER;
  if (length < sizeof(_PRIMARY_SLOTS)) return JRV_E_PARAM_TOO_SMALL;
  PrepareStubActForCommit(stored);
  for (int slot = 0; slot < 4; ++slot)
    Reresolve(man, block, SlotHandleAt(slot), SlotIdAt(slot), false);
  CDisk* disk = man->OwnDisk(Reresolve(man, block, kSlotsDiskAt, kSlotsDiskIdAt, true));
  if (!disk) return JRV_E_NO_SUCH_DISK;
  _PRIMARY_SLOTS slots = Get<_PRIMARY_SLOTS>(block, 0);
  return disk->SetPrimarySlots(&slots);
}

JRV_STATUS CorrectBoot523(CActionContext* man, void* block, uint32_t length, _STUBACTION* stored) {
  JRV_STATUS rc = JRV_OK;
  CPartition* part = man->ChangedPartitionIn(block, length, sizeof(_PARTITION_INFO),
                                             kPartAttrHandleAt, stored, &rc);
  if (!part) return rc;
  // The boot sector is fitted on the real disks only.
  return CBaseObj::IsWriteEnable() ? part->CorrectBootRecord() : JRV_OK;
}

// The disk of a disk-information block: the plain form, so a nonzero
// handle is taken as it is and only a zero one falls back to the
// identifier (a replayed copy).
CDisk* MbrDiskIn(CActionContext* man, void* block, uint32_t length, _STUBACTION* stored,
                 JRV_STATUS* error) {
  if (!block) {
    *error = JRV_E_BAD_PARAMETER;
    return nullptr;
  }
  if (length < sizeof(_DISK_INFO)) {
    *error = JRV_E_PARAM_TOO_SMALL;
    return nullptr;
  }
  PrepareStubActForCommit(stored);
  return man->DiskIn(block, kDiskInfoHandleAt, false, error);
}

JRV_STATUS UpdateMbr11(CActionContext* man, void* block, uint32_t length, _STUBACTION* stored) {
  JRV_STATUS rc = JRV_OK;
  CDisk* disk = MbrDiskIn(man, block, length, stored, &rc);
  return disk ? disk->UpdateMBR(0) : rc;
}

JRV_STATUS PreserveMbr19(CActionContext* man, void* block, uint32_t length, _STUBACTION* stored) {
  JRV_STATUS rc = JRV_OK;
  CDisk* disk = MbrDiskIn(man, block, length, stored, &rc);
  // The disk copies sector 0 only on the real disks: a step just records.
  return disk ? disk->PreserveMBR() : rc;
}

constexpr actdispatch::HandlerRow kPartAttrHandlers[] = {
    {ActCode::setPartitionType, &PartType183},
    {ActCode::getPrimarySlots, &PrimarySlots290},
    {ActCode::setPrimarySlots, &SetPrimarySlots291},
    {ActCode::correctBootRecord, &CorrectBoot523},
    {ActCode::updateMBR, &UpdateMbr11},
    {ActCode::preserveMBR, &PreserveMbr19},
};

}  // namespace

// This file's rows of the handler table (manager/handlertable.cpp).
extern const actdispatch::HandlerRows vx_stub1_partattr_handlers;
constinit const actdispatch::HandlerRows vx_stub1_partattr_handlers{kPartAttrHandlers};
