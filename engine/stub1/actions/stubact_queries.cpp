// SPDX-License-Identifier: GPL-2.0-or-later
// Queries that only read the model: sector address conversion (18), a
// disk's handle by its number (21), a partition's index in its disk (184)
// and the neighbour of a partition (527). None is recorded in a step.
// They install themselves in the dispatcher when this code is loaded.
#include "engine/stub1/actions/omvpath.h"

#include <cstddef>

#include "engine/api/actblocks_manager.h"
#include "engine/api/actblocks_part.h"
#include "engine/api/stubfileinfo.h"
#include "engine/base/handles.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/actions/actioncontext.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/blockfield.h"
#include "engine/stub1/model/part/part.h"

namespace {

using blockfield::Get;
using blockfield::Put;

// Address conversion (18).
constexpr uint32_t kAddressLength = 192;
constexpr uint32_t kAddrDiskAt = 0, kAddrDirectionAt = 164, kAddrCylinderAt = 168,
                   kAddrHeadAt = 176, kAddrSectorAt = 180, kAddrAbsoluteAt = 184;
// Disk handle by number (21).
constexpr uint32_t kDiskHandleLength = 12, kDhNumberAt = 0, kDhHandleAt = 4;
// Partition index (184): written where the description keeps it.
constexpr uint32_t kIndexAt = 381;
// Neighbour (527): the iterator flags of the disk's partition walk.
constexpr uint32_t kWalkEx = 0x01, kWalkNotFree = 0x02;

// Both directions use the disk's physical geometry, the one whose head
// and sector numbers fit the table's address bytes, so that a conversion
// and its reverse meet again (the working geometry may have tracks of a
// mebibyte).
JRV_STATUS AddressInfo18(CActionContext* man, void* block, uint32_t length, _STUBACTION*) {
  if (!block) return JRV_E_BAD_PARAMETER;
  if (length < kAddressLength) return JRV_E_PARAM_TOO_SMALL;
  JRV_STATUS rc = JRV_OK;
  CDisk* disk = man->DiskIn(block, kAddrDiskAt, false, &rc);
  if (!disk) return rc;
  const DiskGeometry& g = disk->GetPhysicalGeometry();
  if (Get<uint32_t>(block, kAddrDirectionAt) == 0) {
    const uint32_t sector = Get<uint32_t>(block, kAddrSectorAt);
    if (sector == 0) return JRV_E_BAD_PARAMETER;  // sectors in a track count from 1
    const uint64_t track = g.sectorsPerTrack;
    Put<uint64_t>(block, kAddrAbsoluteAt,
                  Get<uint64_t>(block, kAddrCylinderAt) * g.heads * track +
                      Get<uint32_t>(block, kAddrHeadAt) * track + sector - 1);
    return JRV_OK;
  }
  const uint64_t sector = Get<uint64_t>(block, kAddrAbsoluteAt);
  Put<uint64_t>(block, kAddrCylinderAt, disk->GetPhysicalCylinder(sector));
  Put<uint32_t>(block, kAddrHeadAt, disk->GetSide(sector));
  Put<uint32_t>(block, kAddrSectorAt, disk->GetSector(sector));
  return JRV_OK;
}

JRV_STATUS DiskHandle21(CActionContext* man, void* block, uint32_t length, _STUBACTION*) {
  if (!block) return JRV_E_BAD_PARAMETER;
  if (length < kDiskHandleLength) return JRV_E_PARAM_TOO_SMALL;
  CComputer* computer = man->GetComputer();
  if (!computer) {
    const JRV_STATUS rc = man->GetLastError();
    return rc != JRV_OK ? rc : JRV_E_BAD_COMPUTER;
  }
  CDisk* disk = computer->GetDiskByNumber(Get<uint32_t>(block, kDhNumberAt));
  if (!CBaseObj::Valid(disk)) return JRV_E_NO_SUCH_DISK;
  Put<uint64_t>(block, kDhHandleAt, HandleOf(disk));
  return JRV_OK;
}

JRV_STATUS PartIndex184(CActionContext* man, void* block, uint32_t length, _STUBACTION*) {
  if (!block) return JRV_E_BAD_PARAMETER;
  if (length < sizeof(_PARTITION_INFO)) return JRV_E_PARAM_TOO_SMALL;
  JRV_STATUS rc = JRV_OK;
  CPartition* part = man->PartitionIn(block, offsetof(_PARTITION_INFO, partHandle), true, &rc);
  if (!part) return rc;
  CDisk* disk = part->GetDisk();
  if (!disk) {
    rc = part->GetLastError();
    return rc != JRV_OK ? rc : JRV_E_DISK_NOT_VALID;
  }
  Put<uint32_t>(block, kIndexAt, disk->GetPartNumber(part));
  return JRV_OK;
}

JRV_STATUS Neighbour527(CActionContext* man, void* block, uint32_t length, _STUBACTION*) {
  if (!block) return JRV_E_BAD_PARAMETER;
  if (length < sizeof(_NEIGHBOUR_QUERY)) return JRV_E_PARAM_TOO_SMALL;
  auto* query = static_cast<_NEIGHBOUR_QUERY*>(block);
  const uint8_t flags = query->flags;
  const uint32_t walk =
      (flags & NBQ_SKIP_FREE ? kWalkNotFree : 0) | (flags & NBQ_INTO_EXTENDED ? kWalkEx : 0);
  CPartition* found = nullptr;
  if (const uint64_t handle = query->partHandle; handle != 0) {
    CPartition* part = man->OwnPartition(handle);
    CDisk* disk = part ? part->GetDisk() : nullptr;
    if (disk && (flags & NBQ_NEXT))
      found = disk->GetNextPartition(part, walk);
    else if (disk && (flags & NBQ_PREVIOUS))
      found = disk->GetPrevPartition(part, walk);
  } else if (CDisk* disk = man->OwnDisk(query->diskHandle)) {
    if (flags & NBQ_NEXT)
      found = disk->GetFirstPartition(walk);
    else if (flags & NBQ_PREVIOUS)
      found = disk->GetLastPartition(walk);
  }
  query->found = HandleOf(found);
  return JRV_OK;
}

constexpr actdispatch::HandlerRow kQueryHandlers[] = {
    {ActCode::getAddressInfo, &AddressInfo18},
    {ActCode::getDiskHandle, &DiskHandle21},
    {ActCode::getPartitionIndex, &PartIndex184},
    {ActCode::getNeighbourPartition, &Neighbour527},
};

}  // namespace

