// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/omvl/src/ntfs/ntfs_rwblock.h"

#include "compat/omvl/services/omvl_rwblock.h"
#include "compat/omvl/src/blockdev.h"

namespace omvl {

// Counts a device without a block as read-only; the null test must come first.
bool NtfsBlockIsReadOnly(const BlockDev& dev) { return !dev.block() || dev.block()->IsReadOnly(); }

}  // namespace omvl
