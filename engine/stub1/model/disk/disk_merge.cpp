// SPDX-License-Identifier: GPL-2.0-or-later
// The disk's merge and split entries: the work is the merge and split
// operations', above the model (engine/stub1/move/partitionmerge.cpp,
// partitionsplit.cpp), reached through the reshape link.
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/reshapelink.h"

JRV_STATUS CDisk::MergePartitions(CPartition* first, CPartition* second, const char* folder,
                                  const char* masks) {
  return reshape::Merge(this, first, second, folder, masks);
}

JRV_STATUS CDisk::SplitPartition(CPartition* part, CPartition** made, uint64_t firstLength,
                                 uint64_t usedInFirst, const char* moving, const char* leftOut) {
  return reshape::Split(this, part, made, firstLength, usedInFirst, moving, leftOut);
}
