// SPDX-License-Identifier: GPL-2.0-or-later
// What the partition restores share about the archived file system.
#pragma once
#include <cstdint>

#include "engine/api/actblocks_part.h"

namespace restorerules {

inline constexpr uint8_t kFsNtfs = 4;
// The NTFS boot code is rewritten only for an NTFS volume whose clusters
// it can address (at most 8 sectors each).
inline bool NtfsBootCodeFits(const _PARTITION_INFO& archived) {
  return archived.FSType == kFsNtfs && archived.ClusterSize <= 8;
}

}  // namespace restorerules
