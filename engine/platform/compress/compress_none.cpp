// SPDX-License-Identifier: GPL-2.0-or-later
#include <cstring>

#include "compat/omvl/services/omvl_errors.h"
#include "engine/platform/compress/compress.h"

// Passes data through as a plain copy in both directions, so a level has no effect. A small
// destination shortens the copy without an error: 100 bytes into room for 60 give status 0 and
// length 60.
uint32_t CompressNone::SetCompressLevel(uint32_t) { return 0; }

uint32_t CompressNone::Compress(const void* src, uint32_t srcLen, void* dst, uint32_t dstCap,
                                uint32_t* outLen) {
  if (!src || !dst) return OMVL::OMVL_E_BAD_PARAMETER;
  const uint32_t n = srcLen < dstCap ? srcLen : dstCap;
  // memmove permits source and destination to overlap.
  std::memmove(dst, src, n);
  if (outLen) *outLen = n;
  return 0;
}

uint32_t CompressNone::Decompress(const void* src, uint32_t srcLen, void* dst, uint32_t dstCap,
                                  uint32_t* outLen) {
  return Compress(src, srcLen, dst, dstCap, outLen);
}

void CompressNone::Destroy() { delete this; }
