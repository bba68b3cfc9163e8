// SPDX-License-Identifier: GPL-2.0-or-later
// CStubMan: the handlers of the archive actions that check, merge and
// rearrange archives. Each checks
// its own block as its callers rely on (a null block is a bad parameter,
// a short one too small) before anything else. The work behind them is
// not in the engine yet: past their checks they answer "not implemented",
// never a success for work nobody did.
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/manager/stubman.h"

namespace {

// The records' least lengths.
constexpr uint32_t kRestoreBlock = 1120;  // the restore record with a reference's first byte

JRV_STATUS Pending(const void* block, uint32_t length, uint32_t least) {
  const JRV_STATUS refused = actdispatch::BlockRefusal(block, length, least);
  return refused != JRV_OK ? refused : JRV_E_NOT_IMPLEMENTED;
}

}  // namespace

JRV_STATUS CStubMan::ArcCheckIntegrity(void* block, uint32_t length, _STUBACTION* /*stored*/) {
  return Pending(block, length, kRestoreBlock);
}

// The rearrange record reads no length: only its presence is checked.
JRV_STATUS CStubMan::ArcRearrange(void* block, uint32_t /*length*/) {
  return block ? JRV_E_NOT_IMPLEMENTED : JRV_E_BAD_PARAMETER;
}
