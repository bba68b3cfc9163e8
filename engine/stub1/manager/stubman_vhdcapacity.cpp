// SPDX-License-Identifier: GPL-2.0-or-later
// CStubMan: the size limits of a container type and the capacity that a
// new container needs to hold a set of partitions.
#include "engine/api/actblocks_vdrive.h"
#include "engine/base/handles.h"
#include "engine/qbfrwb/src/vdcapacity.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/part/part.h"
#include "prim/byteorder.h"

namespace {

constexpr uint64_t kDefaultSectorSize = 512;

struct PartitionTotals {
  uint64_t sectors = 0;
  uint64_t logicalSectors = 0;
  uint32_t primaries = 0;
  uint32_t logicals = 0;
};

// The partitions the block names; a handle that names no live partition
// is skipped like an empty one.
PartitionTotals SumPartitions(const _VIRTUAL_DRIVE_CAPACITY* info) {
  PartitionTotals totals;
  const uint32_t count = info->count;
  const auto* handles = reinterpret_cast<const uint8_t*>(info) + kVirtualDriveCapacityHead;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t handle = le::u64(handles + size_t{8} * i);
    if (handle == 0) continue;
    CPartition* part = CPartition::FromObject(ObjectFromHandle(handle));
    if (!part) continue;
    const uint64_t size = part->GetSize();
    totals.sectors += size;
    if (part->IsPrimary()) {
      ++totals.primaries;
    } else {
      totals.logicalSectors += size;
      ++totals.logicals;
    }
  }
  return totals;
}

}  // namespace

JRV_STATUS CStubMan::GetVHDLimits(uint32_t containerType, uint64_t* minSectors,
                                  uint64_t* maxSectors) {
  // The back-end wants both answers; the caller may want either.
  uint64_t low = 0, high = 0;
  const JRV_STATUS rc = VDRIVE::GetLocalRWBlockLimits(containerType, &low, &high);
  if (rc != JRV_OK) return rc;
  if (minSectors) *minSectors = low;
  if (maxSectors) *maxSectors = high;
  return JRV_OK;
}

JRV_STATUS CStubMan::GetVHDCapacity(_VIRTUAL_DRIVE_CAPACITY* info) {
  if (!info) return JRV_E_BAD_PARAMETER;
  const PartitionTotals totals = SumPartitions(info);
  _VIRTUAL_DRIVE_BASIC_INFO description = info->info;
  uint64_t capacity = 0, extended = 0;
  if (JRV_STATUS rc =
          VDRIVE::GetLocalRWBlockCapacity(&description, totals.sectors, totals.logicalSectors,
                                          totals.primaries, totals.logicals, &capacity, &extended))
    return rc;
  uint64_t unit = kDefaultSectorSize;
  if (description.containerType == VD_CONTAINER_QVHD && description.qvhdSectorSize != 0)
    unit = description.qvhdSectorSize;
  info->capacity = capacity * unit;
  info->extendedSize = extended * unit;
  return JRV_OK;
}
