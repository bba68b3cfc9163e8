// SPDX-License-Identifier: GPL-2.0-or-later
// Lost partitions: the search of a free block for the file systems of
// deleted partitions (180, a query the caller repeats behind each find)
// and the undelete of one that a search found (178). Each calls the free
// block's own operation; the undelete also marks its disk for the boot.ini
// correction after the operation. The Windows boot entries of a restored
// partition are the disk's undelete's own business. They install
// themselves in the dispatcher when this code is loaded.
#include "engine/api/actblocks_part.h"
#include "engine/base/handles.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/actions/actioncontext.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/records/storedaction.h"

namespace {

// Only a live handle names the block to search: the search block carries
// no identifier.
JRV_STATUS FindDeleted180(CActionContext* man, void* block, uint32_t length, _STUBACTION*) {
  if (JRV_STATUS rc = actdispatch::BlockRefusal(block, length, sizeof(_PART_FIND_DELETED));
      rc != JRV_OK)
    return rc;
  auto& q = *static_cast<_PART_FIND_DELETED*>(block);
  CPartition* freeBlock = man->OwnPartition(q.handle);
  if (!freeBlock) return JRV_E_INCOMPATIBLE_DATA;
  return freeBlock->FindDeletedPart(&q);
}

// The free block is named by the handle at the end of the block, its
// identifier in front of it; the handle field answers with the restored
// partition, also when the undelete failed (0 when nothing starts there).
JRV_STATUS Undelete178(CActionContext* man, void* block, uint32_t length, _STUBACTION* stored) {
  if (JRV_STATUS rc = actdispatch::BlockRefusal(block, length, sizeof(_PART_UNDEL)); rc != JRV_OK)
    return rc;
  PrepareStubActForCommit(stored);
  auto& u = *static_cast<_PART_UNDEL*>(block);
  CPartition* freeBlock = man->OwnPartition(u.handle);
  if (!freeBlock) {
    const ObjID_tag id = u.freeBlockId;
    CBaseObj* o = man->GetObjByID(&id, 0, nullptr);
    if (!o) return man->GetLastError() != JRV_OK ? man->GetLastError() : JRV_E_BAD_OBJECT_TYPE;
    if (!CBaseObj::Valid(o) || !o->IsPartObj()) return JRV_E_BAD_OBJECT_TYPE;
    freeBlock = static_cast<CPartition*>(o);
  }
  CDisk* disk = freeBlock->GetDisk();
  if (!disk) return JRV_E_DISK_NOT_VALID;
  // The free block is gone once the undelete worked: only its disk is
  // asked afterwards.
  const JRV_STATUS rc = freeBlock->Undelete(&u);
  CPartition* restored = disk->GetPartByStart(u.firstSector);
  u.handle = restored ? HandleOf(restored) : 0;
  if (rc == JRV_OK) disk->BootIni_SetCorrect(1);
  return rc;
}

constexpr actdispatch::HandlerRow kUndeleteHandlers[] = {
    {ActCode::findDeletedPartition, &FindDeleted180},
    {ActCode::undeletePartition, &Undelete178},
};

}  // namespace

// This file's rows of the handler table (manager/handlertable.cpp).
extern const actdispatch::HandlerRows vx_stub1_undelete_handlers;
constinit const actdispatch::HandlerRows vx_stub1_undelete_handlers{kUndeleteHandlers};
