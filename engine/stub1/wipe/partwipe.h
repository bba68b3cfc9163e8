// SPDX-License-Identifier: GPL-2.0-or-later
// CPartitionWipe: wiping one partition (all its sectors, or its free space
// only) and the estimate of such a wipe's duration. It works on one
// partition through the model's public interface.
#pragma once
#include <cstdint>

#include "mirel/errorcodes.h"

class CPartition;
struct _WIPEPARAMS;
struct _WIPE_PARAMETERS;

// What CPartitionWipe::Wipe overwrites.
struct PartitionWipeOptions {
  bool allSectors = false;   // every sector, else only what the file system does not use
  bool fsFreeSpace = false;  // a free-space wipe also clears the file system's own free space
  bool trim = false;         // trim the sectors instead of writing them
};

class CPartitionWipe {
 public:
  explicit CPartitionWipe(CPartition& part) : m_part(part) {}

  // The two requests as Wipe calls. Only an ordinary partition, a dynamic
  // volume and an extended partition are wiped (the extended one whole: its
  // bitmap keeps the boot records of the logical partitions in a free-space
  // wipe); any other partition object answers JRV_E_NOT_SUPPORTED.
  JRV_STATUS Wipe(_WIPEPARAMS* params);
  JRV_STATUS Wipe(_WIPE_PARAMETERS* params);
  // Overwrites the partition (all sectors, or its free space only) with a
  // wipe algorithm (method 0-9), the custom patterns (method 255) or a
  // trim; then, for a free-space wipe asked so, the file system's own free
  // space through the library (WipeEx). 0 while writing is off. A whole
  // wipe of a dynamic volume that ran, also one the user stopped, leaves
  // every piece unformatted.
  JRV_STATUS Wipe(const PartitionWipeOptions& options, int method, uint8_t verify,
                  uint32_t patternCount, uint8_t* patterns, uint32_t* passes);
  JRV_STATUS GetWipeEstimationTime(_WIPE_PARAMETERS* params, long long& time);
  // The file system's own free space, pattern by pattern.
  JRV_STATUS WipeEx(uint32_t patternCount, uint8_t* patterns, uint32_t* passes);
  // The pattern table of a custom request as flat arrays (new[], the
  // caller's); both null when they cannot be allocated.
  static void TranslateWipeExParams(const _WIPEPARAMS* params, uint32_t& count, uint8_t** patterns,
                                    uint32_t** passes);

 private:
  // The overwrite itself, for every kind of partition.
  JRV_STATUS WipeSectors(const PartitionWipeOptions& options, int method, uint8_t verify,
                         uint32_t patternCount, uint8_t* patterns, uint32_t* passes);
  // The partition kinds a request may wipe.
  bool TakesRequests() const;

  CPartition& m_part;
};
