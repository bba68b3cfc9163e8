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
#include <cstring>

#include "engine/api/actblocks_part.h"
#include "engine/base/globallogs.h"
#include "engine/base/handles.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/winrecords/ntsearch.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/actions/storedaction.h"
#include "engine/stub1/manager/stubman.h"
#include "mirel/errorcodes.h"
#include "prim/byteorder.h"

namespace {

constexpr char kSource[] = "stubact_deleteflags";
constexpr uint32_t kInfoHandleAt = offsetof(_PARTITION_INFO, partHandle);
constexpr uint32_t kInfoIdAt = offsetof(_PARTITION_INFO, partId);
constexpr uint32_t kStateFlagsAt = offsetof(_PARTITION_INFO, stateFlags);
// The GPT attribute bits travel in the eight bytes after the GPT type.
constexpr uint32_t kGptAttributesAt = offsetof(_PARTITION_INFO, unused5DD);
static_assert(kStateFlagsAt == 1126 && kGptAttributesAt == 1501);

// The partition a description names, in the checked form: its handle when
// that names a live partition of this manager's model, else the object
// its identifier names (so a replayed copy, whose handles are 0, finds
// it). A null or short block is refused before any field is read, and a
// stored copy's handles become identifiers first. Null with *error set.
CPartition* PartitionNamed(CStubMan* man, void* block, uint32_t length, _STUBACTION* stored,
                           JRV_STATUS* error) {
  if (!block) {
    *error = JRV_E_BAD_PARAMETER;
    return nullptr;
  }
  if (length < sizeof(_PARTITION_INFO)) {
    *error = JRV_E_PARAM_TOO_SMALL;
    return nullptr;
  }
  PrepareStubActForCommit(stored);
  const auto* b = static_cast<const uint8_t*>(block);
  if (const uint64_t handle = le::get<uint64_t>(b + kInfoHandleAt); handle != 0) {
    CBaseObj* o = ObjectFromHandle(handle);
    if (CBaseObj::Valid(o) && o->IsPartObj()) {
      auto* part = static_cast<CPartition*>(o);
      CDisk* disk = part->GetDisk();
      if (CBaseObj::Valid(disk) && disk->GetComputer() == man->GetComputer()) return part;
    }
  }
  ObjID_tag id{};
  std::memcpy(&id, b + kInfoIdAt, sizeof id);
  CBaseObj* o = man->GetObjByID(&id, 0, nullptr);
  if (!o) {
    const JRV_STATUS rc = man->GetLastError();
    *error = rc != JRV_OK ? rc : JRV_E_BAD_OBJECT_TYPE;
    return nullptr;
  }
  if (!o->IsPartObj()) {
    *error = JRV_E_BAD_OBJECT_TYPE;
    return nullptr;
  }
  return static_cast<CPartition*>(o);
}

// Where the boot entries of the Windows installations point at the
// partition about to go: noted before the delete frees it.
struct BootEntriesTarget {
  bool present = false;
  uint32_t mbrId = 0;
  uint64_t startBytes = 0;
  bool byGuid = false;
  _GUID diskGuid{};
  _GUID partGuid{};
};

BootEntriesTarget NoteBootEntriesTarget(CPartition* part) {
  BootEntriesTarget t;
  // Only the real disks' boot configuration is corrected.
  if (!CBaseObj::IsWriteEnable()) return t;
  CPartition* target = part->GetRegCorrectPartOnDelete();
  CDisk* disk = target ? target->GetDisk() : nullptr;
  if (!disk) return t;
  t.present = true;
  t.mbrId = disk->GetMbrID();
  t.startBytes = target->GetStart() * uint64_t{disk->GetSectorSize()};
  if (NTSearcher::IsDiskBcdGuid(disk)) {
    t.byGuid = true;
    t.diskGuid = *disk->GetDiskGUID();
    t.partGuid = *target->GetVolumeGUID();
  }
  return t;
}

JRV_STATUS DeletePartition145(CStubMan* man, void* block, uint32_t length, _STUBACTION* stored) {
  JRV_STATUS rc = JRV_OK;
  CPartition* part = PartitionNamed(man, block, length, stored, &rc);
  if (!part) return rc;
  if (!CBaseObj::Valid(part)) return JRV_E_BAD_PARTITION_ID;
  CDisk* disk = part->GetDisk();
  if (!disk) return JRV_E_DISK_NOT_VALID;
  const BootEntriesTarget target = NoteBootEntriesTarget(part);
  CComputer* computer = disk->GetComputer();

  rc = disk->DeletePartition(part, 1, 1);
  if (rc != JRV_OK) {
    JrvError(rc, kSource, __LINE__);
    return rc;
  }
  // part is gone from here on.
  disk->Commit(0, 0);
  if (target.present)
    Reg_Correct_PartDel(computer, target.mbrId, target.startBytes, target.byGuid ? 1 : 0,
                        target.byGuid ? &target.diskGuid : nullptr,
                        target.byGuid ? &target.partGuid : nullptr);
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

JRV_STATUS SetPartitionFlags146(CStubMan* man, void* block, uint32_t length,
                                _STUBACTION* stored) {
  JRV_STATUS rc = JRV_OK;
  CPartition* part = PartitionNamed(man, block, length, stored, &rc);
  if (!part) return rc;
  CDisk* disk = part->GetDisk();
  if (!disk) return JRV_E_INCOMPATIBLE_DATA;
  const auto* b = static_cast<const uint8_t*>(block);
  rc = ApplyPartitionFlags(part, disk, le::get<uint32_t>(b + kStateFlagsAt),
                           le::get<uint64_t>(b + kGptAttributesAt));
  if (rc == JRV_OK) disk->Commit(0, 0);
  return rc;
}

bool InstallDeleteAndFlagsHandlers() {
  actdispatch::InstallHandler(ActCode::deletePartition, &DeletePartition145);
  actdispatch::InstallHandler(ActCode::setPartitionFlags, &SetPartitionFlags146);
  return true;
}

}  // namespace

extern const bool vx_stub1_delete_flags_handlers;
const bool vx_stub1_delete_flags_handlers = InstallDeleteAndFlagsHandlers();
