// SPDX-License-Identifier: GPL-2.0-or-later
// Walking an archive record: its disk records and, inside each, its
// partition records, linked by nothing but their stored lengths. Records
// come from index files, so the lengths are not trusted: a walk never
// reads beyond the stored length of the block it walks (the archive's for
// its disks, a disk record's for its partitions) and stops with
// JRV_E_INVALID_ARCHIVE at a record that does not fit. The holder of a
// block read from a file checks it whole once (VD_Arc_CheckVDArc) against
// the bytes it really holds; the walks then stay inside those bytes.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/stub1/vdarc/vdarc.h"
#include "mirel/errorcodes.h"

namespace VD_Arc {

// Which records a walk returns: those that belong to the archive (disks
// without their no-data bit; partitions neither not-copied nor not-saved),
// or every record.
enum class VDRecords { Present, All };

// The whole block: its length fits the bytes held and is at least the
// fixed part, the mask lists and every disk and partition record (fixed
// part and mask lists) lie inside their parents, and the stored counts
// are reached. JRV_E_INVALID_ARCHIVE otherwise; JRV_E_BAD_PARAMETER for
// a null block.
JRV_STATUS VD_Arc_CheckVDArc(const VDArc* arc, uint64_t bytesHeld);

// Disk records without their no-data bit.
uint32_t VD_Arc_GetVDArcDisksNumber(const VDArc* arc);
// Partition records with neither the not-copied nor the not-saved bit.
uint32_t VD_Arc_GetVDArcDiskPartsNumber(const _VDArcDisk* disk);

// The disk record at `index` among the chosen records, or null with
// JRV_E_NO_SUCH_DISK (index beyond the stored count, no such record) or
// JRV_E_INVALID_ARCHIVE (a null archive, a record that does not fit).
_VDArcDisk* VD_Arc_GetVDArcDisk(VDArc* arc, uint32_t index, JRV_STATUS* error, VDRecords which);
const _VDArcDisk* VD_Arc_GetVDArcDisk(const VDArc* arc, uint32_t index, JRV_STATUS* error,
                                      VDRecords which);
// The same over the partition records of a disk record, with
// JRV_E_INCOMPATIBLE_DATA for index 0xFFFFFFFF, an index beyond the count
// or no such record.
_VDArcPart* VD_Arc_GetVDArcPart(_VDArcDisk* disk, uint32_t index, JRV_STATUS* error,
                                VDRecords which);
const _VDArcPart* VD_Arc_GetVDArcPart(const _VDArcDisk* disk, uint32_t index, JRV_STATUS* error,
                                      VDRecords which);

// low + high x 2^32.
constexpr uint64_t MERGE_UINT64(uint32_t low, uint32_t high) {
  return (uint64_t{high} << 32) | low;
}

}  // namespace VD_Arc
