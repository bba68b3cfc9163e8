// SPDX-License-Identifier: GPL-2.0-or-later
// The limits of the boundary between a partition and its redistribution
// partner. The small partitions between them (Apple_Boot, Microsoft
// reserved) are moved along, never resized, so only the sum of the two
// partitions' sizes is divided anew. The partner keeps free, above what
// its file system needs, the room that the correction of Windows' records
// on it needs once it has moved.
#include "engine/stub1/redistribute/redistributionlimits.h"

#include <algorithm>

#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/part/redistributionpartner.h"
#include "engine/stub1/redistribute/redistributionplan.h"
#include "engine/stub1/winrecords/recordsroom.h"

JRV_STATUS RedistributionLimits(CPartition* left, uint64_t* minSize, uint64_t* maxSize,
                                CPartition** partnerOut) {
  if (!left || (!minSize && !maxSize && !partnerOut)) return JRV_E_BAD_PARAMETER;
  ACT_FLAGS flags{};
  if (JRV_STATUS rc = left->GetActionFlags(&flags, 1)) return rc;
  if (!((static_cast<uint32_t>(flags.word[1]) >> 19) & 1u)) return JRV_OK;

  const uint64_t size = left->GetSize();
  uint64_t minimum = left->IsCoreStoragePhysicalVolume()
                         ? left->GetCoreStoragePhysicalVolumeMinSize()
                         : left->GetMinSize(nullptr, 1);
  CPartition* partner = (maxSize || partnerOut) ? RedistributionPartner(left, nullptr) : nullptr;
  if (maxSize && partner) {
    // The partner gives up at most what it can lose and still hold its
    // records' correction; the left partition takes at most what its file
    // system can hold.
    const uint64_t ss = partner->GetSectorSize();
    const uint64_t room = ss ? (WindowsRecordsRoom(partner) + ss - 1) / ss : 0;
    const uint64_t least = std::min(partner->GetSize(), partner->GetMinSize(nullptr, 1) + room);
    uint64_t maximum = size + partner->GetSize() - least;
    const uint64_t ownLimit = left->GetMaxFSSize(false);
    if (maximum > ownLimit) maximum = ownLimit;
    *maxSize = maximum;
  }
  if (partnerOut) *partnerOut = partner;
  if (minSize && partner) {
    // Neither may the partner have to grow past its own file-system limit.
    const uint64_t together = size + partner->GetSize();
    const uint64_t partnerLimit = partner->GetMaxFSSize(false);
    if (together - minimum > partnerLimit) minimum = together - partnerLimit;
  }
  if (minSize) *minSize = minimum;
  // What the walk can reach: whole units, and the partner placed on the
  // disk's grid. A CoreStorage stack is placed by its own resize.
  if (partner && !left->IsCoreStoragePhysicalVolume())
    ReachableRedistributionLimits(left, partner, minSize, maxSize);
  return JRV_OK;
}
