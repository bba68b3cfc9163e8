// SPDX-License-Identifier: GPL-2.0-or-later
// Opening archive parts and archive sets and building a layout from them
// need the archive container's reader, which this layer does not have yet:
// until then they refuse, so that a disk opened from a template can still
// route reads over parts handed to it.
#include "engine/qbfrwb/src/qbflayout.h"
#include "engine/qbfrwb/src/qbfpart.h"
#include "mirel/errorcodes.h"

namespace QBF {

uint32_t OpenQbfArc(OMVL::CMemoryManager*, OMVL::CLog*, OMVL::IFileIo*, const char*, uint32_t,
                    const uint8_t*, PasswordCallback, void*, QbfPart** part, uint8_t*) {
  if (part) *part = nullptr;
  return JRV_E_NOT_IMPLEMENTED;
}

uint32_t OpenQbfArcArray(OMVL::CMemoryManager*, OMVL::CLog*, OMVL::IFileIo*, const char*, uint32_t,
                         const uint8_t*, PasswordCallback, void*, uint32_t* count,
                         QbfPart*** parts) {
  if (count) *count = 0;
  if (parts) *parts = nullptr;
  return JRV_E_NOT_IMPLEMENTED;
}

}  // namespace QBF
