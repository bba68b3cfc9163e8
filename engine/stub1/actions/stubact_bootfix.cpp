// SPDX-License-Identifier: GPL-2.0-or-later
// The corrections a host asks for after partitions were copied, moved or
// migrated, so that the Windows on them still starts: the EFI boot files
// of a disk that changed style (27), the firmware boot entries (29, 33),
// the boot.ini files (539) and the boot configuration stores (540); and
// the request to unlock a BitLocker volume (192).
//
// A correction rewrites files on the real volumes: queued in a step it
// only checks its objects and returns 0, and does its work when the step
// is applied. The unlock is the partition's own to refuse.
#include <cstddef>
#include <cstdint>
#include <new>

#include "engine/api/actblocks_copy.h"
#include "engine/api/actblocks_part.h"
#include "engine/api/diskinfo.h"
#include "engine/base/baseobj.h"
#include "engine/boot/bootiniman.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/actions/actioncontext.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/blockfield.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/records/storedaction.h"
#include "engine/stub1/winrecords/ntsearch.h"
#include "mirel/errorcodes.h"

namespace {

constexpr uint32_t kDiskAt = offsetof(_DISK_INFO, handle);
static_assert(offsetof(_DISK_INFO, id) == kDiskAt + 8);
constexpr uint32_t kSourceAt = offsetof(_MIGRATE_DISK_INFO, sourceHandle);
constexpr uint32_t kTargetAt = offsetof(_MIGRATE_DISK_INFO, targetHandle);
static_assert(offsetof(_MIGRATE_DISK_INFO, sourceId) == kSourceAt + 8);
static_assert(offsetof(_MIGRATE_DISK_INFO, targetId) == kTargetAt + 8);

// The corrections write only on the real disks.
bool OnRealDisks() { return CBaseObj::IsWriteEnable() != 0; }

// The block refused, else the stored copy's handles turned into
// identifiers: every handler here is recorded into a step.
JRV_STATUS Admit(void* block, uint32_t length, uint32_t minLength, _STUBACTION* stored) {
  const JRV_STATUS rc = actdispatch::BlockRefusal(block, length, minLength);
  if (rc == JRV_OK) PrepareStubActForCommit(stored);
  return rc;
}

// A disk that may be left out (then the correction covers every disk):
// only a handle of 0 whose identifier names nothing leaves it out. A
// nonzero handle that names no disk of this model, or an identifier that
// names something other than a valid disk, is refused rather than read
// as "all disks".
JRV_STATUS OptionalDisk(CActionContext* man, const void* block, CDisk** disk) {
  *disk = nullptr;
  const uint64_t handle = blockfield::Get<uint64_t>(block, kDiskAt);
  if (handle != 0) {
    *disk = man->OwnDisk(handle);
    return *disk ? JRV_OK : JRV_E_DISK_NOT_VALID;
  }
  const ObjID_tag id = blockfield::Get<ObjID_tag>(block, kDiskAt + 8);
  CBaseObj* o = man->GetObjByID(&id, 0, nullptr);
  if (!o) return JRV_OK;
  if (!o->IsDiskObj() || !CDisk::Valid(static_cast<CDisk*>(o))) return JRV_E_DISK_NOT_VALID;
  *disk = static_cast<CDisk*>(o);
  return JRV_OK;
}

// 27: a disk that is not GPT, or keeps a hybrid MBR, starts through the
// BIOS boot manager; a pure GPT disk through the firmware.
JRV_STATUS CorrectDiskGptEfiBootMigrate(CActionContext* man, void* block, uint32_t length,
                                        _STUBACTION* stored) {
  if (JRV_STATUS rc = Admit(block, length, sizeof(_DISK_INFO), stored); rc != JRV_OK) return rc;
  JRV_STATUS rc = JRV_OK;
  CDisk* disk = man->DiskIn(block, kDiskAt, true, &rc);
  if (!disk) return rc;
  if (!OnRealDisks()) return JRV_OK;
  if (!disk->IsGPT() || disk->IsRetained())
    Bcd_Correct_DiskGptEfiBootMigrateToMbr(disk);
  else
    Bcd_Correct_DiskGptEfiBootMigrateToGpt(disk);
  // What the fix could not do it tells the host itself; the action stands.
  return JRV_OK;
}

// 29: the firmware's boot entries, of one disk or of all.
JRV_STATUS CorrectDiskGptEfiNvramBootSet(CActionContext* man, void* block, uint32_t length,
                                         _STUBACTION* stored) {
  if (JRV_STATUS rc = Admit(block, length, sizeof(_DISK_INFO), stored); rc != JRV_OK) return rc;
  CDisk* disk = nullptr;
  if (JRV_STATUS rc = OptionalDisk(man, block, &disk); rc != JRV_OK) return rc;
  if (!OnRealDisks()) return JRV_OK;
  return Bcd_Correct_ObjGptEfiNvramBootSet(man->GetComputer(), disk, NvramBootSet::Always);
}

// 33: the firmware boot entry of a copied disk.
JRV_STATUS CorrectDiskGptEfiNvramBootAdd(CActionContext* man, void* block, uint32_t length,
                                         _STUBACTION* stored) {
  if (JRV_STATUS rc = Admit(block, length, sizeof(_MIGRATE_DISK_INFO), stored); rc != JRV_OK)
    return rc;
  JRV_STATUS rc = JRV_OK;
  CDisk* source = man->DiskIn(block, kSourceAt, true, &rc);
  if (!source) return rc;
  CDisk* target = man->DiskIn(block, kTargetAt, true, &rc);
  if (!target) return rc;
  if (!OnRealDisks()) return JRV_OK;
  return Bcd_Correct_DiskGptEfiNvramBootAdd(source, target);
}

// 192: the partition decides; none can here.
JRV_STATUS UnlockBitlockerPartition(CActionContext* man, void* block, uint32_t length,
                                    _STUBACTION* stored) {
  JRV_STATUS rc = JRV_OK;
  CPartition* part =
      man->ChangedPartitionIn(block, length, sizeof(_BITLOCKER_PART_UNLOCK_INFO),
                              offsetof(_BITLOCKER_PART_UNLOCK_INFO, handle), stored, &rc);
  if (!part) return rc;
  return part->UnlockBitlocker(static_cast<_BITLOCKER_PART_UNLOCK_INFO*>(block));
}

// 539: the boot.ini files of one disk; a disk must be given.
JRV_STATUS CorrectBootIni(CActionContext* man, void* block, uint32_t length, _STUBACTION* stored) {
  if (JRV_STATUS rc = Admit(block, length, sizeof(_DISK_INFO), stored); rc != JRV_OK) return rc;
  JRV_STATUS rc = JRV_OK;
  CDisk* disk = man->DiskIn(block, kDiskAt, false, &rc);
  if (!disk || !CDisk::Valid(disk)) return JRV_E_DISK_NOT_VALID;
  if (!OnRealDisks()) return JRV_OK;
  try {
    CBootIniMan manager;
    // A disk whose files cannot be read is left as it is; the repair
    // reports its own failures to the host.
    if (manager.Init(disk->BootIniView()) == 0) manager.CorrectErrors();
  } catch (const std::bad_alloc&) {
  }
  return JRV_OK;
}

// 540: the boot configuration stores of one disk, or of all disks when
// none is named; entries that name no partition any more go.
JRV_STATUS CorrectBCD(CActionContext* man, void* block, uint32_t length, _STUBACTION* stored) {
  if (JRV_STATUS rc = Admit(block, length, sizeof(_DISK_INFO), stored); rc != JRV_OK) return rc;
  CDisk* disk = nullptr;
  if (JRV_STATUS rc = OptionalDisk(man, block, &disk); rc != JRV_OK) return rc;
  if (!OnRealDisks()) return JRV_OK;
  Bcd_Correct_Obj(man->GetComputer(), disk, nullptr,
                  BcdFixOptions{.removeInvalid = true, .efiStep = true});
  return JRV_OK;
}

constexpr actdispatch::HandlerRow kBootFixHandlers[] = {
    {ActCode::correctGptUefiBoot, &CorrectDiskGptEfiBootMigrate},
    {ActCode::correctGptUefiBootMenu, &CorrectDiskGptEfiNvramBootSet},
    {ActCode::addUefiBootItem, &CorrectDiskGptEfiNvramBootAdd},
    {ActCode::unlockBitLocker, &UnlockBitlockerPartition},
    {ActCode::correctBootIni, &CorrectBootIni},
    {ActCode::correctBcd, &CorrectBCD},
};

}  // namespace

// This file's rows of the handler table (manager/handlertable.cpp).
extern const actdispatch::HandlerRows vx_stub1_bootfix_handlers;
constinit const actdispatch::HandlerRows vx_stub1_bootfix_handlers{kBootFixHandlers};
