// SPDX-License-Identifier: GPL-2.0-or-later
// The targets of a restore from an archive kept in virtual disk containers
// and the real partitions it changes (vdarcsupp_restoretargets.h).
#include "engine/stub1/vdarcsupp/vdarcsupp_restoretargets.h"

#include <cstring>

#include "engine/api/objid.h"
#include "engine/base/baseobj.h"
#include "engine/base/handles.h"
#include "engine/base/logfile.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/vdarc/vdarcitemsel.h"
#include "engine/stub1/vdarc/vdarclist.h"

// The block's first bytes are the archive selector every archive action
// starts with.
static_assert(offsetof(_RESTORE_FROM_VIRTUAL_DRIVES_INFO, archive) ==
              offsetof(_VIRTUAL_DRIVES_ARCHIVE_SELECTOR, file));
// VD_ArcSupp_ReadRestoreBlock gets its selector by casting the start of the block, so a field
// moved in either structure has to stop the build here.
static_assert(offsetof(_RESTORE_FROM_VIRTUAL_DRIVES_INFO, password) ==
              offsetof(_VIRTUAL_DRIVES_ARCHIVE_SELECTOR, password));
static_assert(offsetof(_RESTORE_FROM_VIRTUAL_DRIVES_INFO, raw) ==
              sizeof(_VIRTUAL_DRIVES_ARCHIVE_SELECTOR));

