// SPDX-License-Identifier: GPL-2.0-or-later
// The tree of a chain of archives (vdarcsupp_tree.h). The references come
// from an index file anyone can hand the engine: their texts are cut to
// their fields, and the links between items are derived by number only,
// so a crafted chain (loops, missing parents, repeated numbers) gives
// items without a level or link, never a walk that does not end.
#include "engine/stub1/vdarc/vdarcsupp_tree.h"

#include <cstring>
#include <memory>
#include <new>

#include "engine/api/vdbasicinfo.h"
#include "engine/api/vdlocator.h"
#include "engine/base/handles.h"
#include "engine/base/logfile.h"
#include "engine/boot/zvrfiles.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/vdarc/vdarchost.h"
#include "engine/stub1/vdarc/vdarcindex.h"
#include "engine/stub1/vdarc/vdarclist.h"
#include "engine/stub1/vdarc/vdarcnaming.h"
#include "mirel/mirel.h"
#include "unitext/unitext.h"

namespace VD_ArcSupp {

namespace {

using Item = _VIRTUAL_DRIVES_ARCHIVE_TREE_ITEM;

// Turns the reference records into one array of items, then answers questions about it.
// VD_ArcSupp_GetVDArcTree drives this: FillItem copies each record and counts the chains,
// SortByNumber orders the items, DeriveLevels spreads levels from the base, and one loop sets
// links and permissions. Positions are array indexes, so no item may move once links exist, and
// the merge rules need the levels and the full chain count. The lookups read the finished tree,
// while the connected and mounted tests look only at the list item.
constexpr uint32_t kMsgTreeIncrement = 437;
constexpr uint32_t kMsgTreeFileIncrement = 438;
constexpr uint32_t kMsgTreeBaseImage = 439;

// What an item without its index file may not do.
constexpr uint32_t kNeedsIndexFile = VDTREE_CAN_INCREMENT | VDTREE_CAN_DELETE | VDTREE_CAN_MERGE |
                                     VDTREE_CAN_MERGE_CHAIN | VDTREE_CAN_CHECK;
// What an item with its index file may do whatever else it is.
constexpr uint32_t kWithIndexFile = VDTREE_CAN_OPEN | VDTREE_CAN_EXPORT | VDTREE_CAN_PIN_OR_UNPIN |
                                    VDTREE_CAN_CHANGE_LABEL | VDTREE_CAN_BURN;
// What a deduplicated item may not do.
constexpr uint32_t kNotDeduplicated =
    VDTREE_CAN_EXPORT | VDTREE_CAN_MERGE | VDTREE_CAN_MERGE_CHAIN | VDTREE_CAN_BURN;

// The container types whose containers the image layer can check.
bool CheckableContainer(uint16_t containerType) {
  switch (containerType) {
    case VD_CONTAINER_QVHD:
    case VD_CONTAINER_VMDK:
    case VD_CONTAINER_VHD:
    case VD_CONTAINER_VHDX:
      return true;
    default:
      return false;
  }
}

// A text field of a record copied into a field of the answer, always
// ended within the answer's field.
void CopyItemText(char* to, size_t toSize, const char* from, size_t fromSize) {
  // Caps the copy at one byte less than the target, and does not scan past a source field that
  // lacks a terminator. With toSize 8 and a full 16-byte source, n is 7 and one zero follows; a
  // 3-letter text gets five zeros. toSize must be at least 1.
  const size_t n = strnlen(from, fromSize < toSize ? fromSize : toSize - 1);
  std::memcpy(to, from, n);
  std::memset(to + n, 0, toSize - n);
}

// The file record of the base's index file, as the manager makes one.
void BaseFileInfo(CPartition* part, const char* path, const _NetCredentials* credentials,
                  _STUB_FILE_INFO* info) {
  // Clearing first also supplies the terminator that the strncpy below does not write when the
  // path is too long.
  std::memset(info, 0, sizeof *info);
  if (part) {
    info->kind = SFI_VOLUME_PATH;
    info->partHandle = HandleOf(part);
  } else if (credentials) {
    std::memcpy(&info->credentials, credentials, sizeof info->credentials);
  }
  if (path) std::strncpy(info->path, path, sizeof info->path - 1);
}

void FillItem(IVDArcHost* man, const VD_Arc::VDArcRef& ref, const _STUB_FILE_INFO& base, Item* q,
              uint32_t* chains) {
  CopyItemText(q->name, sizeof q->name, ref.name, sizeof ref.name);
  CopyItemText(q->comment, sizeof q->comment, ref.comment, sizeof ref.comment);
  q->createTime = static_cast<uint64_t>(static_cast<int64_t>(ref.createTime));
  // Drops bit 0 of the record's flags and moves bits 1 to 5 down to 0 to 4. Record flags 0x0B
  // become 0x05, which LogItem prints as increment and pinned.
  q->flags = static_cast<uint16_t>((ref.flags >> 1) & 0x1F);
  q->level = q->position = q->parentPosition = q->childPosition = q->childIncrNumber = kVDTreeNone;
  q->incrNumber = ref.incrNumber;
  if (ref.incrNumber == 0) {
    // The level from which DeriveLevels starts; without a base item no increment gets a level.
    q->level = 0;
    q->parentIncrNumber = kVDTreeNone;
    const char* title = getMessage(kMsgTreeBaseImage);
    utf8snprintf(q->title, sizeof q->title, "%s", title ? title : "");
    std::memcpy(&q->file, &base, sizeof q->file);
    return;
  }
  const char* word =
      getMessage((q->flags & VDTREE_ITEM_FILE_LEVEL) ? kMsgTreeFileIncrement : kMsgTreeIncrement);
  utf8snprintf(q->title, sizeof q->title, "%s %u", word ? word : "",
               static_cast<uint32_t>(ref.incrNumber));
  VD_ArcSupp_GetPathInfoFromArcID(man, &ref.ownId, &q->file, &base, kVDArcRelatedInSubfolder);
  q->parentIncrNumber = ref.parentIncrNumber;
  if (ref.parentIncrNumber != 0) {
    // Searches from q->file, so the item's own path must be resolved first.
    VD_ArcSupp_GetPathInfoFromArcID(man, &ref.parentId, &q->parentFile, &q->file,
                                    kVDArcRelatedInSibling);
  } else {
    // Parent number 0 means the increment sits directly on the base and starts a chain. Increments
    // 1 on 0, 2 on 1 and 3 on 0 make two chains.
    std::memcpy(&q->parentFile, &base, sizeof q->parentFile);
    ++*chains;
  }
}

// Neighbours out of order change places, passes from the end towards the
// front until one changes nothing; items of equal numbers keep their order.
void SortByNumber(Item* items, uint32_t n, Item* spare) {
  bool exchanged = true;
  while (exchanged) {
    exchanged = false;
    // Numbers 3, 1, 2 become 1, 3, 2 in the first pass and 1, 2, 3 in the second; a third finds
    // nothing to exchange. A single item is never compared.
    for (uint32_t j = n; j-- > 1;) {
      if (items[j - 1].incrNumber <= items[j].incrNumber) continue;
      std::memcpy(spare, &items[j - 1], sizeof *spare);
      std::memcpy(&items[j - 1], &items[j], sizeof *spare);
      std::memcpy(&items[j], spare, sizeof *spare);
      exchanged = true;
    }
  }
}

// Each pass gives a level to every item whose parent got one; an item
// whose parent never gets one keeps none.
void DeriveLevels(Item* items, uint32_t n) {
  // Repeats because a child can stand before its parent. With 3 on 0, 2 on 3 and 1 on 2, the first
  // pass gives 3 level 1 and 2 level 2, the second gives 1 level 3, and the third changes nothing.
  bool changed = true;
  while (changed) {
    changed = false;
    for (uint32_t p = 0; p < n; ++p) {
      if (items[p].level == kVDTreeNone) continue;
      for (uint32_t q = 0; q < n; ++q) {
        // An item takes a level just once, so the passes end even when parent numbers form a loop.
        if (items[q].level != kVDTreeNone || items[q].parentIncrNumber != items[p].incrNumber)
          continue;
        items[q].level = items[p].level + 1;
        changed = true;
      }
    }
  }
}

bool IsPinned(const Item& q) { return (q.flags & VDTREE_ITEM_PINNED) != 0; }

void IncrementPermissions(Item* items, uint32_t n, uint32_t chains, uint32_t at) {
  Item& q = items[at];
  uint32_t perms = VDTREE_CAN_MERGE_CHAIN;
  // An increment directly on the base may merge only when the base carries one chain. With 1 and 3
  // both on the base, chains is 2 and neither gets the bit; 2 on top of 1 has level 2 and gets it,
  // unless the loop below finds its parent pinned.
  if (q.level > 1 || chains == 1) perms |= VDTREE_CAN_MERGE;
  bool childFound = false, parentFound = false;
  for (uint32_t i = 0; i < n && !(childFound && parentFound); ++i) {
    Item& other = items[i];
    // The items are sorted, so the first match is the child with the lowest number. Testing i
    // against at keeps an item that names itself as parent from becoming its own child.
    if (!childFound && i != at && other.parentIncrNumber == q.incrNumber) {
      childFound = true;
      other.parentPosition = at;
      q.childPosition = i;
      q.childIncrNumber = other.incrNumber;
      std::memcpy(&q.childFile, &other.file, sizeof q.childFile);
    }
    if (!parentFound && other.incrNumber == q.parentIncrNumber) {
      parentFound = true;
      if (IsPinned(other)) perms &= ~VDTREE_CAN_MERGE;
    }
  }
  // Only the end of a chain may grow or be deleted: with 2 on top of 1, 2 gets increment, and
  // delete if unpinned, while 1 gets neither.
  if (!childFound) {
    perms |= VDTREE_CAN_INCREMENT;
    if (!IsPinned(q)) perms |= VDTREE_CAN_DELETE;
  }
  q.permissions = perms;
}

// Links each item with parent number 0 to the base. The base's own child fields stay none, so a
// chain is followed from an increment, not from here.
void BasePermissions(Item* items, uint32_t n, uint32_t chains, uint32_t at, uint16_t arcFlags) {
  Item& q = items[at];
  uint32_t perms = 0;
  const bool indexOnly =
      (arcFlags & VD_Arc::VDARC_INDEX_AFTERWARDS) != 0 && (arcFlags & VD_Arc::VDARC_HYPERV) == 0;
  if (!indexOnly) perms |= VDTREE_CAN_INCREMENT;
  if (!IsPinned(q)) perms |= VDTREE_CAN_DELETE;
  for (uint32_t i = 0; i < n; ++i) {
    Item& other = items[i];
    if (i == at) continue;
    if (other.parentIncrNumber == 0) other.parentPosition = at;
    // One pinned increment at any level is enough to keep the base from being deleted.
    if ((other.flags & VDTREE_ITEM_INCREMENT) && IsPinned(other)) perms &= ~VDTREE_CAN_DELETE;
  }
  if (chains != 0 && !IsPinned(q)) perms |= VDTREE_CAN_MERGE_CHAIN;
  q.permissions = perms;
}

void CommonPermissions(IVDArcHost* man, Item* q, uint16_t containerType) {
  uint32_t perms = q->permissions;
  if (CheckableContainer(containerType)) perms |= VDTREE_CAN_CHECK;
  CPartition* part = man ? man->SFI_GetOmvlPart(&q->file, nullptr) : nullptr;
  q->file.path[sizeof q->file.path - 1] = '\0';
  // Without the file nothing granted so far survives: kNeedsIndexFile covers the check bit and
  // each bit that the base and increment rules can set, so the permissions end at 0.
  if (ZVR_FileExists(part, q->file.path, &q->file.credentials))
    perms |= kWithIndexFile;
  else
    perms &= ~kNeedsIndexFile;
  if (IsPinned(*q)) perms &= ~VDTREE_CAN_DELETE;
  // Must follow the file test, which may just have granted export and burn.
  if (q->flags & VDTREE_ITEM_DEDUP) perms &= ~kNotDeduplicated;
  q->permissions = perms & VDTREE_PERMISSIONS;
}

void LogItem(CLogFile* log, const Item& q) {
  if (!log) return;
  const uint32_t f = q.flags;
  LogPrint(log, "Item is increment : %u\n", f & 1);
  LogPrint(log, "Item is file-level: %u\n", (f >> 1) & 1);
  LogPrint(log, "Item is pinned    : %u\n", (f >> 2) & 1);
  LogPrint(log, "Item is deduped   : %u\n", (f >> 3) & 1);
  LogPrint(log, "Item is meta-only : %u\n", (f >> 4) & 1);
  LogPrint(log, "Item level        : %u\n", static_cast<uint32_t>(q.level));
  LogPrint(log, "Item index        : %u\n", static_cast<uint32_t>(q.incrNumber));
  LogPrint(log, "Item path         : %s\n", q.file.path);
  if (q.parentIncrNumber != kVDTreeNone) {
    LogPrint(log, "Item parent index : %u\n", static_cast<uint32_t>(q.parentIncrNumber));
    // The precision limits the read to 1023 bytes, since CommonPermissions ends only the item's
    // own path.
    LogPrint(log, "Item parent path  : %.1023s\n", q.parentFile.path);
  }
  if (q.childIncrNumber != kVDTreeNone) {
    LogPrint(log, "Item child index : %u\n", static_cast<uint32_t>(q.childIncrNumber));
    LogPrint(log, "Item child path  : %.1023s\n", q.childFile.path);
  }
  // The order follows the permission bits from bit 0 up, so bit 3 prints as CanDelete; the loop's
  // limit must match the number of names.
  static const char* const kNames[] = {"CanOpen           : %u\n", "CanExport         : %u\n",
                                       "CanIncrement      : %u\n", "CanDelete         : %u\n",
                                       "CanMerge          : %u\n", "CanMergeChain     : %u\n",
                                       "CanCheck          : %u\n", "CanPinOrUnpin     : %u\n",
                                       "CanChangeLabel    : %u\n", "CanBurn           : %u\n"};
  for (uint32_t bit = 0; bit < 10; ++bit) {
    char line[64];
    std::snprintf(line, sizeof line, kNames[bit], (q.permissions >> bit) & 1u);
    LogPrint(log, "%s", line);
  }
  LogPrint(log, "\n");
}

}  // namespace

// Builds in a local owner and hands the tree over only at the end, so a failure after the
// parameter check frees the work and leaves the caller's pointer null.
JRV_STATUS VD_ArcSupp_GetVDArcTree(IVDArcHost* man, const VD_Arc::VDArc* arc, VDArcTreePtr* tree,
                                   CPartition* part, const char* path,
                                   const _NetCredentials* credentials, CLogFile* log) {
  if (!tree || !arc) return JRV_E_BAD_PARAMETER;
  tree->reset();
  PtrsList<VD_Arc::VDArcRef> refs;
  JRV_STATUS rc = VD_Arc::VD_Arc_ReadVDArcRefs(man ? man->ArcManager() : nullptr, &refs, part, path,
                                               credentials, log);
  if (rc != JRV_OK) return rc;
  const uint32_t n = refs.getCount();
  if (n == 0) return JRV_E_INVALID_ARCHIVE;
  // One spare item past the end to exchange through.
  const uint64_t bytes = VD_ArcSupp_TreeBytes(n + 1);
  // Zero-filled because FillItem leaves fields such as childFile and permissions unset.
  auto* raw = new (std::nothrow) uint8_t[bytes]();
  if (!raw) return JRV_E_NO_MEMORY;
  VDArcTreePtr made(reinterpret_cast<_GET_VIRTUAL_DRIVES_ARCHIVE_TREE*>(raw));
  made->itemCount = n;
  if (log) LogPrint(log, "\nItems number     : %u\n\n", n);

  _STUB_FILE_INFO base;
  BaseFileInfo(part, path, credentials, &base);
  Item* items = VDArcTreeItems(made.get());
  uint32_t chains = 0, at = 0;
  for (auto it = refs.begin(); it.isValid(); it++) FillItem(man, *it, base, &items[at++], &chains);
  // The record may hold network credentials, so it is wiped once the items are filled.
  std::memset(&base, 0, sizeof base);
  made->chainCount = chains;

  SortByNumber(items, n, &items[n]);
  // After an exchange the spare still holds a copy of an item, file record included.
  std::memset(&items[n], 0, sizeof items[n]);
  DeriveLevels(items, n);
  for (uint32_t i = 0; i < n; ++i) {
    items[i].position = i;
    if (items[i].incrNumber != 0)
      IncrementPermissions(items, n, chains, i);
    else
      BasePermissions(items, n, chains, i, arc->flags);
    CommonPermissions(man, &items[i], arc->containerType);
    LogItem(log, items[i]);
  }
  *tree = std::move(made);
  return JRV_OK;
}

// Number 0 finds the base. When numbers repeat, the sort has kept their order, so the record read
// first wins.
_VIRTUAL_DRIVES_ARCHIVE_TREE_ITEM* VD_ArcSupp_GetVDArcTreeItem(
    _GET_VIRTUAL_DRIVES_ARCHIVE_TREE* tree, uint32_t incrNumber) {
  if (!tree) return nullptr;
  Item* items = VDArcTreeItems(tree);
  for (uint32_t i = 0; i < tree->itemCount; ++i)
    if (items[i].incrNumber == incrNumber) return &items[i];
  return nullptr;
}

const _VIRTUAL_DRIVES_ARCHIVE_TREE_ITEM* VD_ArcSupp_GetVDArcTreeItem(
    const _GET_VIRTUAL_DRIVES_ARCHIVE_TREE* tree, uint32_t incrNumber) {
  return VD_ArcSupp_GetVDArcTreeItem(const_cast<_GET_VIRTUAL_DRIVES_ARCHIVE_TREE*>(tree),
                                     incrNumber);
}

// The item must point into this tree's own array, because its position is taken from the pointer
// distance. With increments 1, 2 and 3 in one chain at positions 1 to 3, a start at 1 moves to 2,
// then to 3, whose child is none.
_VIRTUAL_DRIVES_ARCHIVE_TREE_ITEM* VD_ArcSupp_GetVDArcTreeChainLastItem(
    _GET_VIRTUAL_DRIVES_ARCHIVE_TREE* tree, const _VIRTUAL_DRIVES_ARCHIVE_TREE_ITEM* item) {
  if (!tree || !item || !(item->flags & VDTREE_ITEM_INCREMENT)) return nullptr;
  Item* items = VDArcTreeItems(tree);
  const uint32_t n = tree->itemCount;
  const ptrdiff_t start = item - items;
  if (start < 0 || static_cast<uint64_t>(start) >= n) return nullptr;
  // A chain never holds more steps than items: a longer walk is a loop.
  uint32_t at = static_cast<uint32_t>(start);
  for (uint32_t steps = 0; steps < n; ++steps) {
    const uint32_t next = items[at].childPosition;
    if (next == kVDTreeNone || next >= n) break;
    at = next;
  }
  return &items[at];
}

}  // namespace VD_ArcSupp

