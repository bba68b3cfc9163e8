// SPDX-License-Identifier: GPL-2.0-or-later
// Emptying a volume's journal of changes that were never replayed, so that
// the volume can be written again: the file system's driver does it
// (FsDriver::ClearJournal).
#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_rwblock.h"
#include "compat/omvl/src/blockdev.h"
#include "compat/omvl/src/core/guard.h"
#include "compat/omvl/src/core/trace.h"
#include "compat/omvl/src/fsdriver.h"

namespace OMVL {

uint32_t ITE_ClearJournal(CRWBlock* block, CMemoryManager* /*mm*/, CStrings* /*strings*/,
                          CTime* /*time*/) {
  if (!block) return OMVL_E_BAD_PARAMETER;
  if (block->IsReadOnly()) return OMVL_E_ACCESS_DENIED;
  return omvl::Guarded([&]() -> uint32_t {
    CRWBlock::CBlockSize sectors(block, block->GetSectorSize());
    omvl::BlockDev dev(block);
    const omvl::Recognition seen = omvl::Recognise(dev);
    if (seen.status) return seen.status;
    // A file system without a journal of that kind has nothing to clear,
    // but the caller asked because a mount said otherwise: say so.
    if (!seen.driver->ClearJournal) return OMVL_E_NOT_SUPPORTED;
    const uint32_t rc = seen.driver->ClearJournal(dev);
    omvl::Trace("omvl: clear journal (%s): 0x%08x\n", seen.driver->name, rc);
    return rc;
  });
}

}  // namespace OMVL
