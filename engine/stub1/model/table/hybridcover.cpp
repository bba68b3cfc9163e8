// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/model/table/hybridcover.h"

#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"

// The gap behind the partition need not be an item of the model (a gap
// smaller than the alignment has none), so the partitions themselves
// are walked.
CPartition* HybridCoverOwner(CDisk& disk, uint64_t last) {
  CPartition* owner = nullptr;
  for (CPartition* p = disk.GetFirstNotFreePartition(); p && p->GetStart() <= last;
       p = disk.GetNextNotFreePartition(p)) {
    if (p->GetEnd() > last) return nullptr;
    owner = p;
  }
  return owner;
}
