// SPDX-License-Identifier: GPL-2.0-or-later
// CPartition: the partner of a redistribution and the limits of the
// boundary between the two. The small partitions between them (Apple_Boot,
// Microsoft reserved) are moved along, never resized, so only the sum of
// the two partitions' sizes is divided anew. The partner keeps free, above
// what its file system needs, the room that the correction of Windows'
// records on it needs once it has moved.
#include <algorithm>

#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/redistribute/redistribute.h"
#include "engine/stub1/winrecords/recordsroom.h"

CPartition* CPartition::GetRedistributePart(PtrsList<CPartition>* between) {
  CPartition* first = GetNextPartition();
  // A CoreStorage volume's own Apple_Boot partition right behind it stays
  // with it: it is neither moved along nor a partner.
  CPartition* setAside =
      IsCoreStoragePhysicalVolume() && first && first->IsAppleBoot() ? first : nullptr;
  CPartition* candidate = nullptr;
  for (CPartition* p = first; p; p = p->GetNextPartition()) {
    if (p->IsFreeSpace() || p == setAside) continue;
    if (p->IsAppleBoot() || p->IsMsr()) {
      if (between) between->addToTail(p);
      continue;
    }
    candidate = p;
    break;
  }
  if (!candidate || candidate->IsError() || candidate->IsFreeSpace() || candidate->IsExtended() ||
      !candidate->IsFormatted() || candidate->IsOEM())
    return nullptr;
  return candidate;
}

JRV_STATUS CPartition::GetRedistributeSizes(uint64_t* minSize, uint64_t* maxSize,
                                            void** partnerOut) {
  if (!minSize && !maxSize && !partnerOut) return JRV_E_BAD_PARAMETER;
  ACT_FLAGS flags{};
  if (JRV_STATUS rc = GetActionFlags(&flags, 1)) return rc;
  if (!((static_cast<uint32_t>(flags.word[1]) >> 19) & 1u)) return JRV_OK;

  const uint64_t size = GetSize();
  uint64_t minimum = IsCoreStoragePhysicalVolume() ? GetCoreStoragePhysicalVolumeMinSize()
                                                   : GetMinSize(nullptr, 1);
  CPartition* partner = (maxSize || partnerOut) ? GetRedistributePart(nullptr) : nullptr;
  if (maxSize && partner) {
    // The partner gives up at most what it can lose and still hold its
    // records' correction; this partition takes at most what its file
    // system can hold.
    const uint64_t ss = partner->GetSectorSize();
    const uint64_t room = ss ? (WindowsRecordsRoom(partner) + ss - 1) / ss : 0;
    const uint64_t least = std::min(partner->GetSize(), partner->GetMinSize(nullptr, 1) + room);
    uint64_t maximum = size + partner->GetSize() - least;
    const uint64_t ownLimit = GetMaxFSSize(false);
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
  if (partner && !IsCoreStoragePhysicalVolume())
    ReachableRedistributionLimits(this, partner, minSize, maxSize);
  return JRV_OK;
}
