// SPDX-License-Identifier: GPL-2.0-or-later
// The hybrid MBR of a restored GPT disk: the archived one where it still
// describes the restored partitions, else the disk model's own.
#pragma once
#include <vector>

#include "mirel/errorcodes.h"

class CDisk;

namespace diskrestore {

// Makes the disk retained again after its partitions came back.
// `archivedMbr` is the archived sector 0 (empty when unknown). When each
// of its used entries names a restored partition exactly (the 0xEE entry
// from sector 1 in slot 0 standing for the first partition), the disk
// mirrors the same partitions in the same slots and sector 0 gets the
// archived entries back byte for byte; otherwise the disk model chooses
// the mirrors itself. Only a failed write of the archived entries is an
// error: a disk the model cannot make hybrid keeps its GPT with a
// protective MBR, every partition reachable.
JRV_STATUS RetainAsArchived(CDisk& disk, const std::vector<uint8_t>& archivedMbr);

}  // namespace diskrestore
