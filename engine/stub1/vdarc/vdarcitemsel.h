// SPDX-License-Identifier: GPL-2.0-or-later
// The working list of archive partitions that an action on an open archive
// works on (restore, increment, listing), built from the caller's archive
// items. A whole disk stands for its partitions, an extended partition for
// its logical partitions, and one member of a volume spread over several
// disks (dynamic disks, LVM) for every member. What the caller named is
// kept apart from what was only implied: an exclusion takes out implied
// entries, never a partition the caller named, and every inclusion is
// applied before any exclusion, so the order of the items never matters.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/api/actblocks_backup.h"
#include "engine/stub1/vdarc/vdarc.h"
#include "mirel/errorcodes.h"
#include "prim/ptrslist.h"

class CStubMan;

namespace VD_Arc {

// The partition index of a selector that names a whole disk.
inline constexpr uint32_t kVDArcWholeDisk = 0xFFFFFFFFu;

// Flags of _VDArcItemSelector.
enum : uint8_t {
  VDAIS_IMPLICIT = 0x01,    // implied by a wider choice, not named by the caller
  VDAIS_FILE_MASKS = 0x02,  // file_mask_list is valid
};

// One selected archive partition. Never written anywhere: an ordinary
// structure sized by the compiler.
struct _VDArcItemSelector {
  _VIRTUAL_DRIVES_ARCHIVE_ITEM_SELECTOR selector{};
  uint8_t flags = 0;           // VDAIS_*
  _VDArcPart* part = nullptr;  // borrowed from the archive record
  uint64_t exclude_list = 0;
  uint64_t exclude_writer_list = 0;
  uint64_t file_mask_list = 0;  // 0 without VDAIS_FILE_MASKS
};

// What one add or remove asks for.
struct VDArcItemChoice {
  bool add = true;
  bool implicit = false;
  bool files = false;  // the file-mask list is kept
  uint64_t exclude_list = 0;
  uint64_t exclude_writer_list = 0;
  uint64_t file_mask_list = 0;
};

// Which members of a volume spread over several disks a choice reaches.
enum class VDVolumeMembers { All, FirstOnly };

// The two passes over a caller's items: inclusions, then exclusions.
enum class VDItemPass { Include, Exclude };

// The entry for the key, or null. A whole-disk key matches only the
// whole-disk entry of that disk; a partition key only the entry of that
// partition.
_VDArcItemSelector* VD_Arc_GetVDArcItemSelector(const _VIRTUAL_DRIVES_ARCHIVE_ITEM_SELECTOR* key,
                                                PtrsList<_VDArcItemSelector>* list);

// Adds, upgrades or removes the one entry of the key. An explicit choice
// overrides an implied entry; an implied choice never changes an entry that
// is there. JRV_OK, JRV_E_NO_MEMORY, or JRV_E_INTERNAL when the entry to
// remove cannot be taken out of the list.
JRV_STATUS VD_Arc_AddRemoveVDArcPartItemSelectorInternal(
    const _VIRTUAL_DRIVES_ARCHIVE_ITEM_SELECTOR* key, PtrsList<_VDArcItemSelector>* list,
    const VDArcItemChoice& choice, _VDArcPart* part);

// The same for the partition record `part`, widened to every member of its
// volume when it belongs to a volume spread over disks (then each member
// carries its own selector and `key` is not used). With FirstOnly the walk
// stops after the first member it handled. Stops at the first error.
JRV_STATUS VD_Arc_AddRemoveVDArcPartItemSelector(VDArc* arc, _VDArcPart* part,
                                                 const _VIRTUAL_DRIVES_ARCHIVE_ITEM_SELECTOR* key,
                                                 PtrsList<_VDArcItemSelector>* list,
                                                 const VDArcItemChoice& choice,
                                                 VDVolumeMembers members);

// One pass over the caller's items into `list`. No items: in the include
// pass every non-extended partition of the archive, implied, each with
// the lists stored in its record (registered as new custom lists).
// JRV_E_DISK_NOT_EXCLUDABLE for a whole disk with the exclude bit; the
// archive look-up's code for an index outside the archive.
JRV_STATUS VD_Arc_CreateVDArcPartItemSelectorListInternal(CStubMan* man,
                                                          const _VIRTUAL_DRIVES_ARCHIVE_ITEM* items,
                                                          uint32_t count, VDArc* arc,
                                                          PtrsList<_VDArcItemSelector>* list,
                                                          VDVolumeMembers members, VDItemPass pass);

// Both passes, then `out` emptied and refilled in archive order (disk by
// disk, partition by partition). On failure `out` may hold a part.
JRV_STATUS VD_Arc_CreateVDArcPartItemSelectorList(CStubMan* man,
                                                  const _VIRTUAL_DRIVES_ARCHIVE_ITEM* items,
                                                  uint32_t count, VDArc* arc,
                                                  PtrsList<_VDArcItemSelector>* out,
                                                  VDVolumeMembers members);

// The number of distinct archive disks the list touches.
uint32_t VD_Arc_GetVDArcPartItemsDisksNumber(PtrsList<_VDArcItemSelector>* list);

// Whether `count` items fit the `available` bytes that follow a request's
// fixed part: a request handler checks this before it hands its item array
// to the functions above.
constexpr bool VD_Arc_ItemsFit(uint64_t available, uint32_t count) {
  return uint64_t{count} <= available / sizeof(_VIRTUAL_DRIVES_ARCHIVE_ITEM);
}

}  // namespace VD_Arc
