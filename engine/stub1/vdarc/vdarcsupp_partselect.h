// SPDX-License-Identifier: GPL-2.0-or-later
// Selections of real partitions (CPartition objects of a computer model)
// for the copies of a backup, an increment or a restore: the add/remove
// primitive that every selection shares, where a choice the caller named
// always beats one that was only implied; the restore's archive items
// turned into the partitions found, by start sector, on the disks that
// hold the archive's data; and the distinct disks a selection touches.
#pragma once
#include <cstdint>

#include "engine/api/actblocks_backup.h"
#include "engine/stub1/vdarc/vdarc.h"
#include "engine/stub1/vdarc/vdarccore_desc.h"
#include "engine/stub1/vdarc/vdarcitemsel.h"
#include "mirel/errorcodes.h"
#include "prim/ptrslist.h"

class CDisk;
class CPartition;

namespace VD_ArcSupp {

using SelectList = PtrsList<VD_ArcCore::_VDPartSelect>;

// What one add or remove asks for. `snapshot` and `keep_existing` count
// only with `files`.
struct PartSelectChoice {
  bool add = true;
  bool implicit = false;
  bool files = false;
  bool snapshot = false;
  bool keep_existing = false;
  VD_Arc::_VDArcPart* arc_part = nullptr;  // the archive record it comes from (restore)
  // Copied into the entry when given; else the entry's indexes stay.
  const _VIRTUAL_DRIVES_ARCHIVE_ITEM_SELECTOR* selector = nullptr;
  uint64_t exclude_list = 0;
  uint64_t exclude_writer_list = 0;
  uint64_t file_mask_list = 0;  // kept only with `files`
  uint64_t size = 0;            // sectors; 0 keeps the archived size
};

// Whether an add checks that the partition may be backed up.
enum class PartSelectCheck { None, Backup };

// Adds, upgrades or removes the one entry of `part` (same disk number and
// start sector). JRV_OK, JRV_E_NO_MEMORY, or JRV_E_INTERNAL when the entry
// to remove cannot be taken out of the list.
JRV_STATUS VD_ArcSupp_AddRemovePartSelectInternal(SelectList* list, CPartition* part,
                                                  const PartSelectChoice& choice);

// The same with the checks of a backup selection and a dynamic volume
// widened to its members (FirstOnly: the first member alone). Free space
// is never selected. With the backup check, a partition that may not be
// backed up is left out when implied and refused (JRV_E_PART_UNSUPPORTED)
// when named; an implied hidden backup partition is left out unless the
// settings treat it as any other volume.
JRV_STATUS VD_ArcSupp_AddRemovePartSelect(PartSelectCheck check, SelectList* list, CPartition* part,
                                          const PartSelectChoice& choice,
                                          VD_Arc::VDVolumeMembers members);

// One pass over the restore's items. `disks` holds at position i the disk
// of archive disk i. JRV_E_INVALID_ARCHIVE when an archive partition has no
// matching partition there; JRV_E_INTERNAL for a disk missing from `disks`;
// JRV_E_DISK_NOT_EXCLUDABLE for a whole disk with the exclude bit.
JRV_STATUS VD_ArcSupp_CreateArcPartSelectListInternal(const _VIRTUAL_DRIVES_ARCHIVE_ITEM* items,
                                                      uint32_t count, VD_Arc::VDArc* arc,
                                                      SelectList* list, PtrsList<CDisk>* disks,
                                                      VD_Arc::VDVolumeMembers members,
                                                      VD_Arc::VDItemPass which);

// Both passes, then `list` emptied and refilled in the order of `disks`
// and, on each disk, of its partitions. On failure `list` may hold a part.
JRV_STATUS VD_ArcSupp_CreateArcPartSelectList(const _VIRTUAL_DRIVES_ARCHIVE_ITEM* items,
                                              uint32_t count, VD_Arc::VDArc* arc, SelectList* list,
                                              PtrsList<CDisk>* disks,
                                              VD_Arc::VDVolumeMembers members);

// The number of distinct disks of the list's valid partitions, in
// first-seen order. `array` (may be null) receives a new array of them
// (null when there are none) that the caller frees with delete[];
// `indexes` (may be null) gets a new copy of each distinct archive disk
// index, which the list owns. `error` (may be null) gets JRV_E_NO_MEMORY
// when an allocation fails.
uint32_t VD_ArcSupp_GetPartSelectDisksList(SelectList* list, uint32_t* error, CDisk*** array,
                                           PtrsList<uint32_t>* indexes);

}  // namespace VD_ArcSupp
