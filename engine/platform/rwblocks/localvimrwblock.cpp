// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/platform/rwblocks/localvimrwblock.h"

JRV_STATUS CreateDiffLocalRWBlock(const _STUB_FILE_INFO* diff, const _STUB_FILE_INFO* base,
                                  uint32_t /*flags*/, const char* /*password*/,
                                  uint32_t passwordSize, LocalVIMRWBlock** out) {
  if (!diff || !base || !out || passwordSize > kVimPasswordBufferSize) return JRV_E_BAD_PARAMETER;
  *out = nullptr;
  // The local image back-end (differencing images over a base image or a
  // container archive) comes with the virtual drives; until then no
  // differencing image is made.
  return JRV_E_NOT_IMPLEMENTED;
}
