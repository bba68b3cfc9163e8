// SPDX-License-Identifier: GPL-2.0-or-later
// The working list of selected archive partitions (vdarcitemsel.h).
#include "engine/stub1/vdarc/vdarcitemsel.h"

#include <cstring>
#include <memory>
#include <new>

#include "engine/api/actblocks_part.h"
#include "engine/api/diskinfo.h"
#include "engine/stub1/model/part/dyninfo.h"
#include "engine/stub1/services/customliststore.h"
#include "engine/stub1/services/enginetexts.h"
#include "engine/stub1/vdarc/vdarchandles.h"
#include "engine/stub1/vdarc/vdarcwalk.h"
#include "prim/guid.h"

namespace VD_Arc {

namespace {

using ItemList = PtrsList<_VDArcItemSelector>;

_VIRTUAL_DRIVES_ARCHIVE_ITEM_SELECTOR Key(uint32_t disk, uint32_t part) {
  _VIRTUAL_DRIVES_ARCHIVE_ITEM_SELECTOR key{};
  key.diskIndex = disk;
  key.partIndex = part;
  return key;
}

// The facts of a partition record that the selection reads, taken from
// its archived copy. The records are large, so they live on the heap.
struct PartFacts {
  uint64_t state = 0;
  GUID volumeGuid{};
  char volumeUuid[40] = {};
};

bool ReadPartFacts(const _VDArcPart* part, PartFacts* facts) {
  auto info = std::unique_ptr<_PARTITION_INFO>(new (std::nothrow) _PARTITION_INFO);
  if (!info) return false;
  std::memset(static_cast<void*>(info.get()), 0, sizeof(_PARTITION_INFO));
  VD_Arc_FillPartInfoFromVDArcPart(info.get(), part, VDHandleKind::Archived, nullptr);
  facts->state = info->stateFlags;
  DynVolumeInfoLdm ldm;
  DynVolumeInfoLvm lvm;
  std::memcpy(&ldm, info->dynamicVolumeInfo, sizeof ldm);
  std::memcpy(&lvm, info->dynamicVolumeInfo, sizeof lvm);
  facts->volumeGuid = ldm.volumeGuid;
  std::memcpy(facts->volumeUuid, lvm.volumeUuid, sizeof facts->volumeUuid);
  return true;
}

bool ReadDiskProperties(const _VDArcDisk* disk, uint32_t* properties) {
  auto info = std::unique_ptr<_DISK_INFO>(new (std::nothrow) _DISK_INFO);
  if (!info) return false;
  std::memset(static_cast<void*>(info.get()), 0, sizeof(_DISK_INFO));
  VD_Arc_FillDiskInfoFromVDArcDisk(info.get(), disk, VDHandleKind::Archived, nullptr);
  *properties = info->properties[0] | (uint32_t{info->properties[1]} << 8) |
                (uint32_t{info->properties[2]} << 16);
  return true;
}

// Whether `member` (on a disk of a volume manager, LVM or not) belongs to
// the volume of `chosen`. An empty identity names no volume.
bool SameVolume(const PartFacts& chosen, const PartFacts& member, bool lvmDisk) {
  if (!(member.state & PINFO_DYNAMIC)) return false;
  if (lvmDisk) {
    return (chosen.state & PINFO_LVM) && !EngineTexts::IsEmptyUUID(chosen.volumeUuid) &&
           EngineTexts::AreUUIDsEqual(chosen.volumeUuid, member.volumeUuid);
  }
  return !(chosen.state & PINFO_LVM) && !prim::IsEmptyGUID(&chosen.volumeGuid) &&
         prim::AreGUIDsEqual(&chosen.volumeGuid, &member.volumeGuid);
}

// Every record of the archive that belongs to it, by its indexes; stops at
// the first look-up error or when `visit` answers something but JRV_OK
// (kStop ends the walk with JRV_OK).
constexpr JRV_STATUS kStop = 0xFFFFFFFFu;

template <class Visit>
JRV_STATUS ForEachDisk(VDArc* arc, Visit visit) {
  const uint32_t disks = VD_Arc_GetVDArcDisksNumber(arc);
  for (uint32_t d = 0; d < disks; ++d) {
    JRV_STATUS rc = JRV_OK;
    _VDArcDisk* disk = VD_Arc_GetVDArcDisk(arc, d, &rc, VDRecords::Present);
    if (!disk) return rc != JRV_OK ? rc : JRV_E_INVALID_ARCHIVE;
    rc = visit(d, disk);
    if (rc == kStop) return JRV_OK;
    if (rc != JRV_OK) return rc;
  }
  return JRV_OK;
}

template <class Visit>
JRV_STATUS ForEachPart(_VDArcDisk* disk, Visit visit) {
  const uint32_t parts = VD_Arc_GetVDArcDiskPartsNumber(disk);
  for (uint32_t p = 0; p < parts; ++p) {
    JRV_STATUS rc = JRV_OK;
    _VDArcPart* part = VD_Arc_GetVDArcPart(disk, p, &rc, VDRecords::Present);
    if (!part) return rc != JRV_OK ? rc : JRV_E_INVALID_ARCHIVE;
    rc = visit(p, part);
    if (rc != JRV_OK) return rc;
  }
  return JRV_OK;
}

// The stored mask list `which` (0, 1 or 2) of a partition record, inside
// the record's stored length; null with length 0 when it is empty or does
// not fit.
const char* StoredList(const _VDArcPart* part, int which, uint32_t* length) {
  const uint32_t lengths[3] = {part->maskListLength1, part->maskListLength2, part->maskListLength3};
  uint64_t at = kVDArcPartFixedSize;
  for (int i = 0; i < which; ++i) at += lengths[i];
  *length = 0;
  if (lengths[which] == 0 || at + lengths[which] > static_cast<uint32_t>(part->length))
    return nullptr;
  const char* list = reinterpret_cast<const char*>(part) + at;
  if (list[0] == '\0') return nullptr;
  *length = lengths[which];
  return list;
}

// The record's three stored lists registered as custom lists; an empty one
// gives 0.
JRV_STATUS RegisterStoredLists(const _VDArcPart* part, VDArcItemChoice* choice) {
  uint64_t* ids[3] = {&choice->exclude_list, &choice->exclude_writer_list, &choice->file_mask_list};
  for (int i = 0; i < 3; ++i) {
    *ids[i] = 0;
    uint32_t length = 0;
    const char* list = StoredList(part, i, &length);
    if (!list) continue;
    uint32_t error = JRV_OK;
    *ids[i] = CustomListStore::AddCustomList(list, length, &error);
    if (*ids[i] == 0) return error != JRV_OK ? error : JRV_E_NO_MEMORY;
  }
  return JRV_OK;
}

VDArcItemChoice ItemChoice(const _VIRTUAL_DRIVES_ARCHIVE_ITEM& item, bool add, bool implicit) {
  VDArcItemChoice c;
  c.add = add;
  c.implicit = implicit;
  c.files = (item.flags & VD_ITEM_FILE_LEVEL) != 0;
  c.exclude_list = item.excludeListId;
  c.exclude_writer_list = item.writerListId;
  c.file_mask_list = item.fileMaskListId;
  return c;
}

// Every partition of the disk that `wanted` accepts, through the
// volume-wide add or remove.
template <class Wanted>
JRV_STATUS ChooseOnDisk(VDArc* arc, _VDArcDisk* disk, uint32_t diskIndex,
                        const VDArcItemChoice& choice, ItemList* list, VDVolumeMembers members,
                        Wanted wanted) {
  return ForEachPart(disk, [&](uint32_t p, _VDArcPart* part) -> JRV_STATUS {
    PartFacts facts;
    if (!ReadPartFacts(part, &facts)) return JRV_E_NO_MEMORY;
    if (!wanted(facts.state)) return JRV_OK;
    const auto key = Key(diskIndex, p);
    return VD_Arc_AddRemoveVDArcPartItemSelector(arc, part, &key, list, choice, members);
  });
}

bool NotExtended(uint64_t state) { return !(state & PINFO_EXTENDED); }
bool Logical(uint64_t state) { return !(state & (PINFO_PRIMARY | PINFO_EXTENDED)); }

// No items: every non-extended partition, implied, with its own lists.
JRV_STATUS ChooseEverything(VDArc* arc, ItemList* list, VDVolumeMembers members) {
  return ForEachDisk(arc, [&](uint32_t d, _VDArcDisk* disk) -> JRV_STATUS {
    return ForEachPart(disk, [&](uint32_t p, _VDArcPart* part) -> JRV_STATUS {
      PartFacts facts;
      if (!ReadPartFacts(part, &facts)) return JRV_E_NO_MEMORY;
      if (!NotExtended(facts.state)) return JRV_OK;
      VDArcItemChoice choice;
      choice.implicit = true;
      choice.files = (part->flags & VDARCPART_FILE_LEVEL) != 0;
      if (JRV_STATUS rc = RegisterStoredLists(part, &choice); rc != JRV_OK) return rc;
      const auto key = Key(d, p);
      return VD_Arc_AddRemoveVDArcPartItemSelector(arc, part, &key, list, choice, members);
    });
  });
}

JRV_STATUS ChooseItem(VDArc* arc, const _VIRTUAL_DRIVES_ARCHIVE_ITEM& item, ItemList* list,
                      VDVolumeMembers members, VDItemPass pass) {
  const uint32_t diskIndex = item.diskNumber;
  const uint32_t partIndex = item.partNumber;
  const bool exclude = (item.flags & VD_ITEM_EXCLUDED) != 0;
  JRV_STATUS rc = JRV_OK;
  _VDArcDisk* disk = VD_Arc_GetVDArcDisk(arc, diskIndex, &rc, VDRecords::Present);
  if (!disk) return rc != JRV_OK ? rc : JRV_E_NO_SUCH_DISK;

  if (partIndex == kVDArcWholeDisk) {
    if (pass != VDItemPass::Include) return JRV_OK;
    if (exclude) return JRV_E_DISK_NOT_EXCLUDABLE;
    return ChooseOnDisk(arc, disk, diskIndex, ItemChoice(item, true, true), list, members,
                        NotExtended);
  }
  if (exclude != (pass == VDItemPass::Exclude)) return JRV_OK;
  _VDArcPart* part = VD_Arc_GetVDArcPart(disk, partIndex, &rc, VDRecords::Present);
  if (!part) return rc != JRV_OK ? rc : JRV_E_INCOMPATIBLE_DATA;
  PartFacts facts;
  if (!ReadPartFacts(part, &facts)) return JRV_E_NO_MEMORY;
  if (facts.state & PINFO_EXTENDED)
    return ChooseOnDisk(arc, disk, diskIndex, ItemChoice(item, !exclude, true), list, members,
                        Logical);
  const auto key = Key(diskIndex, partIndex);
  return VD_Arc_AddRemoveVDArcPartItemSelector(arc, part, &key, list,
                                               ItemChoice(item, !exclude, false), members);
}

// The temporary list's entries moved into `out` in archive order.
JRV_STATUS MoveInArchiveOrder(VDArc* arc, ItemList* from, ItemList* out) {
  return ForEachDisk(arc, [&](uint32_t d, _VDArcDisk* disk) -> JRV_STATUS {
    return ForEachPart(disk, [&](uint32_t p, _VDArcPart*) -> JRV_STATUS {
      const auto key = Key(d, p);
      _VDArcItemSelector* entry = VD_Arc_GetVDArcItemSelector(&key, from);
      if (!entry) return JRV_OK;
      auto* copy = new (std::nothrow) _VDArcItemSelector(*entry);
      if (!copy) return JRV_E_NO_MEMORY;
      if (!out->addToTail(copy).isValid()) {
        delete copy;
        return JRV_E_NO_MEMORY;
      }
      from->remove(entry);
      return JRV_OK;
    });
  });
}

}  // namespace

_VDArcItemSelector* VD_Arc_GetVDArcItemSelector(const _VIRTUAL_DRIVES_ARCHIVE_ITEM_SELECTOR* key,
                                                PtrsList<_VDArcItemSelector>* list) {
  if (!key || !list) return nullptr;
  const uint32_t disk = key->diskIndex;
  const uint32_t part = key->partIndex;
  for (auto it = list->begin(); it.isValid(); it++) {
    _VDArcItemSelector* e = it.get();
    if (!e || static_cast<uint32_t>(e->selector.diskIndex) != disk) continue;
    const uint32_t entryPart = e->selector.partIndex;
    // A whole-disk key and a partition key never match each other.
    if ((part == kVDArcWholeDisk) != (entryPart == kVDArcWholeDisk)) continue;
    if (part == kVDArcWholeDisk || entryPart == part) return e;
  }
  return nullptr;
}

JRV_STATUS VD_Arc_AddRemoveVDArcPartItemSelectorInternal(
    const _VIRTUAL_DRIVES_ARCHIVE_ITEM_SELECTOR* key, PtrsList<_VDArcItemSelector>* list,
    const VDArcItemChoice& choice, _VDArcPart* part) {
  if (!key || !list) return JRV_E_BAD_PARAMETER;
  _VDArcItemSelector* entry = VD_Arc_GetVDArcItemSelector(key, list);
  if (!choice.add) {
    if (!entry) return JRV_OK;
    // An implied removal leaves a named entry alone.
    if (choice.implicit && !(entry->flags & VDAIS_IMPLICIT)) return JRV_OK;
    return list->remove(entry) ? JRV_OK : JRV_E_INTERNAL;
  }
  if (!entry) {
    auto* fresh = new (std::nothrow) _VDArcItemSelector;
    if (!fresh) return JRV_E_NO_MEMORY;
    fresh->selector = *key;
    fresh->flags = choice.implicit ? VDAIS_IMPLICIT : 0;
    fresh->part = part;
    fresh->exclude_list = choice.exclude_list;
    fresh->exclude_writer_list = choice.exclude_writer_list;
    if (choice.files) {
      fresh->flags |= VDAIS_FILE_MASKS;
      fresh->file_mask_list = choice.file_mask_list;
    }
    if (!list->addToTail(fresh).isValid()) {
      delete fresh;
      return JRV_E_NO_MEMORY;
    }
    return JRV_OK;
  }
  // An implied add never changes an entry that is there, and a named entry
  // keeps the lists of the item that named it.
  if (choice.implicit || !(entry->flags & VDAIS_IMPLICIT)) return JRV_OK;
  entry->flags = choice.files ? VDAIS_FILE_MASKS : 0;
  entry->part = part;
  entry->exclude_list = choice.exclude_list;
  entry->exclude_writer_list = choice.exclude_writer_list;
  entry->file_mask_list = choice.files ? choice.file_mask_list : 0;
  return JRV_OK;
}

JRV_STATUS VD_Arc_AddRemoveVDArcPartItemSelector(VDArc* arc, _VDArcPart* part,
                                                 const _VIRTUAL_DRIVES_ARCHIVE_ITEM_SELECTOR* key,
                                                 PtrsList<_VDArcItemSelector>* list,
                                                 const VDArcItemChoice& choice,
                                                 VDVolumeMembers members) {
  if (!part || !list) return JRV_E_BAD_PARAMETER;
  PartFacts chosen;
  if (!ReadPartFacts(part, &chosen)) return JRV_E_NO_MEMORY;
  if (!(chosen.state & PINFO_DYNAMIC))
    return VD_Arc_AddRemoveVDArcPartItemSelectorInternal(key, list, choice, part);
  if (!arc) return JRV_E_BAD_PARAMETER;

  return ForEachDisk(arc, [&](uint32_t d, _VDArcDisk* disk) -> JRV_STATUS {
    uint32_t properties = 0;
    if (!ReadDiskProperties(disk, &properties)) return JRV_E_NO_MEMORY;
    if (!(properties & DINFO_DYNAMIC)) return JRV_OK;
    const bool lvmDisk = (properties & DINFO_LVM) != 0;
    // kStop from the partitions ends the walk over the disks too.
    return ForEachPart(disk, [&](uint32_t p, _VDArcPart* candidate) -> JRV_STATUS {
      PartFacts facts;
      if (!ReadPartFacts(candidate, &facts)) return JRV_E_NO_MEMORY;
      if (!SameVolume(chosen, facts, lvmDisk)) return JRV_OK;
      const auto memberKey = Key(d, p);
      JRV_STATUS st =
          VD_Arc_AddRemoveVDArcPartItemSelectorInternal(&memberKey, list, choice, candidate);
      if (st != JRV_OK) return st;
      return members == VDVolumeMembers::FirstOnly ? kStop : JRV_OK;
    });
  });
}

JRV_STATUS VD_Arc_CreateVDArcPartItemSelectorListInternal(
    CStubMan*, const _VIRTUAL_DRIVES_ARCHIVE_ITEM* items, uint32_t count, VDArc* arc,
    PtrsList<_VDArcItemSelector>* list, VDVolumeMembers members, VDItemPass pass) {
  if (!arc || !list || (count && !items)) return JRV_E_BAD_PARAMETER;
  if (count == 0)
    return pass == VDItemPass::Include ? ChooseEverything(arc, list, members) : JRV_OK;
  for (uint32_t i = 0; i < count; ++i) {
    _VIRTUAL_DRIVES_ARCHIVE_ITEM item;
    std::memcpy(&item, &items[i], sizeof item);
    if (JRV_STATUS rc = ChooseItem(arc, item, list, members, pass); rc != JRV_OK) return rc;
  }
  return JRV_OK;
}

JRV_STATUS VD_Arc_CreateVDArcPartItemSelectorList(CStubMan* man,
                                                  const _VIRTUAL_DRIVES_ARCHIVE_ITEM* items,
                                                  uint32_t count, VDArc* arc,
                                                  PtrsList<_VDArcItemSelector>* out,
                                                  VDVolumeMembers members) {
  if (!arc || !out) return JRV_E_BAD_PARAMETER;
  ItemList chosen;
  JRV_STATUS rc = VD_Arc_CreateVDArcPartItemSelectorListInternal(man, items, count, arc, &chosen,
                                                                 members, VDItemPass::Include);
  if (rc == JRV_OK)
    rc = VD_Arc_CreateVDArcPartItemSelectorListInternal(man, items, count, arc, &chosen, members,
                                                        VDItemPass::Exclude);
  if (rc != JRV_OK) return rc;
  const uint32_t expected = chosen.getCount();
  out->clear();
  rc = MoveInArchiveOrder(arc, &chosen, out);
  if (rc == JRV_OK && out->getCount() != expected) rc = JRV_E_INTERNAL;
  return rc;
}

uint32_t VD_Arc_GetVDArcPartItemsDisksNumber(PtrsList<_VDArcItemSelector>* list) {
  if (!list) return 0;
  ItemList disks;
  for (auto it = list->begin(); it.isValid(); it++) {
    const _VDArcItemSelector* e = it.get();
    if (!e) continue;
    const auto key = Key(e->selector.diskIndex, kVDArcWholeDisk);
    if (VD_Arc_GetVDArcItemSelector(&key, &disks)) continue;
    auto* mark = new (std::nothrow) _VDArcItemSelector;
    if (!mark) continue;
    mark->selector = key;
    if (!disks.addToTail(mark).isValid()) delete mark;
  }
  return disks.getCount();
}

}  // namespace VD_Arc
