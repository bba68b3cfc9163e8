// SPDX-License-Identifier: GPL-2.0-or-later
// Merging a partition into the one before it on the same disk: the second
// volume's files move into a folder of the first, and the first partition
// grows over the second's place (partitionmerge.cpp says how a crash is
// survived).
#pragma once

#include "engine/stub1/model/disk/disk.h"

class CPartitionMerge {
 public:
  explicit CPartitionMerge(CDisk& disk) : m_disk(disk) {}

  // first and second lie on this disk, second right behind first (free
  // space between them is taken along). folder: UTF-8, null or empty for
  // the first volume's root; masks: a multi-string of what to leave out,
  // null for none.
  JRV_STATUS Run(CPartition* first, CPartition* second, const char* folder, const char* masks);

 private:
  JRV_STATUS Refusal(CPartition* first, CPartition* second);
  // The user's say while the step is simulated: 0 to go on.
  static JRV_STATUS Ask(CPartition* first, CPartition* second);
  // Both volumes locked and checked; while writing, the files moved by
  // the file-system library.
  JRV_STATUS MoveFiles(CPartition* first, CPartition* second, const char* folder,
                       const char* masks);
  JRV_STATUS PlaceBootCopy(CPartition* first, uint64_t mergedEnd);
  JRV_STATUS CallLibrary(CPartition* first, CPartition* second, const char* folder,
                         const char* masks);

  CDisk& m_disk;
};
