// SPDX-License-Identifier: GPL-2.0-or-later
// Emptying an NTFS journal that holds changes Windows never replayed.
#pragma once
#include <cstdint>

namespace omvl {

class BlockDev;

// Makes the volume on `dev` writable again when its journal ($LogFile)
// holds transactions that were not replayed, as ntfsfix does: the journal
// is reset and the volume marked dirty, so that Windows checks it at its
// next start and mends what the dropped transactions would have. A volume
// whose journal is clean is left untouched (0). A hibernated volume is
// refused (OMVL_E_ACCESS_DENIED): its state lives in the hibernation file,
// not in the journal.
uint32_t NtfsClearJournal(BlockDev& dev);

}  // namespace omvl
