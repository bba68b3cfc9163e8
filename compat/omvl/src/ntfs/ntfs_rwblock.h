// SPDX-License-Identifier: GPL-2.0-or-later
// What the NTFS driver asks of the RW block itself. Kept apart because the
// RW block's header and libntfs-3g's headers both define GUID.
#pragma once

namespace omvl {

class BlockDev;

bool NtfsBlockIsReadOnly(const BlockDev& dev);

}  // namespace omvl
