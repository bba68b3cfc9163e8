// SPDX-License-Identifier: GPL-2.0-or-later
// The copy descriptors of a backup, an increment or a restore: small
// in-memory records that the actions build before the copy and read after
// it. One per source disk (_VDDiskBDesc), one per partition of a backup
// (_VDPartBDesc) or restore (_VDPartRDesc), one per restore target
// (_VDTargetRDesc) and one per selected partition (_VDPartSelect). They
// live in owning PtrsList lists in the order they were added; the disks,
// partitions and archive records they point at are borrowed.
//
// They never reach a file, so they are ordinary structures sized by the
// compiler; every field reads 0 or null until its creator sets it.
#pragma once
#include <cstdint>

#include "engine/api/stubfileinfo.h"
#include "engine/stub1/vdarc/vdarc.h"
#include "mirel/errorcodes.h"
#include "prim/ptrslist.h"

class CBaseObj;
class CDisk;
class CLogFile;
class CPartition;
class CStubMan;

namespace VD_ArcCore {

// Flags of _VDPartBDesc.
enum : uint8_t {
  VDPB_PROCESSED = 0x01,   // the copy reached the partition
  VDPB_NOT_COPIED = 0x02,  // not selected, or skipped because a raw copy was refused
  VDPB_RAW = 0x04,         // copied sector by sector
  VDPB_FILES = 0x08,       // copied by files through file_mask_list
  VDPB_DEDUP = 0x10,       // stored through the deduplication store
};

// Flags of _VDPartRDesc.
enum : uint8_t {
  VDPR_PROCESSED = 0x01,
  VDPR_NOT_COPIED = 0x02,
  VDPR_BITLOCKER = 0x04,  // the archived partition was BitLocker-encrypted
  VDPR_DEDUP = 0x08,
};

// Flags of _VDTargetRDesc.
enum : uint8_t {
  VDTR_RESIZE = 0x01,    // the restored object takes new_size
  VDTR_RELAYOUT = 0x02,  // a disk target does not keep the archived layout 1:1
};

// Flags of _VDPartSelect.
enum : uint8_t {
  VDPS_IMPLICIT = 0x01,       // implied by a wider choice, not named by the caller
  VDPS_FILES = 0x02,          // file-level selection; file_mask_list is valid
  VDPS_SNAPSHOT = 0x04,       // restore of an archive made through a snapshot (with files)
  VDPS_KEEP_EXISTING = 0x08,  // a file-level restore keeps existing files
};

struct _VDDiskBDesc {
  // The disk number in source identifies the descriptor.
  VD_Arc::_VDDiskHandle source{};
  VD_Arc::_VDDiskHandle target{};          // zero until the disk is copied
  VD_Arc::_VDArcDisk* arc_disk = nullptr;  // increments: the parent's disk record
};

struct _VDPartBDesc {
  uint8_t flags = 0;  // VDPB_*
  VD_Arc::_VDGuid guid{};
  // Its disk number and first sector identify the descriptor.
  VD_Arc::_VDPartHandle source{};
  VD_Arc::_VDPartHandle target{};  // zero while not copied
  VD_Arc::_VDArcPart* arc_part = nullptr;
  uint64_t exclude_list = 0;
  uint64_t exclude_writer_list = 0;
  uint64_t file_mask_list = 0;  // only with VDPB_FILES
};

struct _VDPartRDesc {
  uint8_t flags = 0;  // VDPR_*
  VD_Arc::_VDGuid guid{};
  uint32_t disk_number = 0;  // the container disk holding the partition
  uint64_t start = 0;        // of the container partition
  uint64_t size = 0;         // sectors asked for the restored partition; 0: as archived
};

struct _VDTargetRDesc {
  _VDTargetRDesc() = default;
  _VDTargetRDesc(const _VDTargetRDesc&) = delete;
  _VDTargetRDesc& operator=(const _VDTargetRDesc&) = delete;
  // The credentials carry a password: it does not outlive the descriptor.
  ~_VDTargetRDesc();

  CBaseObj* object = nullptr;  // a CDisk or CPartition; null for a path alone
  uint8_t flags = 0;           // VDTR_*
  uint64_t new_start = 0;      // 0: none asked
  uint64_t new_size = 0;       // with VDTR_RESIZE
  _NetCredentials credentials{};
  char path[1024] = {};
};

struct _VDPartSelect {
  CPartition* part = nullptr;
  uint8_t flags = 0;  // VDPS_*
  VD_Arc::_VDArcPart* arc_part = nullptr;
  uint32_t disk_index = 0;
  uint32_t part_index = 0;
  uint64_t size = 0;  // sectors asked for the restored partition; 0: as archived
  uint64_t exclude_list = 0;
  uint64_t exclude_writer_list = 0;
  uint64_t file_mask_list = 0;  // only with VDPS_FILES
};

// The descriptor of a disk: with a disk, the first whose source carries its
// number (none: *error = 0x10010 and a log line); without one, the first
// whose arc_disk is arcDisk (none: null, silently).
_VDDiskBDesc* VD_ArcCoreBackup_GetDiskDesc(PtrsList<_VDDiskBDesc>* list, CDisk* disk,
                                           VD_Arc::_VDArcDisk* arcDisk, uint32_t* error,
                                           CLogFile* log);

// The descriptor of a partition in a backup list (backupList, a
// PtrsList<_VDPartBDesc>) or a restore list (a PtrsList<_VDPartRDesc>), by
// its disk number and start sector; a backup list without a partition is
// searched by arcPart. With a partition and no match: *error = 0x10010
// and a log line.
void* VD_ArcCore_GetPartDesc(bool backupList, void* list, CPartition* part,
                             VD_Arc::_VDArcPart* arcPart, uint32_t* error, CLogFile* log);

// Records the outcome of one copied volume or partition in the source's
// descriptors (every member of a dynamic volume, paired with the target
// volume's members over the two disk lists).
JRV_STATUS VD_ArcCore_SetVolumeDesc(bool backupList, void* list, CPartition* source,
                                    CPartition* target, bool skipped, bool raw, CLogFile* log,
                                    PtrsList<CDisk>* sourceDisks, PtrsList<CDisk>* targetDisks);

// Appends one restore target. A path that does not fit the descriptor is
// refused (0x1100A, nothing appended).
JRV_STATUS VD_ArcCoreRestore_AddTarget(CStubMan* man, PtrsList<_VDTargetRDesc>* list, void* object,
                                       bool resize, bool relayout, uint64_t newStart,
                                       uint64_t newSize, const char* path,
                                       const _NetCredentials* credentials);

// The target descriptor of a disk (same disk number) or partition (same
// disk number and start sector); a disk never matches a partition.
_VDTargetRDesc* VD_ArcCoreRestore_GetTarget(void* object, PtrsList<_VDTargetRDesc>* list);

}  // namespace VD_ArcCore
