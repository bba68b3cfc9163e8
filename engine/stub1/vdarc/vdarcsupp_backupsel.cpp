// SPDX-License-Identifier: GPL-2.0-or-later
// The selection of a full backup into virtual containers
// (vdarcsupp_backupsel.h).
#include "engine/stub1/vdarc/vdarcsupp_backupsel.h"

#include <cstring>
#include <new>

#include "engine/api/actblocks_backup.h"
#include "engine/api/actblocks_part.h"
#include "engine/base/handles.h"
#include "engine/base/stubmanbase.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/table/extended.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/vdarc/vdarccorebackup_records.h"
#include "engine/stub1/vdarc/vdarchandles.h"
#include "engine/stub1/vdarc/vdarchost.h"
#include "engine/stub1/vdarc/vdarcsupp_partselect.h"

namespace VD_ArcSupp {

using VD_ArcCore::_VDPartBDesc;
using VD_ArcCore::_VDPartRDesc;
using VD_ArcCore::_VDPartSelect;

namespace backupsel {

constexpr uint64_t kItemSize = sizeof(_BACKUP_TO_VIRTUAL_DRIVES_ITEM);

bool DedupSettingOn() {
  const t_Layout* layout = EngineSettings::GetLayout();
  return layout && layout->flag(LF_USE_DEDUP);
}

bool SamePlace(CPartition* a, CPartition* b) {
  return a->GetDiskNumber() == b->GetDiskNumber() && a->GetStart() == b->GetStart();
}

// ---- One pass over the items -------------------------------------------------

// The object an item names: its handle, or with none its identifier (a
// stored action has its handles turned into identifiers).
CBaseObj* ItemObject(CStubManBase* man, const _BACKUP_TO_VIRTUAL_DRIVES_ITEM& item) {
  const uint64_t handle = item.handle;
  CBaseObj* obj = nullptr;
  if (handle != 0) {
    obj = ObjectFromHandle(handle);
  } else {
    ObjID_tag id;
    std::memcpy(&id, &item.id, sizeof id);
    obj = man->GetObjByID(&id, 0, nullptr);
  }
  return CBaseObj::Valid(obj) ? obj : nullptr;
}

// A file-level choice cannot reach a partition that is copied sector by
// sector: its files cannot be read.
JRV_STATUS AddOne(VDPartSelectList* list, CPartition* part, const PartSelectChoice& choice,
                  VD_Arc::VDVolumeMembers members) {
  if (choice.files && part->IsProcessOneToOne(true)) return JRV_E_NOT_FILE_LEVEL_TARGET;
  return VD_ArcSupp_AddRemovePartSelect(PartSelectCheck::Backup, list, part, choice, members);
}

JRV_STATUS SelectDisk(VDPartSelectList* list, CDisk* disk,
                      const _BACKUP_TO_VIRTUAL_DRIVES_ITEM& item, VD_Arc::VDVolumeMembers members) {
  if (item.flags & VD_ITEM_EXCLUDED) return JRV_E_DISK_NOT_EXCLUDABLE;
  PartSelectChoice c;
  c.implicit = true;
  c.files = (item.flags & VD_ITEM_FILE_LEVEL) != 0;
  c.exclude_list = item.excludeListId;
  c.exclude_writer_list = item.writerListId;
  JRV_STATUS rc = JRV_OK;
  for (CPartition* p = disk->GetFirstNotFreePartitionEx(); p && rc == JRV_OK;
       p = disk->GetNextNotFreePartitionEx(p))
    rc = AddOne(list, p, c, members);
  return rc;
}

JRV_STATUS SelectPartition(VDPartSelectList* list, CPartition* part,
                           const _BACKUP_TO_VIRTUAL_DRIVES_ITEM& item,
                           VD_Arc::VDVolumeMembers members) {
  PartSelectChoice c;
  c.add = (item.flags & VD_ITEM_EXCLUDED) == 0;
  c.files = (item.flags & VD_ITEM_FILE_LEVEL) != 0;
  c.exclude_list = item.excludeListId;
  c.exclude_writer_list = item.writerListId;
  c.file_mask_list = c.files ? static_cast<uint64_t>(item.fileMaskListId) : 0;
  if (part->IsExtended() && part->GetObjType() == OBJ_TYPE_EXTENDED_PARTITION) {
    // An extended partition stands for its logical partitions.
    auto* extended = static_cast<CExtendedPartition*>(part);
    c.implicit = true;
    JRV_STATUS rc = JRV_OK;
    for (CPartition* p = extended->GetFirstNotFreePartition(); p && rc == JRV_OK;
         p = extended->GetNextNotFreePartition(p))
      rc = AddOne(list, p, c, members);
    return rc;
  }
  return AddOne(list, part, c, members);
}

// ---- Copy descriptors ------------------------------------------------------------

JRV_STATUS AddBackupDesc(VDPartSelectList* selection, PtrsList<_VDPartBDesc>* list,
                         CPartition* part, bool dedup) {
  auto* desc = new (std::nothrow) _VDPartBDesc{};
  if (!desc) return JRV_E_NO_MEMORY;
  VD_Arc::VD_Arc_FillVDPartHandle(&desc->source, part);
  JRV_STATUS rc = JRV_OK;
  const _VDPartSelect* entry = VD_ArcSupp_GetPartSelect(selection, part, nullptr);
  if (!entry) {
    desc->flags |= VD_ArcCore::VDPB_NOT_COPIED;
  } else {
    desc->arc_part = entry->arc_part;
    if (!part->IsExtended()) {
      desc->exclude_list = entry->exclude_list;
      desc->exclude_writer_list = entry->exclude_writer_list;
      if (entry->flags & VD_ArcCore::VDPS_FILES) {
        desc->flags |= VD_ArcCore::VDPB_FILES;
        desc->file_mask_list = entry->file_mask_list;
      }
      VD_ArcCore::VD_ArcCoreBackup_GetNewGUID(&desc->guid);
      if (desc->arc_part) {
        if (desc->arc_part->flags & VD_Arc::VDARCPART_DEDUP) {
          if (DedupSettingOn())
            desc->flags |= VD_ArcCore::VDPB_DEDUP;
          else
            rc = JRV_E_DEDUP_UNAVAILABLE;
        }
      } else if (dedup && DedupSettingOn()) {
        desc->flags |= VD_ArcCore::VDPB_DEDUP;
      }
    }
  }
  if (rc == JRV_OK && !list->addToTail(desc).isValid()) rc = JRV_E_NO_MEMORY;
  if (rc != JRV_OK) delete desc;
  return rc;
}

JRV_STATUS AddRestoreDesc(VDPartSelectList* selection, PtrsList<_VDPartRDesc>* list,
                          CPartition* part) {
  auto* desc = new (std::nothrow) _VDPartRDesc{};
  if (!desc) return JRV_E_NO_MEMORY;
  desc->disk_number = part->GetDiskNumber();
  desc->start = part->GetStart();
  JRV_STATUS rc = JRV_OK;
  const _VDPartSelect* entry = VD_ArcSupp_GetPartSelect(selection, part, nullptr);
  if (!entry || !entry->arc_part) {
    // An entry without its archived partition has nothing to restore
    // from: it is not copied either.
    desc->flags |= VD_ArcCore::VDPR_NOT_COPIED;
  } else {
    _PARTITION_INFO info{};
    VD_Arc::VD_Arc_FillPartInfoFromVDArcPart(&info, entry->arc_part, VD_Arc::VDHandleKind::Source,
                                             nullptr);
    if (static_cast<uint64_t>(info.stateFlags) & PINFO_BITLOCKER)
      desc->flags |= VD_ArcCore::VDPR_BITLOCKER;
    std::memcpy(&desc->guid, &entry->arc_part->guid, sizeof desc->guid);
    if (entry->arc_part->flags & VD_Arc::VDARCPART_DEDUP) {
      if (DedupSettingOn())
        desc->flags |= VD_ArcCore::VDPR_DEDUP;
      else
        rc = JRV_E_DEDUP_UNAVAILABLE;
    }
    desc->size = entry->size;
  }
  // Appended also when dedup is refused: the caller frees the list whole.
  if (!list->addToTail(desc).isValid()) {
    delete desc;
    return JRV_E_NO_MEMORY;
  }
  return rc;
}

// ---- Ordering ----------------------------------------------------------------------

JRV_STATUS MoveInModelOrder(CComputer* computer, VDPartSelectList* from, VDPartSelectList* to,
                            bool skipFiles) {
  for (CDisk* disk = computer->GetFirstDisk(); disk; disk = computer->GetNextDisk(disk)) {
    for (CPartition* p = disk->GetFirstNotFreePartitionEx(); p;
         p = disk->GetNextNotFreePartitionEx(p)) {
      _VDPartSelect* entry = VD_ArcSupp_GetPartSelect(from, p, nullptr);
      if (!entry) continue;
      if (skipFiles && (entry->flags & VD_ArcCore::VDPS_FILES)) continue;
      auto* copy = new (std::nothrow) _VDPartSelect(*entry);
      if (!copy) return JRV_E_NO_MEMORY;
      if (!to->addToTail(copy).isValid()) {
        delete copy;
        return JRV_E_NO_MEMORY;
      }
      from->remove(entry);
    }
  }
  return JRV_OK;
}

CComputer* ModelOf(CStubMan* man) {
  CStubManBase* base = CStubManBase::Of(man);
  return base ? static_cast<CComputer*>(base->GetComputer()) : nullptr;
}

}  // namespace backupsel

JRV_STATUS VD_ArcSupp_GetBackupItems(const void* block, uint64_t length,
                                     const _BACKUP_TO_VIRTUAL_DRIVES_ITEM** items,
                                     uint32_t* count) {
  if (!block || !items || !count) return JRV_E_BAD_PARAMETER;
  if (length < sizeof(_BACKUP_TO_VIRTUAL_DRIVES_INFO)) return JRV_E_PARAM_TOO_SMALL;
  const auto* info = static_cast<const _BACKUP_TO_VIRTUAL_DRIVES_INFO*>(block);
  const uint32_t n = info->itemCount;
  if (n > kMaxBackupItems) return JRV_E_BAD_PARAMETER;
  // The count is the caller's word only: it must not reach past the block.
  if ((length - sizeof(_BACKUP_TO_VIRTUAL_DRIVES_INFO)) / backupsel::kItemSize < n)
    return JRV_E_PARAM_TOO_SMALL;
  *count = n;
  *items = n == 0
               ? nullptr
               : reinterpret_cast<const _BACKUP_TO_VIRTUAL_DRIVES_ITEM*>(
                     static_cast<const uint8_t*>(block) + sizeof(_BACKUP_TO_VIRTUAL_DRIVES_INFO));
  return JRV_OK;
}

_VDPartSelect* VD_ArcSupp_GetPartSelect(VDPartSelectList* list, CPartition* part,
                                        VD_Arc::_VDArcPart* arcPart) {
  if (!list) return nullptr;
  if (part) {
    if (!CBaseObj::Valid(part)) return nullptr;
    for (auto it = list->begin(); it.isValid(); it++) {
      CPartition* p = it->part;
      if (CBaseObj::Valid(p) && backupsel::SamePlace(p, part)) return it.get();
    }
    return nullptr;
  }
  if (!arcPart) return nullptr;
  for (auto it = list->begin(); it.isValid(); it++)
    if (it->arc_part == arcPart) return it.get();
  return nullptr;
}

JRV_STATUS VD_ArcSupp_AddPartDesc(bool backup, VDPartSelectList* selection, void* descList,
                                  CPartition* part, bool dedup) {
  if (!descList || !CBaseObj::Valid(part)) return JRV_E_BAD_PARAMETER;
  if (backup)
    return backupsel::AddBackupDesc(selection, static_cast<PtrsList<_VDPartBDesc>*>(descList), part,
                                    dedup);
  return backupsel::AddRestoreDesc(selection, static_cast<PtrsList<_VDPartRDesc>*>(descList), part);
}

JRV_STATUS VD_ArcSupp_CreateBackupPartSelectListInternal(
    CStubMan* man, const _BACKUP_TO_VIRTUAL_DRIVES_INFO* block, uint64_t length,
    VDPartSelectList* list, VD_Arc::VDVolumeMembers members, VD_Arc::VDItemPass pass) {
  CStubManBase* base = CStubManBase::Of(man);
  if (!base || !base->GetComputer()) return JRV_E_BAD_COMPUTER;
  if (!list) return JRV_E_BAD_PARAMETER;
  const _BACKUP_TO_VIRTUAL_DRIVES_ITEM* items = nullptr;
  uint32_t count = 0;
  JRV_STATUS rc = VD_ArcSupp_GetBackupItems(block, length, &items, &count);
  const bool excludePass = pass == VD_Arc::VDItemPass::Exclude;
  for (uint32_t i = 0; i < count && rc == JRV_OK; ++i) {
    const _BACKUP_TO_VIRTUAL_DRIVES_ITEM& item = items[i];
    CBaseObj* obj = backupsel::ItemObject(base, item);
    if (!obj) continue;  // gone since the request was made
    if (obj->IsDiskObj()) {
      if (!excludePass) rc = backupsel::SelectDisk(list, static_cast<CDisk*>(obj), item, members);
    } else if (obj->IsPartObj()) {
      const bool exclude = (item.flags & VD_ITEM_EXCLUDED) != 0;
      if (exclude == excludePass)
        rc = backupsel::SelectPartition(list, static_cast<CPartition*>(obj), item, members);
    } else {
      rc = JRV_E_BAD_OBJECT_TYPE;
    }
  }
  return rc;
}

JRV_STATUS VD_ArcSupp_CreateBackupPartSelectList(CStubMan* man,
                                                 const _BACKUP_TO_VIRTUAL_DRIVES_INFO* block,
                                                 uint64_t length, VDPartSelectList* out,
                                                 VD_Arc::VDVolumeMembers members,
                                                 VDFileEntries fileEntries) {
  if (!out) return JRV_E_BAD_PARAMETER;
  VDPartSelectList chosen;
  JRV_STATUS rc = VD_ArcSupp_CreateBackupPartSelectListInternal(
      man, block, length, &chosen, members, VD_Arc::VDItemPass::Include);
  if (rc == JRV_OK)
    rc = VD_ArcSupp_CreateBackupPartSelectListInternal(man, block, length, &chosen, members,
                                                       VD_Arc::VDItemPass::Exclude);
  out->clear();
  if (rc != JRV_OK) return rc;
  CComputer* computer = backupsel::ModelOf(man);
  if (!computer) return JRV_E_BAD_COMPUTER;
  // What the walk does not meet (a partition off the model, a file-level
  // entry left out) goes with the temporary list.
  return backupsel::MoveInModelOrder(computer, &chosen, out, fileEntries == VDFileEntries::Leave);
}

JRV_STATUS VD_ArcSupp_GetBackupPartList(CStubMan* man, const _BACKUP_TO_VIRTUAL_DRIVES_INFO* block,
                                        uint64_t length, PtrsList<CPartition>* out,
                                        VD_Arc::VDVolumeMembers members,
                                        VDFileEntries fileEntries) {
  if (!out) return JRV_E_BAD_PARAMETER;
  VDPartSelectList selection;
  const JRV_STATUS rc =
      VD_ArcSupp_CreateBackupPartSelectList(man, block, length, &selection, members, fileEntries);
  if (rc != JRV_OK) return rc;
  out->setNoDelete(true);
  for (auto it = selection.begin(); it.isValid(); it++)
    if (!out->addToTail(it->part).isValid()) return JRV_E_NO_MEMORY;
  return JRV_OK;
}

JRV_STATUS VD_ArcSupp_CheckBackupToItself(IVDArcHost* man, _STUB_FILE_INFO* folder,
                                          VDPartSelectList* selection, bool* toItself) {
  if (!man || !folder || !selection) return JRV_OK;
  CPartition* holder = nullptr;
  if (folder->kind != SFI_HOST_PATH) {
    holder = man->SFI_GetOmvlPart(folder, nullptr);
  } else {
    folder->path[sizeof folder->path - 1] = '\0';
    holder = man->GetPartByPath(folder->path, 0);
  }
  if (!CBaseObj::Valid(holder)) return JRV_OK;
  for (auto it = selection->begin(); it.isValid(); it++) {
    CPartition* p = it->part;
    if (!CBaseObj::Valid(p)) continue;
    if (p->GetDiskNumber() == holder->GetDiskNumber() &&
        p->GetPartNumber() == holder->GetPartNumber()) {
      if (toItself) *toItself = true;
      return JRV_E_BACKUP_TO_ITSELF;
    }
  }
  return JRV_OK;
}

}  // namespace VD_ArcSupp