// This file's rows of the handler table (manager/handlertable.cpp).
extern const actdispatch::HandlerRows vx_stub1_query_handlers;
constinit const actdispatch::HandlerRows vx_stub1_query_handlers{kQueryHandlers};

// The locator of the partition a file record names: by handle and
// identifier when the record says the file lies on a partition, else by
// the drive letter that starts its path.
JRV_STATUS GetOmvPath(CActionContext* man, void* block, uint32_t length) {
  if (!block) return JRV_E_BAD_PARAMETER;
  if (length < sizeof(_STUB_FILE_INFO)) return JRV_E_PARAM_TOO_SMALL;
  constexpr uint32_t kKindAt = offsetof(_STUB_FILE_INFO, kind);
  constexpr uint32_t kHandleAt = offsetof(_STUB_FILE_INFO, partHandle);
  constexpr uint32_t kPathAt = offsetof(_STUB_FILE_INFO, path);
  constexpr uint32_t kPathSize = sizeof(_STUB_FILE_INFO::path);
  CPartition* part = nullptr;
  if (Get<uint8_t>(block, kKindAt) != 0) {
    JRV_STATUS rc = JRV_OK;
    part = man->PartitionIn(block, kHandleAt, true, &rc);
  } else {
    const auto letter = static_cast<int8_t>(Get<uint8_t>(block, kPathAt));
    part = man->GetPartByLetter(static_cast<uint16_t>(static_cast<int16_t>(letter)));
  }
  if (!part || !CBaseObj::Valid(part)) return JRV_E_INCOMPATIBLE_DATA;
  return part->GetOmvPath(static_cast<char*>(block) + kPathAt, kPathSize);
}
