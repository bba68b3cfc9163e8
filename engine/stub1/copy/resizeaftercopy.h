// SPDX-License-Identifier: GPL-2.0-or-later
// Whether a partition a disk copy places at a planned start and size is
// copied at its own size and resized afterwards, or resized while it is
// copied. Copying at its own size first keeps the copy one plain pass of
// the file-system library; it is possible only where the volume fits at
// its own size in the target's block at that start.
#pragma once
#include <cstdint>

#include "mirel/errorcodes.h"

class CDisk;
class CPartition;
struct _COPY_INFO;

// What CheckResizeAfterCopy decided.
struct ResizeAfterCopy {
  bool after = false;       // copy at createSize, then resize to the planned size
  uint64_t createSize = 0;  // sectors of the partition the copy creates
};

// `start` and `size` are the planned place in target sectors. With the
// request's resize flag and a volume that fits at its own size in the
// target's block at start, the copy is resized afterwards and the flag is
// cleared in `request` (the caller's own copy). A resize that must happen
// while copying cannot be combined with a copy of all sectors or one that
// keeps the source's encryption: JRV_E_COPY_AND_RESIZE.
JRV_STATUS CheckResizeAfterCopy(_COPY_INFO* request, CPartition* source, CDisk* target,
                                uint64_t start, uint64_t size, ResizeAfterCopy* out);
