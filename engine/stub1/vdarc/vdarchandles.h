// SPDX-License-Identifier: GPL-2.0-or-later
// The frozen disk and partition descriptions of an archive record: made
// from the live model when a backup runs, and turned back into the
// engine's disk and partition information records when an archive is read,
// restored or shown. Rebuilding mirrors the fill field for field, and
// recomputes what the engine derives (limits, allowed actions, type texts)
// rather than trusting a stored copy of it.
#pragma once

#include "engine/api/actblocks_backup.h"
#include "engine/api/actblocks_part.h"
#include "engine/api/diskinfo.h"
#include "engine/stub1/vdarc/vdarc.h"

class CDisk;
class CPartition;

namespace VD_Arc {

// Sizes the rebuilt records announce in their first word.
inline constexpr uint32_t kDiskInfoSize = sizeof(_DISK_INFO);
inline constexpr uint32_t kPartInfoSize = sizeof(_PARTITION_INFO);

// Which of a record's two descriptions to read.
enum class VDHandleKind { Source, Archived };

// Fills the handle from the disk's information record. Does nothing when
// either pointer is null or the record cannot be had.
void VD_Arc_FillVDDiskHandle(_VDDiskHandle* handle, CDisk* disk);
// A whole disk information record from a handle; nothing without both.
void VD_Arc_FillDiskInfoFromVDDiskHandle(_DISK_INFO* info, const _VDDiskHandle* handle);
// From the source or the archived handle of a disk record. With the
// archived handle and a selector the record is renumbered to the
// selector's disk index.
void VD_Arc_FillDiskInfoFromVDArcDisk(_DISK_INFO* info, const _VDArcDisk* disk, VDHandleKind kind,
                                      const _VIRTUAL_DRIVES_ARCHIVE_ITEM_SELECTOR* selector);

// Fills the handle from the partition's information record (with the
// Windows check and the redistribution's allowed actions). Does nothing
// when either pointer is null or the record cannot be had.
void VD_Arc_FillVDPartHandle(_VDPartHandle* handle, CPartition* part);
// A whole partition information record from a handle; nothing without
// both.
void VD_Arc_FillPartInfoFromVDPartHandle(_PARTITION_INFO* info, const _VDPartHandle* handle);
// From the source or the archived handle of a partition record. With the
// archived handle and a selector the record is renumbered to the
// selector's disk and partition indexes.
void VD_Arc_FillPartInfoFromVDArcPart(_PARTITION_INFO* info, const _VDArcPart* part,
                                      VDHandleKind kind,
                                      const _VIRTUAL_DRIVES_ARCHIVE_ITEM_SELECTOR* selector);

}  // namespace VD_Arc
