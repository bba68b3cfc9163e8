// SPDX-License-Identifier: GPL-2.0-or-later
// The disk's merge entry: the work is the merge operation's, above the
// model (engine/stub1/move/partitionmerge.cpp), reached through the
// reshape link.
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/reshapelink.h"

JRV_STATUS CDisk::MergePartitions(CPartition* first, CPartition* second, const char* folder,
                                  const char* masks) {
  return reshape::Merge(this, first, second, folder, masks);
}
