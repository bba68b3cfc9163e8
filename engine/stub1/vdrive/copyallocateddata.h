// SPDX-License-Identifier: GPL-2.0-or-later
// The copy of one virtual drive's data into another that reads only what
// the source's container holds: the runs the source reports as free are
// neither read nor written, so the target keeps what it has there.
#pragma once
#include <cstdint>

#include "mirel/errorcodes.h"

class VIMRWBlock;

// The largest piece read and written at once, and so the copy's buffer.
inline constexpr uint32_t kCopyAllocatedPiece = 0x200000;

struct CopyAllocatedOptions {
  // Where the target's own container already holds data it is newer than
  // the source's (a parent merged into its child): it is kept. A target
  // that cannot tell its allocation is refused (JRV_E_NOT_IMPLEMENTED).
  bool keepTargetData = false;
};

// Copies every allocated byte of `source` to the same place of `target`.
// Both blocks' block sizes are the same afterwards as before. A drive
// that reports an empty run is refused (JRV_E_INTERNAL) instead of being
// asked forever; a break of the user ends it with JRV_E_BROKEN_BY_USER.
JRV_STATUS CopyAllocatedData(VIMRWBlock* target, VIMRWBlock* source,
                             const CopyAllocatedOptions& options = {});
