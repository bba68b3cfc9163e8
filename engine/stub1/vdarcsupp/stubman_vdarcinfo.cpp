// SPDX-License-Identifier: GPL-2.0-or-later
// CStubMan: what the engine answers about an archive kept in virtual disk
// containers: the archive (852), an archived disk (853), an archived
// partition (854) and the chain's tree (864). Lengths that come from the
// archive's records are checked against the record before anything is
// copied, and nothing of a variable part is written unless the whole of it
// fits the caller's block; counts and lengths are written first, so a
// caller can size a second call.
#include <cstring>
#include <memory>

#include "engine/api/actblocks_vdarcinfo.h"
#include "engine/api/actcodes.h"
#include "engine/base/logfile.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/vdarc/vdarcfiles.h"
#include "engine/stub1/vdarc/vdarchandles.h"
#include "engine/stub1/vdarc/vdarcitemsel.h"
#include "engine/stub1/vdarc/vdarclist.h"
#include "engine/stub1/vdarc/vdarcsupp_info.h"
#include "engine/stub1/vdarc/vdarcsupp_tree.h"
#include "engine/stub1/vdarc/vdarcwalk.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_openarc.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_tasklog.h"
#include "mirel/mirel.h"

namespace {

using VD_Arc::VDArcListItem;

using TaskLog = VD_ArcSupp::VDArcTaskLog;
using VD_ArcSupp::kVDArcTaskBanner;

// The open archive an information block names by its identifier; never
// read again from its index file.
VDArcListItem* OpenArchiveById(CStubMan* man, uint64_t id) {
  // No status is asked for here, so the callers learn only that the result is null and answer
  // JRV_E_BAD_PARAMETER themselves, whatever the reason was.
  return VD_ArcSupp::VD_ArcSupp_GetOpenVDArc(man, id, VD_ArcSupp::VDArcReread::No, nullptr);
}

// The mask lists of a record lie inside it: its lengths are taken from a
// file.
bool ListsFit(uint64_t fixed, uint64_t lists, uint64_t recordLength) {
  // The sum is taken in 64 bits, so list lengths widened by the caller cannot wrap round and look
  // small. A record whose lists end exactly at its length still fits.
  return fixed + lists <= recordLength;
}

// The handlers of this table share one signature. The cast yields null for a context that is no
// CStubMan, which is answered as a bad parameter; the stored action is not used.
JRV_STATUS Info852(CActionContext* context, void* block, uint32_t length, _STUBACTION*) {
  auto* man = dynamic_cast<CStubMan*>(context);
  return man ? man->VD_GetArcInfo(block, length) : JRV_E_BAD_PARAMETER;
}
JRV_STATUS DiskInfo853(CActionContext* context, void* block, uint32_t length, _STUBACTION*) {
  auto* man = dynamic_cast<CStubMan*>(context);
  return man ? man->VD_GetArcDiskInfo(block, length) : JRV_E_BAD_PARAMETER;
}
JRV_STATUS PartInfo854(CActionContext* context, void* block, uint32_t length, _STUBACTION*) {
  auto* man = dynamic_cast<CStubMan*>(context);
  return man ? man->VD_GetArcPartInfo(block, length) : JRV_E_BAD_PARAMETER;
}
JRV_STATUS VolumeParts855(CActionContext* context, void* block, uint32_t length, _STUBACTION*) {
  auto* man = dynamic_cast<CStubMan*>(context);
  return man ? man->VD_QueryArcVolumeParts(block, length) : JRV_E_BAD_PARAMETER;
}
JRV_STATUS Tree864(CActionContext* context, void* block, uint32_t length, _STUBACTION*) {
  auto* man = dynamic_cast<CStubMan*>(context);
  return man ? man->VD_GetArcTree(block, length) : JRV_E_BAD_PARAMETER;
}

// Each row ties an action code to its wrapper, and the wrapper passes block and length on
// unchanged, so the length checks are left to the CStubMan methods.
constexpr actdispatch::HandlerRow kArchiveInfoHandlers[] = {
    {ActCode::getVirtualDrivesArchiveInfo, &Info852},
    {ActCode::getVirtualDrivesArchiveDiskInfo, &DiskInfo853},
    {ActCode::getVirtualDrivesArchivePartInfo, &PartInfo854},
    {ActCode::queryVirtualDrivesVolumePartitions, &VolumeParts855},
    {ActCode::getVirtualDrivesArchiveTree, &Tree864},
};

}  // namespace

