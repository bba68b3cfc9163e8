// SPDX-License-Identifier: GPL-2.0-or-later
// Selections of real partitions (vdarcsupp_partselect.h).
#include "engine/stub1/vdarc/vdarcsupp_partselect.h"

#include <cstring>
#include <memory>
#include <new>

#include "engine/api/actblocks_part.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/part/partdyn.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/vdarc/vdarchandles.h"
#include "engine/stub1/vdarc/vdarcsupp_backupsel.h"
#include "engine/stub1/vdarc/vdarcwalk.h"
#include "mirel/settings/layout.h"

namespace VD_ArcSupp {

using VD_ArcCore::_VDPartSelect;

namespace {

// The fields an explicit choice sets on a new or upgraded entry.
void Fill(_VDPartSelect* e, const PartSelectChoice& c) {
  e->arc_part = c.arc_part;
  if (c.selector) {
    e->disk_index = c.selector->diskIndex;
    e->part_index = c.selector->partIndex;
  }
  e->size = c.size;
  e->exclude_list = c.exclude_list;
  e->exclude_writer_list = c.exclude_writer_list;
  e->flags &= static_cast<uint8_t>(
      ~(VD_ArcCore::VDPS_FILES | VD_ArcCore::VDPS_SNAPSHOT | VD_ArcCore::VDPS_KEEP_EXISTING));
  e->file_mask_list = 0;
  if (!c.files) return;
  e->flags |= VD_ArcCore::VDPS_FILES;
  if (c.snapshot) e->flags |= VD_ArcCore::VDPS_SNAPSHOT;
  if (c.keep_existing) e->flags |= VD_ArcCore::VDPS_KEEP_EXISTING;
  e->file_mask_list = c.file_mask_list;
}

// The hidden backup partition keeps the archives of its disk and is left
// out of a whole-disk backup, unless the user treats it as any other
// volume.
bool BackupKistIsUsual() {
  const t_Layout* layout = EngineSettings::GetLayout();
  return layout && layout->flag(LF_BK_AS_USUAL_VOLUME);
}

bool IsHiddenBackup(CPartition* part) {
  return part->IsBackupKist() ||
         part->IsBackupKistBoot(BackupKistBootQuery{.checkNeighbours = true, .askComputer = true});
}

// Facts of an archive partition record, from its archived copy.
struct ArcPartFacts {
  uint64_t state = 0;
  uint64_t start = 0;
};

bool ReadFacts(const VD_Arc::_VDArcPart* part, ArcPartFacts* facts) {
  auto info = std::unique_ptr<_PARTITION_INFO>(new (std::nothrow) _PARTITION_INFO);
  if (!info) return false;
  std::memset(static_cast<void*>(info.get()), 0, sizeof(_PARTITION_INFO));
  VD_Arc::VD_Arc_FillPartInfoFromVDArcPart(info.get(), part, VD_Arc::VDHandleKind::Archived,
                                           nullptr);
  facts->state = info->stateFlags;
  facts->start = info->NewStart;
  return true;
}

_VIRTUAL_DRIVES_ARCHIVE_ITEM_SELECTOR Key(uint32_t disk, uint32_t part) {
  _VIRTUAL_DRIVES_ARCHIVE_ITEM_SELECTOR key{};
  key.diskIndex = disk;
  key.partIndex = part;
  return key;
}

// Everything one pass needs.
struct Pass {
  VD_Arc::VDArc* arc;
  SelectList* list;
  PtrsList<CDisk>* disks;
  VD_Arc::VDVolumeMembers members;
  bool snapshot;  // the archive was made through a snapshot
};

// The archive disk and the disk of the model that holds its data.
JRV_STATUS DiskPair(const Pass& pass, uint32_t index, VD_Arc::_VDArcDisk** arcDisk, CDisk** disk) {
  JRV_STATUS rc = JRV_OK;
  *arcDisk = VD_Arc::VD_Arc_GetVDArcDisk(pass.arc, index, &rc, VD_Arc::VDRecords::Present);
  if (!*arcDisk) return rc != JRV_OK ? rc : JRV_E_NO_SUCH_DISK;
  *disk = pass.disks->getAt(index).get();
  return CBaseObj::Valid(*disk) ? JRV_OK : JRV_E_INTERNAL;
}

// The partition of `disk` at the archive partition's start; free space or
// nothing there is not the archive's partition.
CPartition* RealPart(CDisk* disk, uint64_t start) {
  CPartition* part = disk->GetPartByStart(start);
  if (!CBaseObj::Valid(part) || part->IsFreeSpace()) return nullptr;
  return part;
}

// What a record of an item's disk or extended partition must meet on the
// model's disk.
enum class Expect { AnyButExtended, Logical };

// The arguments every selection of an item shares; `record` is the archive
// partition that gets them.
PartSelectChoice ItemChoice(const Pass& pass, const _VIRTUAL_DRIVES_ARCHIVE_ITEM& item,
                            const VD_Arc::_VDArcPart* record) {
  const bool itemFiles = (item.flags & VD_ITEM_FILE_LEVEL) != 0;
  PartSelectChoice c;
  c.add = (item.flags & VD_ITEM_EXCLUDED) == 0;
  c.files = itemFiles || (record->flags & VD_Arc::VDARCPART_FILE_LEVEL);
  c.snapshot = pass.snapshot;
  c.keep_existing = itemFiles && (item.flags & VD_ITEM_NO_OVERWRITE);
  c.exclude_list = item.excludeListId;
  c.exclude_writer_list = item.writerListId;
  c.file_mask_list = itemFiles ? static_cast<uint64_t>(item.fileMaskListId) : 0;
  return c;
}

// Every record of the archive disk that `wanted` accepts, found on `disk`
// and selected as implied by the item, each with its own record and
// selector.
template <class Wanted>
JRV_STATUS ChooseOnDisk(const Pass& pass, const _VIRTUAL_DRIVES_ARCHIVE_ITEM& item,
                        uint32_t diskIndex, VD_Arc::_VDArcDisk* arcDisk, CDisk* disk, Expect expect,
                        Wanted wanted) {
  const uint32_t parts = VD_Arc::VD_Arc_GetVDArcDiskPartsNumber(arcDisk);
  for (uint32_t p = 0; p < parts; ++p) {
    JRV_STATUS rc = JRV_OK;
    VD_Arc::_VDArcPart* record =
        VD_Arc::VD_Arc_GetVDArcPart(arcDisk, p, &rc, VD_Arc::VDRecords::Present);
    if (!record) return rc != JRV_OK ? rc : JRV_E_INVALID_ARCHIVE;
    ArcPartFacts facts;
    if (!ReadFacts(record, &facts)) return JRV_E_NO_MEMORY;
    if (!wanted(facts.state)) continue;
    CPartition* part = RealPart(disk, facts.start);
    if (!part || part->IsExtended() || (expect == Expect::Logical && part->IsPrimary()))
      return JRV_E_INVALID_ARCHIVE;
    const auto key = Key(diskIndex, p);
    PartSelectChoice choice = ItemChoice(pass, item, record);
    choice.implicit = true;
    choice.arc_part = record;
    choice.selector = &key;
    rc = VD_ArcSupp_AddRemovePartSelect(PartSelectCheck::None, pass.list, part, choice,
                                        pass.members);
    if (rc != JRV_OK) return rc;
  }
  return JRV_OK;
}

bool NotExtended(uint64_t state) { return !(state & PINFO_EXTENDED); }
bool LogicalRecord(uint64_t state) { return !(state & (PINFO_PRIMARY | PINFO_EXTENDED)); }

// No items: every partition of every archive disk, implied.
JRV_STATUS ChooseEverything(const Pass& pass) {
  const uint32_t disks = VD_Arc::VD_Arc_GetVDArcDisksNumber(pass.arc);
  for (uint32_t d = 0; d < disks; ++d) {
    VD_Arc::_VDArcDisk* arcDisk = nullptr;
    CDisk* disk = nullptr;
    if (JRV_STATUS rc = DiskPair(pass, d, &arcDisk, &disk); rc != JRV_OK) return rc;
    const uint32_t parts = VD_Arc::VD_Arc_GetVDArcDiskPartsNumber(arcDisk);
    for (uint32_t p = 0; p < parts; ++p) {
      JRV_STATUS rc = JRV_OK;
      VD_Arc::_VDArcPart* record =
          VD_Arc::VD_Arc_GetVDArcPart(arcDisk, p, &rc, VD_Arc::VDRecords::Present);
      if (!record) return rc != JRV_OK ? rc : JRV_E_INVALID_ARCHIVE;
      ArcPartFacts facts;
      if (!ReadFacts(record, &facts)) return JRV_E_NO_MEMORY;
      if (!NotExtended(facts.state)) continue;
      CPartition* part = RealPart(disk, facts.start);
      if (!part || part->IsExtended()) return JRV_E_INVALID_ARCHIVE;
      const auto key = Key(d, p);
      PartSelectChoice choice;
      choice.implicit = true;
      choice.files = (record->flags & VD_Arc::VDARCPART_FILE_LEVEL) != 0;
      choice.snapshot = pass.snapshot;
      choice.arc_part = record;
      choice.selector = &key;
      rc = VD_ArcSupp_AddRemovePartSelect(PartSelectCheck::None, pass.list, part, choice,
                                          pass.members);
      if (rc != JRV_OK) return rc;
    }
  }
  return JRV_OK;
}

JRV_STATUS ChooseItem(const Pass& pass, const _VIRTUAL_DRIVES_ARCHIVE_ITEM& item,
                      VD_Arc::VDItemPass which) {
  const uint32_t diskIndex = item.diskNumber;
  const uint32_t partIndex = item.partNumber;
  const bool exclude = (item.flags & VD_ITEM_EXCLUDED) != 0;
  VD_Arc::_VDArcDisk* arcDisk = nullptr;
  CDisk* disk = nullptr;
  if (JRV_STATUS rc = DiskPair(pass, diskIndex, &arcDisk, &disk); rc != JRV_OK) return rc;

  if (partIndex == VD_Arc::kVDArcWholeDisk) {
    if (which != VD_Arc::VDItemPass::Include) return JRV_OK;
    if (exclude) return JRV_E_DISK_NOT_EXCLUDABLE;
    return ChooseOnDisk(pass, item, diskIndex, arcDisk, disk, Expect::AnyButExtended, NotExtended);
  }
  if (exclude != (which == VD_Arc::VDItemPass::Exclude)) return JRV_OK;
  JRV_STATUS rc = JRV_OK;
  VD_Arc::_VDArcPart* record =
      VD_Arc::VD_Arc_GetVDArcPart(arcDisk, partIndex, &rc, VD_Arc::VDRecords::Present);
  if (!record) return rc != JRV_OK ? rc : JRV_E_INCOMPATIBLE_DATA;
  ArcPartFacts facts;
  if (!ReadFacts(record, &facts)) return JRV_E_NO_MEMORY;
  CPartition* part = RealPart(disk, facts.start);
  if (!part) return JRV_E_INVALID_ARCHIVE;
  if (facts.state & PINFO_EXTENDED) {
    if (!part->IsExtended()) return JRV_E_INVALID_ARCHIVE;
    return ChooseOnDisk(pass, item, diskIndex, arcDisk, disk, Expect::Logical, LogicalRecord);
  }
  PartSelectChoice choice = ItemChoice(pass, item, record);
  const auto key = Key(diskIndex, partIndex);
  choice.arc_part = record;
  choice.selector = &key;
  if (item.flags & VD_ITEM_SIZE_GIVEN) choice.size = item.size;
  return VD_ArcSupp_AddRemovePartSelect(PartSelectCheck::None, pass.list, part, choice,
                                        pass.members);
}

// The temporary list's entries moved into `out` in the order of the disks
// and their partitions.
JRV_STATUS MoveInDiskOrder(PtrsList<CDisk>* disks, SelectList* from, SelectList* out) {
  for (auto d = disks->begin(); d.isValid(); d++) {
    CDisk* disk = d.get();
    if (!CBaseObj::Valid(disk)) continue;
    for (CPartition* p = disk->GetFirstNotFreePartitionEx(); p;
         p = disk->GetNextNotFreePartitionEx(p)) {
      _VDPartSelect* entry = VD_ArcSupp_GetPartSelect(from, p, nullptr);
      if (!entry) continue;
      auto* copy = new (std::nothrow) _VDPartSelect(*entry);
      if (!copy) return JRV_E_NO_MEMORY;
      if (!out->addToTail(copy).isValid()) {
        delete copy;
        return JRV_E_NO_MEMORY;
      }
      from->remove(entry);
    }
  }
  return JRV_OK;
}

}  // namespace

JRV_STATUS VD_ArcSupp_AddRemovePartSelectInternal(SelectList* list, CPartition* part,
                                                  const PartSelectChoice& choice) {
  if (!list || !CBaseObj::Valid(part)) return JRV_E_BAD_PARAMETER;
  _VDPartSelect* entry = VD_ArcSupp_GetPartSelect(list, part, nullptr);
  if (!choice.add) {
    if (!entry) return JRV_OK;
    // An implied removal leaves a named entry alone.
    if (choice.implicit && !(entry->flags & VD_ArcCore::VDPS_IMPLICIT)) return JRV_OK;
    return list->remove(entry) ? JRV_OK : JRV_E_INTERNAL;
  }
  if (!entry) {
    auto* fresh = new (std::nothrow) _VDPartSelect;
    if (!fresh) return JRV_E_NO_MEMORY;
    fresh->part = part;
    fresh->flags = choice.implicit ? VD_ArcCore::VDPS_IMPLICIT : 0;
    Fill(fresh, choice);
    if (!list->addToTail(fresh).isValid()) {
      delete fresh;
      return JRV_E_NO_MEMORY;
    }
    return JRV_OK;
  }
  // An implied add never changes an entry that is there, and a named entry
  // keeps the options of the choice that named it.
  if (choice.implicit || !(entry->flags & VD_ArcCore::VDPS_IMPLICIT)) return JRV_OK;
  entry->flags &= static_cast<uint8_t>(~VD_ArcCore::VDPS_IMPLICIT);
  Fill(entry, choice);
  return JRV_OK;
}

JRV_STATUS VD_ArcSupp_AddRemovePartSelect(PartSelectCheck check, SelectList* list, CPartition* part,
                                          const PartSelectChoice& choice,
                                          VD_Arc::VDVolumeMembers members) {
  if (!list || !CBaseObj::Valid(part)) return JRV_E_BAD_PARAMETER;
  if (choice.add) {
    if (part->IsFreeSpace()) return JRV_OK;
    if (check == PartSelectCheck::Backup) {
      if (!part->IsActionEnable(CPartition::ACTION_BACKUP))
        return choice.implicit ? JRV_OK : JRV_E_PART_UNSUPPORTED;
      if (choice.implicit && !BackupKistIsUsual() && IsHiddenBackup(part)) return JRV_OK;
    }
  }
  if (!part->IsDynamic()) return VD_ArcSupp_AddRemovePartSelectInternal(list, part, choice);

  auto* volume = static_cast<CDynamicVolume*>(part);
  if (!CDynamicVolume::Valid(volume)) return JRV_E_INTERNAL;
  std::unique_ptr<CDynamicVolume*[]> pieces(volume->GetVolumePartitions(nullptr));
  if (!pieces) return JRV_E_INTERNAL;
  PartSelectChoice each = choice;
  each.size = 0;
  for (size_t i = 0; pieces[i]; ++i) {
    const JRV_STATUS rc = VD_ArcSupp_AddRemovePartSelectInternal(list, pieces[i], each);
    if (rc != JRV_OK) return rc;
    if (members == VD_Arc::VDVolumeMembers::FirstOnly) break;
  }
  return JRV_OK;
}

JRV_STATUS VD_ArcSupp_CreateArcPartSelectListInternal(const _VIRTUAL_DRIVES_ARCHIVE_ITEM* items,
                                                      uint32_t count, VD_Arc::VDArc* arc,
                                                      SelectList* list, PtrsList<CDisk>* disks,
                                                      VD_Arc::VDVolumeMembers members,
                                                      VD_Arc::VDItemPass which) {
  if (!arc || !list || !disks || (count && !items)) return JRV_E_BAD_PARAMETER;
  const Pass pass{arc, list, disks, members,
                  (static_cast<uint16_t>(arc->flags) & VD_Arc::VDARC_SNAPSHOT) != 0};
  if (count == 0) return which == VD_Arc::VDItemPass::Include ? ChooseEverything(pass) : JRV_OK;
  for (uint32_t i = 0; i < count; ++i) {
    _VIRTUAL_DRIVES_ARCHIVE_ITEM item;
    std::memcpy(&item, &items[i], sizeof item);
    if (JRV_STATUS rc = ChooseItem(pass, item, which); rc != JRV_OK) return rc;
  }
  return JRV_OK;
}

JRV_STATUS VD_ArcSupp_CreateArcPartSelectList(const _VIRTUAL_DRIVES_ARCHIVE_ITEM* items,
                                              uint32_t count, VD_Arc::VDArc* arc, SelectList* list,
                                              PtrsList<CDisk>* disks,
                                              VD_Arc::VDVolumeMembers members) {
  if (!arc || !list || !disks) return JRV_E_BAD_PARAMETER;
  SelectList chosen;
  JRV_STATUS rc = VD_ArcSupp_CreateArcPartSelectListInternal(items, count, arc, &chosen, disks,
                                                             members, VD_Arc::VDItemPass::Include);
  if (rc == JRV_OK)
    rc = VD_ArcSupp_CreateArcPartSelectListInternal(items, count, arc, &chosen, disks, members,
                                                    VD_Arc::VDItemPass::Exclude);
  if (rc != JRV_OK) return rc;
  const uint32_t expected = chosen.getCount();
  list->clear();
  rc = MoveInDiskOrder(disks, &chosen, list);
  if (rc == JRV_OK && list->getCount() != expected) rc = JRV_E_INTERNAL;
  return rc;
}

uint32_t VD_ArcSupp_GetPartSelectDisksList(SelectList* list, uint32_t* error, CDisk*** array,
                                           PtrsList<uint32_t>* indexes) {
  if (array) *array = nullptr;
  if (!list) return 0;
  PtrsList<CDisk> seen;
  seen.setNoDelete(true);
  for (auto it = list->begin(); it.isValid(); it++) {
    const _VDPartSelect* e = it.get();
    if (!e || !CBaseObj::Valid(e->part)) continue;
    CDisk* disk = e->part->GetDisk();
    if (disk && !seen.isInList(disk) && !seen.addToTail(disk).isValid()) {
      if (error) *error = JRV_E_NO_MEMORY;
      return seen.getCount();
    }
    if (!indexes) continue;
    bool known = false;
    for (auto i = indexes->begin(); i.isValid() && !known; i++)
      known = i.get() && *i == e->disk_index;
    if (known) continue;
    auto* copy = new (std::nothrow) uint32_t(e->disk_index);
    if (!copy || !indexes->addToTail(copy).isValid()) {
      delete copy;
      if (error) {
        *error = JRV_E_NO_MEMORY;
        break;
      }
    }
  }
  const uint32_t count = seen.getCount();
  if (array && count) {
    *array = new (std::nothrow) CDisk*[count]();
    if (!*array) {
      if (error) *error = JRV_E_NO_MEMORY;
      return count;
    }
    uint32_t i = 0;
    for (auto it = seen.begin(); it.isValid(); it++) (*array)[i++] = it.get();
  }
  return count;
}

}  // namespace VD_ArcSupp
