// SPDX-License-Identifier: GPL-2.0-or-later
// The pieces a disk restore is built from: the children of a disk
// archive in disk order, opening one of them, the overlap of two sector
// ranges, and where an archived block lands on a disk.
#pragma once
#include <cstdint>

#include "mirel/errorcodes.h"

class CArchive;

namespace diskrestore {

struct Range {
  uint64_t start = 0;
  uint64_t length = 0;
  bool operator==(const Range&) const = default;
};

// The sectors two ranges share; length 0 when they share none. Ranges
// that share a single sector overlap, whatever their lengths.
Range Intersection(Range a, Range b);

// The sectors of a block of `count` from `start` that lie at or before
// `last`: all of them, the part in front of `last + 1`, or 0 when the
// block starts past it.
uint64_t ClipToEnd(uint64_t start, uint64_t count, uint64_t last);

}  // namespace diskrestore

// The overlap of ranges A and B (start and length each) into the out
// values; nothing happens when either out pointer is null.
void GetIntersection(uint64_t aStart, uint64_t aLength, uint64_t bStart, uint64_t bLength,
                     uint64_t* outStart, uint64_t* outLength);

// The children of a disk archive as 64-bit handles, in reference order
// with an extended partition archive's own children right behind it. The
// caller frees the table with delete[].
JRV_STATUS GetArchivePartitions(CArchive* disk, uint64_t** table, uint32_t* count);

// Opens one child of the disk archive; `*out` is null first and stays
// null for a child the host chose to skip (the result is then 0).
JRV_STATUS LoadArchive(CArchive* disk, uint64_t child, int ask, CArchive** out);

// Before a whole-disk restore touches the disk: each of the `count`
// children that opens must be the member the disk archive names there,
// not another member's file in its place. Such a file is put to the host
// as a member that does not open is (its 0 gives JRV_E_BROKEN_BY_USER, so
// nothing is written); children that do not open, and children on
// removable media or discs (opening them asks for the medium), are left
// to LoadArchive.
namespace diskrestore {
JRV_STATUS CheckMemberFiles(const uint64_t* children, uint32_t count);
}  // namespace diskrestore
