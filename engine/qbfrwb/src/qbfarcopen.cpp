// SPDX-License-Identifier: GPL-2.0-or-later
// Building a layout from an archive set is not there yet: until then it
// refuses, so that a disk opened from a template can still route reads
// over parts handed to it.
#include "engine/qbfrwb/src/qbflayout.h"
#include "engine/qbfrwb/src/qbfpart.h"
#include "mirel/errorcodes.h"

namespace QBF {

uint32_t BuildTemplate(OMVL::CMemoryManager*, OMVL::CLog*, uint32_t, QbfPart**, QbfRW** store,
                       QbfLayout** layout) {
  if (store) *store = nullptr;
  if (layout) *layout = nullptr;
  return JRV_E_NOT_IMPLEMENTED;
}

}  // namespace QBF
