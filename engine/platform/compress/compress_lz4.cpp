// SPDX-License-Identifier: GPL-2.0-or-later
#include <lz4.h>

#include <climits>

#include "engine/platform/compress/compress.h"

namespace {

int Capacity(uint32_t cap) { return cap > INT_MAX ? INT_MAX : static_cast<int>(cap); }

}  // namespace

uint32_t CompressLZ4::SetCompressLevel(uint32_t) { return 0; }

// LZ4 stops rather than write past the capacity, so a destination below
// its worst case for the input simply fails when the output does not fit.
uint32_t CompressLZ4::Compress(const void* src, uint32_t srcLen, void* dst, uint32_t dstCap,
                               uint32_t* outLen) {
  if (!src || !dst || srcLen > LZ4_MAX_INPUT_SIZE) return kCompressFailed;
  const int n = LZ4_compress_default(static_cast<const char*>(src), static_cast<char*>(dst),
                                     static_cast<int>(srcLen), Capacity(dstCap));
  if (n <= 0) return kCompressFailed;
  if (outLen) *outLen = static_cast<uint32_t>(n);
  return 0;
}

uint32_t CompressLZ4::Decompress(const void* src, uint32_t srcLen, void* dst, uint32_t dstCap,
                                 uint32_t* outLen) {
  if (!src || !dst || srcLen > INT_MAX) return kCompressFailed;
  const int n = LZ4_decompress_safe(static_cast<const char*>(src), static_cast<char*>(dst),
                                    static_cast<int>(srcLen), Capacity(dstCap));
  if (n <= 0) return kCompressFailed;
  if (outLen) *outLen = static_cast<uint32_t>(n);
  return 0;
}

void CompressLZ4::Destroy() { delete this; }