JRV_STATUS CStubMan::VD_GetArcInfo(void* block, uint32_t length) {
  // This has to come before the block is read as a structure: it is given the length of the fixed
  // part, and any status other than zero ends the call.
  if (JRV_STATUS rc = actdispatch::BlockRefusal(block, length, kVDArcInfoFixed)) return rc;
  auto* info = static_cast<_GET_VIRTUAL_DRIVES_ARCHIVE_INFO*>(block);
  VD_Arc::VDArcOpenFlags flags;
  flags.registerInDb = flags.reread = flags.password = true;
  // The request's field is a negative, so a zeroed block asks for the rebuild.
  flags.rebuild = info->noRebuild == 0;
  JRV_STATUS rc = JRV_OK;
  VDArcListItem* item =
      VD_Arc::VD_Arc_VDArcList_GetItem(this, nullptr, &info->selector, &rc, flags);
  // A missing item must never be reported as success, so a status still at JRV_OK is replaced by
  // an error.
  if (!item) return rc != JRV_OK ? rc : JRV_E_BAD_PARAMETER;
  rc = VD_ArcSupp::VD_ArcSupp_GetArcInfo(this, item, info, nullptr, nullptr, nullptr, nullptr);
  if (rc != JRV_OK) return rc;
  // The size is kept with the open list item, not in the archive record, and is set once the fixed
  // part has been filled.
  info->size = item->size;
  if (info->wantMaskLists == 0) return JRV_OK;
  const VD_Arc::VDArc& arc = *item->arc;
  const uint64_t lists = uint64_t{arc.maskListLength1} + arc.maskListLength2;
  if (lists == 0) return JRV_OK;
  // Two separate limits: this one keeps the copy from reading past the archive's record, the next
  // keeps it from writing past the caller's block. When the second fails, the fixed part has
  // already been filled.
  if (!ListsFit(VD_Arc::kVDArcFixedSize, lists, arc.length)) return JRV_E_INVALID_ARCHIVE;
  if (uint64_t{kVDArcInfoFixed} + lists > length) return JRV_E_PARAM_TOO_SMALL;
  std::memcpy(static_cast<uint8_t*>(block) + kVDArcInfoFixed,
              reinterpret_cast<const uint8_t*>(&arc) + VD_Arc::kVDArcFixedSize,
              static_cast<size_t>(lists));
  return JRV_OK;
}

JRV_STATUS CStubMan::VD_GetArcDiskInfo(void* block, uint32_t length) {
  if (JRV_STATUS rc = actdispatch::BlockRefusal(block, length, kVDArcDiskInfoFixed)) return rc;
  auto* b = static_cast<_GET_VIRTUAL_DRIVES_ARCHIVE_DISK_INFO*>(block);
  VDArcListItem* item = OpenArchiveById(this, b->arcGuid);
  if (!item) return JRV_E_BAD_PARAMETER;
  JRV_STATUS rc = JRV_OK;
  const VD_Arc::_VDArcDisk* disk =
      VD_Arc::VD_Arc_GetVDArcDisk(item->arc, b->item.diskIndex, &rc, VD_Arc::VDRecords::Present);
  if (!disk) return rc != JRV_OK ? rc : JRV_E_NO_SUCH_DISK;
  // The container's name is checked before anything is written.
  char path[sizeof b->containerFile.path];
  // The work is done on a local copy of the index file's path, which is turned into the
  // container's path in place. If that fails, the caller's block is still as it was sent.
  std::memcpy(path, item->selector.file.path, sizeof path);
  path[sizeof path - 1] = '\0';
  rc = VD_Arc::VD_Arc_FormatVDArcDiskPath(disk, path, sizeof path);
  if (rc != JRV_OK) return rc;
  VD_Arc::VD_Arc_FillDiskInfoFromVDArcDisk(&b->disk, disk, VD_Arc::VDHandleKind::Archived,
                                           &b->item);
  // The bits under VDINFO_ITEM_WRITTEN are cleared before the record's are set, so a block used
  // again does not carry an earlier answer. The caller's other bits are kept.
  uint8_t flags = b->flags & ~VDINFO_ITEM_WRITTEN;
  if (disk->flags & VD_Arc::VDARCDISK_FILE_LEVEL) flags |= VDINFO_ITEM_FILE_LEVEL;
  if (disk->flags & VD_Arc::VDARCDISK_DEDUP) flags |= VDINFO_ITEM_DEDUP;
  b->flags = flags;
  std::memcpy(&b->containerFile, &item->selector.file, sizeof b->containerFile);
  // This must follow the copy of the whole file description, which brings the index file's path
  // with it; the other order would lose the container's path.
  std::memcpy(b->containerFile.path, path, sizeof path);
  b->partCount = VD_Arc::VD_Arc_GetVDArcDiskPartsNumber(disk);
  return JRV_OK;
}