namespace VD_ArcSupp {

// The containers of the list item's own archive, each asked of the list
// of connected drives.
bool VD_ArcSuppIsVDArcConnected(IVDArcHost* man, const _GET_VIRTUAL_DRIVES_ARCHIVE_TREE*,
                                const VD_Arc::VDArcListItem* item) {
  if (!man || !item || !item->arc) return false;
  auto file = std::make_unique<_STUB_FILE_INFO>();
  std::memcpy(file.get(), &item->selector.file, sizeof *file);
  file->path[sizeof file->path - 1] = '\0';
  uint32_t error = 0;
  CPartition* part = man->SFI_GetOmvlPart(file.get(), &error);
  // A null partition alone is no failure, as a host or network path has none; the error code
  // decides.
  if (error != 0) return false;
  PtrsList<_VIRTUAL_DRIVE_LOCATOR> locators;
  VD_Arc::VD_Arc_GetVDArcDriveLocators(item->arc, part, file->path, true, &locators,
                                       &file->credentials, nullptr);
  // Wiped before the loop, which can return at the first connected drive.
  std::memset(&file->credentials, 0, sizeof file->credentials);
  for (auto it = locators.begin(); it.isValid(); it++)
    if (man->IsDriveConnected(it.get())) return true;
  return false;
}

bool VD_ArcSuppIsVDArcMounted(IVDArcHost*, const _GET_VIRTUAL_DRIVES_ARCHIVE_TREE*,
                              const VD_Arc::VDArcListItem* item) {
  return item && item->computer && item->useCount > 0;
}

}  // namespace VD_ArcSupp
