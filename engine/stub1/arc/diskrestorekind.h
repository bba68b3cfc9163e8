// SPDX-License-Identifier: GPL-2.0-or-later
// Which restore a disk archive gets: what was asked of it against what
// the archive holds.
#pragma once
#include <cstdint>

#include "mirel/errorcodes.h"

namespace polder {
struct IMGHDR;
}

namespace diskrestore {

enum class RestoreKind { masterBootRecord, firstTrack, partitionLayout, wholeDisk };

// The part of the disk asked for (the restore block's area word).
enum RestoreArea : uint32_t {
  kAreaMasterBootRecord = 0x800,
  kAreaFirstTrack = 0x1000,
  kAreaPartitionLayout = 0x2000,
};

// 0 and the kind, or JRV_E_BAD_PARAMETER when the archive does not hold
// what was asked.
JRV_STATUS ChooseRestore(uint32_t area, const polder::IMGHDR& header, RestoreKind* out);

bool IsArchiveOfGptDisk(const polder::IMGHDR& header);

}  // namespace diskrestore
