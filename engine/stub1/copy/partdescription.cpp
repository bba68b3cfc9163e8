// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/copy/partdescription.h"

#include <cstdio>

#include "engine/stub1/model/part/part.h"

const char* PartitionGetDescription(CPartition* partition) {
  // Room for a whole device name and its words: a cut name would name
  // another device.
  thread_local char text[sizeof(_PARTITION_INFO::devicePath) + 16];
  text[0] = '\0';
  if (!partition) return text;
  const char* device = partition->CachedInfo().devicePath;
  if (device[0] != '\0') {
    std::snprintf(text, sizeof text, "BSD name: \"%.*s\"",
                  static_cast<int>(sizeof partition->CachedInfo().devicePath), device);
  } else {
    std::snprintf(text, sizeof text, "Hard Disk %u, Partition %u, Offset 0x%llx",
                  partition->GetDiskNumber(), partition->GetPartNumber(),
                  static_cast<unsigned long long>(partition->GetStart()));
  }
  return text;
}
