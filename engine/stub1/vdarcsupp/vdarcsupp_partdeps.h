// SPDX-License-Identifier: GPL-2.0-or-later
// The partitions of an archived disk that a Windows partition on it needs
// to start, read from the archive's descriptions alone (its containers are
// not opened): the active or system-reserved partition of an MBR layout,
// or the EFI system partition of a GPT layout, when the holder carries the
// boot configuration store, and the recovery and reserved partitions.
#pragma once
#include <cstdint>
#include <memory>

#include "engine/api/actblocks_vdarcdeps.h"
#include "engine/stub1/vdarc/vdarc.h"
#include "mirel/errorcodes.h"

namespace VD_ArcSupp {

// A list of dependences: items in order, ended by an all-zero item.
using VDPartDepsPtr = std::unique_ptr<_VIRTUAL_DRIVES_PART_DEPENDENCES_ITEM[]>;

// The dependences of the partition the selector names on `disk`. *out is
// set only when there is at least one; no list and 0 means none. The
// partition look-up's code is the result when the selector names no
// partition of the disk.
JRV_STATUS VD_ArcSupp_GetVDArcPartDepParts(const VD_Arc::_VDArcDisk* disk,
                                           const _VIRTUAL_DRIVES_ARCHIVE_ITEM_SELECTOR* item,
                                           VDPartDepsPtr* out);

// The number of items before the all-zero one.
uint32_t VD_ArcSupp_CountVDArcPartDeps(const _VIRTUAL_DRIVES_PART_DEPENDENCES_ITEM* list);

}  // namespace VD_ArcSupp
