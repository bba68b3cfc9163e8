// SPDX-License-Identifier: GPL-2.0-or-later
// What a full backup into virtual containers takes of the computer model:
// the items of its request turned into the ordered list of selected
// partitions, the selected partitions turned into copy descriptors, and
// the refusal of an archive folder that lies on what it backs up. The
// operation manager also asks a stored backup which partitions it touches
// through VD_ArcSupp_GetBackupPartList.
//
// A selection list is an owning PtrsList of _VDPartSelect in the order of
// the computer model (disk by disk, each disk's partitions by position).
// Every inclusion of a request is applied before any exclusion, whatever
// the order of its items.
#pragma once
#include <cstdint>

#include "engine/stub1/vdarc/vdarccore_desc.h"
#include "engine/stub1/vdarc/vdarcitemsel.h"
#include "mirel/errorcodes.h"
#include "prim/ptrslist.h"

class CPartition;
class CStubMan;
class IVDArcHost;
struct _BACKUP_TO_VIRTUAL_DRIVES_INFO;
struct _BACKUP_TO_VIRTUAL_DRIVES_ITEM;
struct _STUB_FILE_INFO;

namespace VD_ArcSupp {

using VDPartSelectList = PtrsList<VD_ArcCore::_VDPartSelect>;

// Whether the ordered selection keeps the file-level entries.
enum class VDFileEntries { Keep, Leave };

// Most items one request may carry; a request beyond it is refused.
constexpr uint32_t kMaxBackupItems = 65536;

// The items of a request block of `length` bytes. A block shorter than its
// fixed part, or whose item count reaches past its end, is refused with
// JRV_E_PARAM_TOO_SMALL; a count above kMaxBackupItems with
// JRV_E_BAD_PARAMETER. On success *items points into the block (null when
// the count is 0) and *count is the count.
JRV_STATUS VD_ArcSupp_GetBackupItems(const void* block, uint64_t length,
                                     const _BACKUP_TO_VIRTUAL_DRIVES_ITEM** items, uint32_t* count);

// The entry of a partition (same disk number and start sector; an invalid
// partition has none) or, without a partition, the entry whose archive
// partition record is arcPart. Null when none or with neither.
VD_ArcCore::_VDPartSelect* VD_ArcSupp_GetPartSelect(VDPartSelectList* list, CPartition* part,
                                                    VD_Arc::_VDArcPart* arcPart);

// Appends one copy descriptor of the partition to descList: a
// PtrsList<_VDPartBDesc> with backup set, else a PtrsList<_VDPartRDesc>.
// A partition without an entry in the selection is marked not copied. A
// deduplicated archive partition while the dedup setting is off gives
// JRV_E_DEDUP_UNAVAILABLE (a backup descriptor is then not appended, a
// restore descriptor still is). With a backup and no archive partition,
// `dedup` asks for the dedup store when the setting allows it.
JRV_STATUS VD_ArcSupp_AddPartDesc(bool backup, VDPartSelectList* selection, void* descList,
                                  CPartition* part, bool dedup);

// One pass over the items of a request block of `length` bytes: the
// inclusions (whole disks and partitions without the exclude bit), or the
// exclusions. Items whose object is gone are skipped. A dynamic volume
// adds all its members or, with FirstOnly, the first.
JRV_STATUS VD_ArcSupp_CreateBackupPartSelectListInternal(
    CStubMan* man, const _BACKUP_TO_VIRTUAL_DRIVES_INFO* block, uint64_t length,
    VDPartSelectList* list, VD_Arc::VDVolumeMembers members, VD_Arc::VDItemPass pass);

// The ordered selection of a request block into `out` (emptied first).
JRV_STATUS VD_ArcSupp_CreateBackupPartSelectList(CStubMan* man,
                                                 const _BACKUP_TO_VIRTUAL_DRIVES_INFO* block,
                                                 uint64_t length, VDPartSelectList* out,
                                                 VD_Arc::VDVolumeMembers members,
                                                 VDFileEntries fileEntries);

// The selected partitions of a request block appended to `out` in
// selection order; `out` is made a non-owning list.
JRV_STATUS VD_ArcSupp_GetBackupPartList(CStubMan* man, const _BACKUP_TO_VIRTUAL_DRIVES_INFO* block,
                                        uint64_t length, PtrsList<CPartition>* out,
                                        VD_Arc::VDVolumeMembers members, VDFileEntries fileEntries);

// JRV_E_BACKUP_TO_ITSELF when the partition that holds the archive folder
// is selected (same disk number and partition number); *toItself (may be
// null) is then set to true and is otherwise left alone. A folder on no
// partition of the model (a share, a host path outside it) passes.
JRV_STATUS VD_ArcSupp_CheckBackupToItself(IVDArcHost* man, _STUB_FILE_INFO* folder,
                                          VDPartSelectList* selection, bool* toItself);

}  // namespace VD_ArcSupp
