// SPDX-License-Identifier: GPL-2.0-or-later
// The tree of a chain of archives: the base archive and its increments,
// one item per archive, from the reference records of the base's index
// file. Each item says where the archive lies, its level, its parent and
// first child, and which management actions it allows; the increment and
// the management actions read those bits before they act.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/api/actblocks_vdarcinfo.h"
#include "engine/api/stubfileinfo.h"
#include "engine/stub1/vdarc/vdarc.h"
#include "mirel/errorcodes.h"

class CLogFile;
class CPartition;
class IVDArcHost;

namespace VD_Arc {
struct VDArcListItem;
}

namespace VD_ArcSupp {

// A tree is one array allocation of its head and items.
struct VDArcTreeFree {
  void operator()(_GET_VIRTUAL_DRIVES_ARCHIVE_TREE* tree) const {
    delete[] reinterpret_cast<uint8_t*>(tree);
  }
};
using VDArcTreePtr = std::unique_ptr<_GET_VIRTUAL_DRIVES_ARCHIVE_TREE, VDArcTreeFree>;

// Bytes of a tree of n items.
constexpr uint64_t VD_ArcSupp_TreeBytes(uint32_t items) {
  return uint64_t{kVDArcTreeHead} + uint64_t{kVDArcTreeItemSize} * items;
}

// The tree of the chain whose base index file is `path` (inside `part`, or
// a host or network path with the credentials when part is null), asked
// about by `arc` (whose container type and index flags set some
// permissions). JRV_E_BAD_PARAMETER without an output or an archive; the
// reader's code when the references cannot be read;
// JRV_E_INVALID_ARCHIVE when the file holds none; JRV_E_NO_MEMORY. A
// missing index file of an item only takes permissions from that item.
JRV_STATUS VD_ArcSupp_GetVDArcTree(IVDArcHost* man, const VD_Arc::VDArc* arc, VDArcTreePtr* tree,
                                   CPartition* part, const char* path,
                                   const _NetCredentials* credentials, CLogFile* log);

// The first item of that increment number; null when none or no tree.
_VIRTUAL_DRIVES_ARCHIVE_TREE_ITEM* VD_ArcSupp_GetVDArcTreeItem(
    _GET_VIRTUAL_DRIVES_ARCHIVE_TREE* tree, uint32_t incrNumber);
const _VIRTUAL_DRIVES_ARCHIVE_TREE_ITEM* VD_ArcSupp_GetVDArcTreeItem(
    const _GET_VIRTUAL_DRIVES_ARCHIVE_TREE* tree, uint32_t incrNumber);

// The last item of the chain an increment lies in, following child
// positions (the item itself without a child); null for no tree, no
// item or an item that is not an increment.
_VIRTUAL_DRIVES_ARCHIVE_TREE_ITEM* VD_ArcSupp_GetVDArcTreeChainLastItem(
    _GET_VIRTUAL_DRIVES_ARCHIVE_TREE* tree, const _VIRTUAL_DRIVES_ARCHIVE_TREE_ITEM* item);

// Whether the containers of the list item's archive are in use as disks:
// connected as virtual drives, or lent out as volumes of the archive's own
// computer. Changing or deleting the archive's files is refused while they
// are.
bool VD_ArcSuppIsVDArcConnected(IVDArcHost* man, const _GET_VIRTUAL_DRIVES_ARCHIVE_TREE* tree,
                                const VD_Arc::VDArcListItem* item);
bool VD_ArcSuppIsVDArcMounted(IVDArcHost* man, const _GET_VIRTUAL_DRIVES_ARCHIVE_TREE* tree,
                              const VD_Arc::VDArcListItem* item);

}  // namespace VD_ArcSupp
