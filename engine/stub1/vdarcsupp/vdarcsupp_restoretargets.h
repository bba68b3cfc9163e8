// SPDX-License-Identifier: GPL-2.0-or-later
// Where a restore from an archive kept in virtual disk containers writes:
// the request's targets turned into target descriptors (one per target
// disk, one per original location of an archived partition, or the one
// target partition or folder), the place an archived partition held when
// it was backed up, the real partitions a restore will change, and the
// checks that keep a restore from being impossible or from overwriting the
// archive it reads.
//
// A request block is read only through VD_ArcSupp_ReadRestoreBlock, which
// holds its counts against its length before any item or target is
// touched. None of these functions writes to a disk or a file.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/api/actblocks_backup.h"
#include "engine/api/actblocks_vdarc.h"
#include "engine/stub1/vdarc/vdarc.h"
#include "engine/stub1/vdarc/vdarccore_copyparts.h"
#include "engine/stub1/vdarc/vdarccore_desc.h"
#include "mirel/errorcodes.h"
#include "prim/ptrslist.h"

class CBaseObj;
class CComputer;
class CDisk;
class CLogFile;
class CPartition;
class CStubMan;
struct ObjID_tag;

namespace VD_ArcSupp {

using RestoreTargetList = PtrsList<VD_ArcCore::_VDTargetRDesc>;
using RestoreSelectList = PtrsList<VD_ArcCore::_VDPartSelect>;

// The request block: its fixed part with room for the first item, each
// further item, each target and each entry of the changed-partitions array.
inline constexpr uint64_t kRestoreBlockMin =
    sizeof(_RESTORE_FROM_VIRTUAL_DRIVES_INFO) + sizeof(_VIRTUAL_DRIVES_ARCHIVE_ITEM);
inline constexpr uint64_t kRestoreTargetSize = sizeof(_RESTORE_FROM_VIRTUAL_DRIVES_TARGET);
inline constexpr uint64_t kRestoreChangedEntrySize = 8;
static_assert(kRestoreBlockMin == 2174);
static_assert(kRestoreTargetSize == 1862);

// Bits of _RESTORE_FROM_VIRTUAL_DRIVES_TARGET::flags.
enum : uint8_t {
  VD_RESTORE_TARGET_SIZE_GIVEN = 0x1,     // `size` counts: the descriptor's resize
  VD_RESTORE_TARGET_NO_FREESPACES = 0x2,  // the disk does not keep the archived layout
};

// The block as its counts lay it out. Every pointer points into the block.
struct RestoreBlockView {
  _RESTORE_FROM_VIRTUAL_DRIVES_INFO* info = nullptr;
  // The archive: the block's first 2,108 bytes.
  const _VIRTUAL_DRIVES_ARCHIVE_SELECTOR* selector = nullptr;
  const _VIRTUAL_DRIVES_ARCHIVE_ITEM* items = nullptr;  // null when there are none
  uint32_t itemCount = 0;
  const _RESTORE_FROM_VIRTUAL_DRIVES_TARGET* targets = nullptr;  // null when there are none
  uint32_t targetCount = 0;
  // The changed-partitions array: only when it was asked to be checked.
  uint8_t* changed = nullptr;
  uint32_t changedCapacity = 0;
};

// Whether the changed-partitions array (capacity at 2,122) is part of what
// the block must hold. Only a planned restore reads the field as a capacity;
// the other users find an output there.
enum class RestoreChangedArray { Ignore, Check };

// The layout of a request block of `length` bytes. No block: 0x1100A; one
// shorter than 2,174 bytes, or whose items, targets (and, when checked,
// changed-partitions array) reach past its end: 0x1101A. Nothing in the
// block is changed.
JRV_STATUS VD_ArcSupp_ReadRestoreBlock(void* block, uint64_t length, RestoreChangedArray changed,
                                       RestoreBlockView* out);

// The live object a target names: its handle, or with none its identifier
// (a stored action has its handles turned into identifiers), the disks of
// `skip` left out of a look-up by identifier. Null when none.
CBaseObj* VD_ArcSupp_GetRestoreTargetObject(CStubMan* man,
                                            const _RESTORE_FROM_VIRTUAL_DRIVES_TARGET& target,
                                            PtrsList<CDisk>* skip);

// Writes the handles of `parts`, in list order, into the checked
// changed-partitions array and their number into the field at 2,122. More
// partitions than the capacity: 0x1101A and nothing written. `count` (may
// be null) gets the number of partitions either way.
JRV_STATUS VD_ArcSupp_PutRestoreChangedParts(const RestoreBlockView& view,
                                             PtrsList<CPartition>* parts, uint32_t* count);

// Fills `targets` for the block's restore mode (1 disks, 2 as is, 3 one
// partition or folder; any other mode adds nothing). `first_only` reaches
// only the first member of a volume spread over disks (as is); with
// `skip_file_level` targets that would only receive files are left out.
// `computer` (may be null: the manager's) is searched for the original
// locations; `log` may be null. On failure the descriptors appended before
// it stay in `targets`.
JRV_STATUS VD_ArcSupp_CreateRestoreTargetObjList(CStubMan* man, void* block, uint64_t length,
                                                 VD_Arc::VDArc* arc, RestoreTargetList* targets,
                                                 bool first_only, bool skip_file_level,
                                                 CComputer* computer, CLogFile* log);

// The disk an archived disk identifier names on `computer`: by disk GUID,
// LVM UUID or MBR signature, the disks of `skip` left out. 0x11121 when two
// disks carry the identity, else 0x1102F when none does; unless `strict`,
// a disk with the archived disk's number that is not in `skip` stands in
// when it holds nothing (empty, or a GPT disk with only its reserved
// Microsoft partition).
JRV_STATUS VD_ArcSupp_GetVDArcPartDefDisk(CComputer* computer, PtrsList<CDisk>* skip,
                                          const ObjID_tag* id, CDisk** out, bool strict);

// The place of an archived partition on `computer`: the partition or free
// space that holds its archived start (or the next cylinder start) on the
// disk of VD_ArcSupp_GetVDArcPartDefDisk. 0x11030 when nothing stands
// there, or what stands there is an extended partition, a partition of
// another start or size, or free space with less room from the archived
// start than the archived size. The object is returned through `out` also
// when a check fails; `start` (may be null) gets the archived start. Fits
// VD_ArcCore::DefaultLocationLookup.
JRV_STATUS VD_ArcSupp_GetVDArcPartDefPart(CComputer* computer, PtrsList<CDisk>* skip,
                                          VD_Arc::_VDArcPart* part, CPartition** out,
                                          unsigned long long* start, bool strict);
inline constexpr VD_ArcCore::DefaultLocationLookup kVDArcDefaultLocation =
    &VD_ArcSupp_GetVDArcPartDefPart;

// The real partitions a restore of the block changes, appended to `out`
// (made non-owning) in target order: every partition of a target disk, a
// target partition, nothing for a folder. The archive is opened through the
// list of open archives.
JRV_STATUS VD_ArcSupp_GetRestorePartList(CStubMan* man, void* block, uint64_t length,
                                         PtrsList<CPartition>* out, bool first_only,
                                         bool skip_file_level, CLogFile* log);

// Whether the block's mode, targets and the selection fit together:
// as many target disks as selected disks (disks), no targets (as is), one
// selected partition onto one partition or folder (partition). Targets
// named by identifier are looked up with `sourceDisks` left out.
JRV_STATUS VD_ArcSupp_CheckRestoreScenario(CStubMan* man, void* block, uint64_t length,
                                           RestoreSelectList* selection,
                                           PtrsList<CDisk>* sourceDisks, CLogFile* log);

// 0x1102C when a partition restore (as is: to an original location) would
// write over `holder`, the partition that holds the archive, unless only
// files are restored into a live file system. Original locations are
// searched on `targetComputer` when given, else on `computer` with
// `sourceDisks` left out. A null or invalid holder passes.
JRV_STATUS VD_ArcSupp_CheckRestorePartsToItself(CStubMan* man, CComputer* computer,
                                                CPartition* holder, bool as_is,
                                                RestoreSelectList* selection,
                                                CComputer* targetComputer,
                                                PtrsList<CDisk>* sourceDisks,
                                                RestoreTargetList* targets);

// 0x1102C when a target is the disk or the partition that holds the
// archive; 0x11043 when it is (or a target disk holds) the hidden backup
// partition, unless the settings treat that one as any other volume. A
// null or invalid holder passes.
JRV_STATUS VD_ArcSupp_CheckRestoreDisksToItself(CStubMan* man, CPartition* holder,
                                                RestoreTargetList* targets);

}  // namespace VD_ArcSupp