JRV_STATUS CStubMan::VD_GetArcPartInfo(void* block, uint32_t length) {
  if (JRV_STATUS rc = actdispatch::BlockRefusal(block, length, kVDArcPartInfoFixed)) return rc;
  auto* b = static_cast<_GET_VIRTUAL_DRIVES_ARCHIVE_PART_INFO*>(block);
  VDArcListItem* item = OpenArchiveById(this, b->arcGuid);
  if (!item) return JRV_E_BAD_PARAMETER;
  JRV_STATUS rc = JRV_OK;
  const VD_Arc::_VDArcDisk* disk =
      VD_Arc::VD_Arc_GetVDArcDisk(item->arc, b->item.diskIndex, &rc, VD_Arc::VDRecords::Present);
  if (!disk) return rc != JRV_OK ? rc : JRV_E_NO_SUCH_DISK;
  const VD_Arc::_VDArcPart* part =
      VD_Arc::VD_Arc_GetVDArcPart(disk, b->item.partIndex, &rc, VD_Arc::VDRecords::Present);
  if (!part) return rc != JRV_OK ? rc : JRV_E_INCOMPATIBLE_DATA;
  // The lengths are read once, so the check, the values reported and the copy all work with the
  // same numbers.
  const uint32_t p1 = part->maskListLength1, p2 = part->maskListLength2, p3 = part->maskListLength3;
  // A record that fails here is refused before the block is changed. Widening matters: 0xFFFFFFFF
  // + 1 would be 0 in 32 bits and pass.
  if (!ListsFit(VD_Arc::kVDArcPartFixedSize, uint64_t{p1} + p2 + p3, part->length))
    return JRV_E_INVALID_ARCHIVE;

  VD_Arc::VD_Arc_FillPartInfoFromVDArcPart(&b->part, part, VD_Arc::VDHandleKind::Archived,
                                           &b->item);
  uint8_t flags = b->flags & ~VDINFO_ITEM_WRITTEN;
  if (part->flags & VD_Arc::VDARCPART_FILE_LEVEL) flags |= VDINFO_ITEM_FILE_LEVEL;
  if (part->flags & VD_Arc::VDARCPART_DEDUP) flags |= VDINFO_ITEM_DEDUP;
  b->flags = flags;
  b->maskListLength1 = p1;
  b->maskListLength2 = p2;
  b->maskListLength3 = p3;

  const bool lists12 = b->wantMaskLists12 != 0, list3 = b->wantMaskList3 != 0;
  // Only the lists asked for are counted. With lengths 10, 6 and 4, asking for list 3 alone needs
  // the fixed part plus 4 bytes, asking for everything needs it plus 20.
  const uint64_t need = uint64_t{kVDArcPartInfoFixed} + (lists12 ? uint64_t{p1} + p2 : 0) +
                        (list3 ? uint64_t{p3} : 0);
  // The fixed part and all three lengths are already in the block at this point, so the caller can
  // work out the length for the next call.
  if (need > length) return JRV_E_PARAM_TOO_SMALL;
  const uint8_t* from = reinterpret_cast<const uint8_t*>(part) + VD_Arc::kVDArcPartFixedSize;
  uint8_t* to = static_cast<uint8_t*>(block) + kVDArcPartInfoFixed;
  if (lists12) {
    std::memcpy(to, from, size_t{p1} + p2);
    to += size_t{p1} + p2;
  }
  // The source offset skips lists 1 and 2 even when they were not copied, while the target moved
  // on only if they were. With 10, 6 and 4 and list 3 alone, bytes 16 to 19 of the record's lists
  // land directly behind the fixed part.
  if (list3) std::memcpy(to, from + size_t{p1} + p2, p3);
  return JRV_OK;
}