namespace VD_ArcSupp {

using VD_ArcCore::_VDTargetRDesc;

namespace restoretargets {

// Items begin right after the fixed part. kRestoreBlockMin is this offset plus one item, 2,174
// bytes.
constexpr uint64_t kItemsAt = sizeof(_RESTORE_FROM_VIRTUAL_DRIVES_INFO);
constexpr uint64_t kItemSize = sizeof(_VIRTUAL_DRIVES_ARCHIVE_ITEM);
constexpr size_t kFolderBytes = sizeof(_RESTORE_FROM_VIRTUAL_DRIVES_TARGET::folder);

// Only a folder text that ends inside its field is read: an unterminated
// one would name whatever the bytes after it spell.
bool FolderOf(const _RESTORE_FROM_VIRTUAL_DRIVES_TARGET& target, char (&folder)[kFolderBytes]) {
  // strnlen returns the full field size when it meets no terminator, which is the refused case. A
  // text one byte shorter than the field still fits with its zero.
  const size_t n = strnlen(target.folder, kFolderBytes);
  if (n == kFolderBytes) return false;
  std::memcpy(folder, target.folder, n);
  folder[n] = 0;
  return true;
}

// Each target must resolve to a live disk that allows the restore action. The first bad one ends
// the loop, and descriptors added for earlier targets stay in the list.
JRV_STATUS DiskTargets(CStubMan* man, const RestoreBlockView& v, RestoreTargetList* targets,
                       CLogFile* log) {
  if (v.targetCount == 0) {
    LogPrint(log, "!!!Error: No input target disks\n");
    return JRV_E_BAD_PARAMETER;
  }
  for (uint32_t i = 0; i < v.targetCount; ++i) {
    const _RESTORE_FROM_VIRTUAL_DRIVES_TARGET& t = v.targets[i];
    CBaseObj* obj = VD_ArcSupp_GetRestoreTargetObject(man, t, nullptr);
    // A handle or identifier that names a partition is refused here too, which is what makes the
    // cast to CDisk below valid.
    if (!obj || !obj->IsDiskObj()) {
      LogPrint(log, "!!!Error: Input target disk %u is not valid\n", i);
      return JRV_E_DISK_NOT_VALID;
    }
    auto* disk = static_cast<CDisk*>(obj);
    if (!disk->IsActionEnable(CDisk::DISK_ACTION_VC_RESTORE)) {
      LogPrint(log, "!!!Error: Disk %u is not support restore operation\n", disk->GetDiskNumber());
      return JRV_E_DISK_UNSUPPORTED;
    }
    // Position and size are handed on whatever the flags say; the first boolean tells the callee
    // whether a size was given. Flags of 0x3 give true for both booleans, 0x1 only for the first.
    const uint8_t flags = t.flags;
    if (JRV_STATUS rc = VD_ArcCore::VD_ArcCoreRestore_AddTarget(
            man, targets, disk, (flags & VD_RESTORE_TARGET_SIZE_GIVEN) != 0,
            (flags & VD_RESTORE_TARGET_NO_FREESPACES) != 0, t.position, t.size, nullptr, nullptr))
      return rc;
  }
  return JRV_OK;
}

// Extended partitions and partitions that refuse a restore are no target.
JRV_STATUS RefusedTarget(CPartition* part, const char* extendedText, CLogFile* log) {
  // The extended check comes first, so an extended partition gets the caller's own text and status
  // and not the general refusal below.
  if (part->IsExtended()) {
    LogPrint(log, "%s", extendedText);
    return JRV_E_EXTENDED_NOT_ALLOWED;
  }
  if (!part->IsActionEnable(CPartition::ACTION_RESTORE)) {
    LogPrint(log, "!!!Error: Partition %u of disk %u is not support restore operation\n",
             part->GetPartNumber(), part->GetDiskNumber());
    return JRV_E_PART_UNSUPPORTED;
  }
  return JRV_OK;
}

// True when the selector picks files by mask, or when the archived partition itself is marked as
// file level. A selector without a partition counts only by its masks.
bool FileLevel(const VD_Arc::_VDArcItemSelector& s) {
  return (s.flags & VD_Arc::VDAIS_FILE_MASKS) != 0 ||
         (s.part && (s.part->flags & VD_Arc::VDARCPART_FILE_LEVEL) != 0);
}

// Handles one selected archive partition, the k-th of count, with k starting at 1. It looks for
// the original place, refuses an unusable one, then adds a descriptor for it.
JRV_STATUS AsIsTarget(CComputer* where, VD_Arc::_VDArcItemSelector& s, uint32_t k, uint32_t count,
                      CStubMan* man, RestoreTargetList* targets, bool skipFileLevel,
                      CLogFile* log) {
  const uint32_t partIndex = s.selector.partIndex, diskIndex = s.selector.diskIndex;
  CPartition* found = nullptr;
  // The look-up is not strict, so a disk holding nothing may stand in for the archived one. It can
  // fill `found` even when it fails, so `found` is used only after a zero status.
  if (JRV_STATUS rc =
          VD_ArcSupp_GetVDArcPartDefPart(where, nullptr, s.part, &found, nullptr, false)) {
    LogPrint(log,
             "!!!Error: Original location for archive partition %u of disk %u not found "
             "(%u of %u) ... Failed\n",
             partIndex, diskIndex, k, count);
    return rc;
  }
  LogPrint(log,
           "Original location for archive partition %u of disk %u found on physical disk %u, "
           "partition %u (%u of %u) ... Ok\n",
           partIndex, diskIndex, found->GetDiskNumber(), found->GetPartNumber(), k, count);
  if (JRV_STATUS rc =
          RefusedTarget(found, "!!!Error: original target partition is extended ... Failed\n", log))
    return rc;
  // This comes after the location and refusal checks on purpose: a file-level selection is left
  // out of the targets, but still fails the request when its original place is missing or
  // unusable.
  if (skipFileLevel && FileLevel(s)) return JRV_OK;
  // Restoring as is gives no size, position, folder or credentials; the partition found above is
  // the whole target.
  return VD_ArcCore::VD_ArcCoreRestore_AddTarget(man, targets, found, false, false, 0, 0, nullptr,
                                                 nullptr);
}

JRV_STATUS AsIsTargets(CStubMan* man, const RestoreBlockView& v, VD_Arc::VDArc* arc,
                       RestoreTargetList* targets, bool firstOnly, bool skipFileLevel,
                       CComputer* computer, CLogFile* log) {
  // The targets come from the archive in this mode, so a request that also names some contradicts
  // itself and is refused.
  if (v.targetCount != 0) {
    LogPrint(log, "!!!Error: No need to pass targets to restore as is\n");
    return JRV_E_BAD_PARAMETER;
  }
  if (!arc) return JRV_E_BAD_PARAMETER;
  // An index made afterwards for existing containers knows no source.
  if (arc->flags & VD_Arc::VDARC_INDEX_AFTERWARDS) return JRV_E_VD_ARC_UNSUPPORTED;
  PtrsList<VD_Arc::_VDArcItemSelector> selectors;
  // The requested items are expanded into one selector per archived partition. For a volume spread
  // over several disks, `firstOnly` decides whether one member or all of them are looked up.
  JRV_STATUS rc = VD_Arc::VD_Arc_CreateVDArcPartItemSelectorList(
      man, v.items, v.itemCount, arc, &selectors,
      firstOnly ? VD_Arc::VDVolumeMembers::FirstOnly : VD_Arc::VDVolumeMembers::All);
  if (rc != JRV_OK) return rc;
  CComputer* where = computer ? computer : man->GetComputer();
  // Without a model nothing can be found: never an answer of 0 then.
  if (!where) return man->GetLastError() != JRV_OK ? man->GetLastError() : JRV_E_BAD_COMPUTER;
  const uint32_t count = selectors.getCount();
  LogPrint(log, "\nTry to find original locations for %u archive partitions:\n", count);
  uint32_t k = 0;
  // The loop stops at the first failing selector, and its status is returned after the closing
  // blank line is logged.
  for (auto it = selectors.begin(); it.isValid() && rc == JRV_OK; it++)
    rc = AsIsTarget(where, *it, ++k, count, man, targets, skipFileLevel, log);
  LogPrint(log, "\n");
  return rc;
}

// Exactly one item goes to exactly one target, which is either a partition or a folder. The
// partition may be missing only when a folder is named.
JRV_STATUS PartitionTarget(CStubMan* man, const RestoreBlockView& v, RestoreTargetList* targets,
                           bool skipFileLevel, CLogFile* log) {
  if (v.targetCount != 1) {
    LogPrint(log, "!!!Error: Only one target partition must be selected for restore\n");
    return JRV_E_BAD_PARAMETER;
  }
  if (v.itemCount != 1) {
    LogPrint(log, "!!!Error: Only one archive item must be selected for restore\n");
    return JRV_E_BAD_PARAMETER;
  }
  const _RESTORE_FROM_VIRTUAL_DRIVES_TARGET& t = v.targets[0];
  char folder[kFolderBytes];
  // The folder is checked before the look-up, so an unterminated text fails the request even when
  // the target names a good partition.
  if (!FolderOf(t, folder)) return JRV_E_BAD_PARAMETER;
  CPartition* part = CPartition::FromObject(VD_ArcSupp_GetRestoreTargetObject(man, t, nullptr));
  if (part) {
    if (JRV_STATUS rc =
            RefusedTarget(part, "!!!Error: Input target partition is extended ... Failed\n", log))
      return rc;
  } else if (!folder[0]) {
    LogPrint(log, "!!!Error: Input target partition is not valid\n");
    return JRV_E_BAD_PARTITION_ID;
  }
  // The decision rests on the item's own flag in the request, as this mode builds no selectors and
  // never sees the archive.
  if (skipFileLevel && (v.items[0].flags & VD_ITEM_FILE_LEVEL)) return JRV_OK;
  // `part` may be null here, and then the folder text alone names the target. The free-space flag
  // is not taken from the request, as it concerns whole disks.
  return VD_ArcCore::VD_ArcCoreRestore_AddTarget(man, targets, part,
                                                 (t.flags & VD_RESTORE_TARGET_SIZE_GIVEN) != 0,
                                                 false, t.position, t.size, folder, &t.credentials);
}

// A disk stands for every partition the Ex walk returns, a partition for itself. A null object, as
// a folder target has, adds nothing. The caller passes `rc` as JRV_OK, and it changes only when
// the list cannot grow.
void AppendChanged(CBaseObj* obj, PtrsList<CPartition>* out, JRV_STATUS* rc) {
  if (!obj) return;
  if (obj->IsDiskObj()) {
    auto* disk = static_cast<CDisk*>(obj);
    for (CPartition* p = disk->GetFirstPartitionEx(); p && *rc == JRV_OK;
         p = disk->GetNextPartitionEx(p))
      if (!out->addToTail(p).isValid()) *rc = JRV_E_NO_MEMORY;
  } else if (CPartition* part = CPartition::FromObject(obj)) {
    if (!out->addToTail(part).isValid()) *rc = JRV_E_NO_MEMORY;
  }
}

}  // namespace restoretargets

using namespace restoretargets;

CBaseObj* VD_ArcSupp_GetRestoreTargetObject(CStubMan* man,
                                            const _RESTORE_FROM_VIRTUAL_DRIVES_TARGET& target,
                                            PtrsList<CDisk>* skip) {
  if (!man) return nullptr;
  CBaseObj* obj = nullptr;
  // A non-zero handle decides alone: if it is stale the result is null, with no second try by
  // identifier, and `skip` has no effect on it.
  if (const uint64_t handle = target.handle; handle != 0) {
    obj = ObjectFromHandle(handle);
  } else {
    ObjID_tag id;
    // The identifier is copied into a local of the type the look-up takes, so nothing is assumed
    // about its alignment inside the block.
    std::memcpy(&id, &target.id, sizeof id);
    obj = man->GetObjByID(&id, 0, skip);
  }
  return CBaseObj::Valid(obj) ? obj : nullptr;
}

// Checks sizes from front to back, each count being read only once the bytes holding it are known
// to exist. `out` is written only on success.
JRV_STATUS VD_ArcSupp_ReadRestoreBlock(void* block, uint64_t length, RestoreChangedArray changed,
                                       RestoreBlockView* out) {
  if (!block || !out) return JRV_E_BAD_PARAMETER;
  if (length < kRestoreBlockMin) return JRV_E_PARAM_TOO_SMALL;
  auto* bytes = static_cast<uint8_t*>(block);
  auto* info = static_cast<_RESTORE_FROM_VIRTUAL_DRIVES_INFO*>(block);
  // The counts are copied once, so the bounds checks and the finished view work from the same
  // values.
  const uint32_t itemCount = info->itemCount, targetCount = info->targetCount;
  // Counts are at most 32 bits wide, so none of the sums below can wrap.
  const uint64_t targetsAt = itemCount == 0 ? kRestoreBlockMin : kItemsAt + itemCount * kItemSize;
  const uint64_t changedAt = targetsAt + targetCount * kRestoreTargetSize;
  if (changedAt > length) return JRV_E_PARAM_TOO_SMALL;
  uint32_t capacity = 0;
  if (changed == RestoreChangedArray::Check) {
    // A capacity of 3 asks for 24 more bytes after the targets. With Ignore the field is not read,
    // as it may hold an earlier output.
    capacity = info->changedParts;
    if (changedAt + capacity * kRestoreChangedEntrySize > length) return JRV_E_PARAM_TOO_SMALL;
  }
  RestoreBlockView v;
  v.info = info;
  v.selector = reinterpret_cast<const _VIRTUAL_DRIVES_ARCHIVE_SELECTOR*>(bytes);
  v.itemCount = itemCount;
  if (itemCount) v.items = reinterpret_cast<const _VIRTUAL_DRIVES_ARCHIVE_ITEM*>(bytes + kItemsAt);
  v.targetCount = targetCount;
  if (targetCount)
    v.targets = reinterpret_cast<const _RESTORE_FROM_VIRTUAL_DRIVES_TARGET*>(bytes + targetsAt);
  if (changed == RestoreChangedArray::Check) {
    v.changed = bytes + changedAt;
    v.changedCapacity = capacity;
  }
  *out = v;
  return JRV_OK;
}

JRV_STATUS VD_ArcSupp_PutRestoreChangedParts(const RestoreBlockView& view,
                                             PtrsList<CPartition>* parts, uint32_t* count) {
  if (!view.info || !parts) return JRV_E_BAD_PARAMETER;
  const uint32_t n = parts->getCount();
  if (count) *count = n;
  // A view read with Ignore has capacity 0, so it accepts only an empty list. The check precedes
  // the loop, so the block is never partly filled.
  if (n > view.changedCapacity) return JRV_E_PARAM_TOO_SMALL;
  uint8_t* at = view.changed;
  for (auto it = parts->begin(); it.isValid(); it++, at += kRestoreChangedEntrySize)
    le::put<uint64_t>(at, HandleOf(it.get()));
  // The field now holds the number written, no longer the capacity. Reading the block again with
  // Check would take this number as the capacity.
  view.info->changedParts = n;
  return JRV_OK;
}

JRV_STATUS VD_ArcSupp_CreateRestoreTargetObjList(CStubMan* man, void* block, uint64_t length,
                                                 VD_Arc::VDArc* arc, RestoreTargetList* targets,
                                                 bool first_only, bool skip_file_level,
                                                 CComputer* computer, CLogFile* log) {
  if (!man || !targets) return JRV_E_BAD_PARAMETER;
  RestoreBlockView v;
  if (JRV_STATUS rc = VD_ArcSupp_ReadRestoreBlock(block, length, RestoreChangedArray::Ignore, &v))
    return rc;
  switch (v.info->mode) {
    case VD_RESTORE_DISKS:
      return DiskTargets(man, v, targets, log);
    case VD_RESTORE_AS_IS:
      return AsIsTargets(man, v, arc, targets, first_only, skip_file_level, computer, log);
    case VD_RESTORE_PARTITION:
      return PartitionTarget(man, v, targets, skip_file_level, log);
    // An unknown mode succeeds with an empty list, so callers cannot take JRV_OK as proof that
    // there are targets.
    default:
      return JRV_OK;
  }
}

JRV_STATUS VD_ArcSupp_GetRestorePartList(CStubMan* man, void* block, uint64_t length,
                                         PtrsList<CPartition>* out, bool first_only,
                                         bool skip_file_level, CLogFile* log) {
  if (!man || !out) return JRV_E_BAD_PARAMETER;
  // The partitions belong to the model, so the list must not delete them when it is cleared or
  // destroyed.
  out->setNoDelete(true);
  RestoreBlockView v;
  // The block is checked here first because the archive selector is needed to open the archive;
  // the target list below checks it again for itself.
  JRV_STATUS rc = VD_ArcSupp_ReadRestoreBlock(block, length, RestoreChangedArray::Ignore, &v);
  if (rc != JRV_OK) return rc;
  VD_Arc::VDArcOpenFlags flags;
  flags.reuse = true;
  flags.password = true;
  VD_Arc::VDArcListItem* item =
      VD_Arc::VD_Arc_VDArcList_GetItem(man, nullptr, v.selector, &rc, flags);
  // A missing item must never be reported as success, even if the list left the status at JRV_OK.
  if (!item) return rc != JRV_OK ? rc : JRV_E_INTERNAL;
  RestoreTargetList targets;
  // The null computer makes an as-is restore search the manager's own model, whose partitions are
  // the real ones.
  rc = VD_ArcSupp_CreateRestoreTargetObjList(man, block, length, item->arc, &targets, first_only,
                                             skip_file_level, nullptr, log);
  // Partitions already appended stay in `out` when a later step fails, so the list is complete
  // only with JRV_OK.
  for (auto it = targets.begin(); it.isValid() && rc == JRV_OK; it++)
    AppendChanged(CBaseObj::Valid(it->object) ? it->object : nullptr, out, &rc);
  return rc;
}

}  // namespace VD_ArcSupp
