// SPDX-License-Identifier: GPL-2.0-or-later
#include <zlib.h>

#include "engine/platform/compress/compress.h"

// Hands whole buffers to zlib in one call each way. The level is stored unchecked and first used
// by the next Compress, where 0 is turned into 1 and so never selects zlib's uncompressed mode.
uint32_t CompressDeflate::SetCompressLevel(uint32_t level) {
  m_Level = level;
  return 0;
}

uint32_t CompressDeflate::Compress(const void* src, uint32_t srcLen, void* dst, uint32_t dstCap,
                                   uint32_t* outLen) {
  if (!src || !dst) return kCompressFailed;
  // Goes in as the room in dst and comes back as the bytes produced.
  uLongf produced = dstCap;
  // A level zlib does not know reaches it unchanged, so that its own
  // error comes back.
  const int level =
      m_Level == 0 ? 1 : static_cast<int>(m_Level > 0x7FFFFFFF ? 0x7FFFFFFF : m_Level);
  const int rc =
      compress2(static_cast<Bytef*>(dst), &produced, static_cast<const Bytef*>(src), srcLen, level);
  // Written even when zlib reports an error, so the result code must be checked first.
  if (outLen) *outLen = static_cast<uint32_t>(produced);
  // zlib's errors are negative: Z_BUF_ERROR, -5, comes back as 0xFFFFFFFB, not as kCompressFailed.
  return static_cast<uint32_t>(rc);
}

uint32_t CompressDeflate::Decompress(const void* src, uint32_t srcLen, void* dst, uint32_t dstCap,
                                     uint32_t* outLen) {
  if (!src || !dst) return kCompressFailed;
  uLongf produced = dstCap;
  const int rc =
      uncompress(static_cast<Bytef*>(dst), &produced, static_cast<const Bytef*>(src), srcLen);
  if (outLen) *outLen = static_cast<uint32_t>(produced);
  return static_cast<uint32_t>(rc);
}

void CompressDeflate::Destroy() { delete this; }
