// SPDX-License-Identifier: GPL-2.0-or-later
// The partition copy request (`_COPY_INFO`) a disk copy hands the copy of
// one of its entries: the entry's own flags and lists, joined with what
// the disk request asks of every partition (its exclusions, index files,
// identity and boot options).
#pragma once
#include <cstdint>
#include <vector>

#include "engine/api/actblocks_copy.h"
#include "mirel/errorcodes.h"

// What the disk copy knows besides the two records.
struct PartitionCopyRequestOptions {
  // The two disks' sectors differ in size: the copy can only go by files.
  bool sectorSizesDiffer = false;
};

// The request in `out`: the fixed part, then the exclude list, the
// exclude-writer list and the file-mask list (each a zero-separated list
// ended by an empty text, its byte length in the fixed part), then one
// zero byte. JRV_E_NO_MEMORY when the lists cannot be joined.
JRV_STATUS PartitionCopyRequestOf(const ACT_COPY_DISK_IOSTRUCT& disk,
                                  const COPY_PARTITION_INFO& entry,
                                  const PartitionCopyRequestOptions& options,
                                  std::vector<uint8_t>* out);