JRV_STATUS CStubMan::VD_QueryArcVolumeParts(void* block, uint32_t length) {
  constexpr uint32_t kSelector = sizeof(_VIRTUAL_DRIVES_ARCHIVE_ITEM_SELECTOR);
  // The smallest block accepted has room for one selector behind the head, also when the caller
  // only wants the count.
  if (JRV_STATUS rc = actdispatch::BlockRefusal(block, length, kVDArcVolumePartsHead + kSelector))
    return rc;
  auto* b = static_cast<_QUERY_VIRTUAL_DRIVES_VOLUME_PARTS*>(block);
  VDArcListItem* item = OpenArchiveById(this, b->arcGuid);
  if (!item) return JRV_E_BAD_PARAMETER;
  JRV_STATUS rc = JRV_OK;
  VD_Arc::_VDArcDisk* disk =
      VD_Arc::VD_Arc_GetVDArcDisk(item->arc, b->item.diskIndex, &rc, VD_Arc::VDRecords::Present);
  if (!disk) return rc != JRV_OK ? rc : JRV_E_NO_SUCH_DISK;
  VD_Arc::_VDArcPart* part =
      VD_Arc::VD_Arc_GetVDArcPart(disk, b->item.partIndex, &rc, VD_Arc::VDRecords::Present);
  if (!part) return rc != JRV_OK ? rc : JRV_E_INCOMPATIBLE_DATA;

  PtrsList<VD_Arc::_VDArcItemSelector> members;
  const _VIRTUAL_DRIVES_ARCHIVE_ITEM_SELECTOR key = b->item;
  rc = VD_Arc::VD_Arc_AddRemoveVDArcPartItemSelector(item->arc, part, &key, &members, {},
                                                     VD_Arc::VDVolumeMembers::All);
  if (rc != JRV_OK) return rc;
  const uint32_t n = static_cast<uint32_t>(members.getCount());
  // An empty list counts as a damaged archive, so JRV_OK always comes with a count of at least
  // one.
  if (n == 0) return JRV_E_INVALID_ARCHIVE;
  // The count goes first, so that a caller can size a second call.
  b->count = n;
  // For example, a block of the smallest size and a volume of three members gives
  // JRV_E_PARAM_TOO_SMALL with the count set to 3, and no selector is written.
  if (uint64_t{kVDArcVolumePartsHead} + uint64_t{kSelector} * n > length)
    return JRV_E_PARAM_TOO_SMALL;
  auto* out = reinterpret_cast<_VIRTUAL_DRIVES_ARCHIVE_ITEM_SELECTOR*>(b + 1);
  uint32_t i = 0;
  // The bound on i keeps the writes within the n selectors the length was checked for.
  for (auto it = members.begin(); it.isValid() && i < n; it++, ++i) out[i] = it->selector;
  return JRV_OK;
}

JRV_STATUS CStubMan::VD_GetArcTree(void* block, uint32_t length) {
  if (JRV_STATUS rc = actdispatch::BlockRefusal(block, length, kVDArcTreeHead + kVDArcTreeItemSize))
    return rc;
  auto* answer = static_cast<_GET_VIRTUAL_DRIVES_ARCHIVE_TREE*>(block);
  VD_Arc::VDArcOpenFlags flags;
  flags.reread = flags.password = true;
  JRV_STATUS rc = JRV_OK;
  VDArcListItem* item =
      VD_Arc::VD_Arc_VDArcList_GetItem(this, nullptr, &answer->selector, &rc, flags);
  if (!item) return rc != JRV_OK ? rc : JRV_E_BAD_PARAMETER;

  // The log frame starts only after the archive has been found, so a failed look-up returns
  // without a log entry. From here on there is a single exit, through frame.Result.
  TaskLog frame(this, "GetArcTree");
  if (CLogFile* log = frame.Open())
    LogPrint(log, "%s\nGetArcTree, archive path: %.1023s\n", kVDArcTaskBanner,
             item->selector.file.path);
  VD_ArcSupp::VDArcTreePtr tree;
  rc = VD_ArcSupp::VD_ArcSupp_GetArcInfo(this, item, nullptr, nullptr, &tree, nullptr, frame.Get());
  // Success without a tree, or with a tree of no items, is not accepted; the last branch turns it
  // into JRV_E_INVALID_ARCHIVE.
  if (rc == JRV_OK && tree && tree->itemCount > 0) {
    const uint32_t n = tree->itemCount;
    answer->chainCount = tree->chainCount;
    answer->itemCount = n;
    // Both counts are written before this test, so a caller whose block is too small can read
    // itemCount and come back with enough room. The items are then copied whole or not at all.
    if (VD_ArcSupp::VD_ArcSupp_TreeBytes(n) > length) {
      rc = JRV_E_PARAM_TOO_SMALL;
    } else {
      std::memcpy(VDArcTreeItems(answer), VDArcTreeItems(tree.get()),
                  size_t{kVDArcTreeItemSize} * n);
    }
  } else if (rc == JRV_OK) {
    rc = JRV_E_INVALID_ARCHIVE;
    if (frame.Get()) LogPrint(frame.Get(), "!!!Error: Archive tree list is empty\n");
  }
  frame.Result(rc);
  return rc;
}

bool CStubMan::IsDriveConnected(const _VIRTUAL_DRIVE_LOCATOR* locator) {
  return SearchRWBlockByLocator(locator, nullptr) != nullptr;
}

// This file's rows of the handler table (manager/handlertable.cpp).
extern const actdispatch::HandlerRows vx_stub1_vdarcinfo_handlers;
// The extern declaration above gives this const object external linkage, without which other
// source files could not name it. Being constinit, it is ready before any dynamic initialization
// runs.
constinit const actdispatch::HandlerRows vx_stub1_vdarcinfo_handlers{kArchiveInfoHandlers};
