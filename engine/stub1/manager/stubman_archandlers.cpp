// SPDX-License-Identifier: GPL-2.0-or-later
// CStubMan: the handler of the archive action that merges archives. It
// checks its own block as its callers rely on (a null block is a bad parameter,
// a short one too small) before anything else. The work behind it is
// not in the engine yet: past its checks it answers "not implemented",
// never a success for work nobody did.
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/manager/stubman.h"

namespace {

// The record's least length.
constexpr uint32_t kMergeBlock = 1224;

JRV_STATUS Pending(const void* block, uint32_t length, uint32_t least) {
  const JRV_STATUS refused = actdispatch::BlockRefusal(block, length, least);
  return refused != JRV_OK ? refused : JRV_E_NOT_IMPLEMENTED;
}

}  // namespace

JRV_STATUS CStubMan::ArcMerge(void* block, uint32_t length, _STUBACTION* /*stored*/) {
  return Pending(block, length, kMergeBlock);
}
