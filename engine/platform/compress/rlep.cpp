// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/platform/compress/rlep.h"

#include <cstring>

#include "engine/platform/compress/compress.h"

// Encodes and decodes the run-length format and adapts both to the provider class, which only adds
// null checks. The encoder writes each item's first byte, then completes it as a run if the next
// byte is equal: 7 7 7 7 9 becomes 7 7 4 9, four bytes for five.
uint32_t RlepCompress(const uint8_t* src, uint32_t n, uint8_t* dst, uint32_t cap,
                      uint32_t* outLen) {
  uint64_t o = 0;  // 64 bits: o + 2 must not wrap next to a 4 GiB input
  for (uint32_t i = 0; i < n;) {
    const uint8_t b = src[i];
    if (o >= cap) return kCompressFailed;
    dst[o++] = b;
    if (i + 1 < n && src[i + 1] == b) {
      if (o + 2 >= n || o + 2 > cap) return kCompressFailed;
      // The count must fit one byte, so 300 equal bytes become a run of 255 and a run of 45.
      uint32_t k = 2;
      while (i + k < n && src[i + k] == b && k < 255) ++k;
      dst[o] = b;
      dst[o + 1] = static_cast<uint8_t>(k);
      o += 2;
      i += k;
    } else {
      ++i;
    }
    // Gives up as soon as the output is as long as the input. Empty input never gets here and
    // succeeds with length 0.
    if (o >= n) return kCompressFailed;
  }
  if (outLen) *outLen = static_cast<uint32_t>(o);
  return 0;
}

uint32_t RlepDecompress(const uint8_t* src, uint32_t m, uint8_t* dst, uint32_t cap,
                        uint32_t* outLen) {
  uint64_t p = 0;
  for (uint64_t s = 0; s < m;) {  // 64 bits: s + 2 must not wrap
    // An equal pair is read as a run without exception, which is why the encoder writes even two
    // equal bytes as b, b, 2.
    if (s + 1 < m && src[s] == src[s + 1]) {
      if (s + 2 >= m) return kCompressFailed;  // a run item cut off by the end
      const uint32_t k = src[s + 2];
      // The sum is 64 bits wide, so it cannot wrap past the check.
      if (p + k > cap) return kCompressFailed;
      std::memset(dst + p, src[s], k);
      p += k;
      s += 3;
    } else {
      if (p + 1 > cap) return kCompressFailed;
      dst[p++] = src[s];
      s += 1;
    }
  }
  // Reached only on success: a failure leaves outLen untouched, though dst may already be partly
  // written.
  if (outLen) *outLen = static_cast<uint32_t>(p);
  return 0;
}

uint32_t CompressRLEP::SetCompressLevel(uint32_t) { return 0; }

uint32_t CompressRLEP::Compress(const void* src, uint32_t srcLen, void* dst, uint32_t dstCap,
                                uint32_t* outLen) {
  if (!src || !dst) return kCompressFailed;
  return RlepCompress(static_cast<const uint8_t*>(src), srcLen, static_cast<uint8_t*>(dst), dstCap,
                      outLen);
}

uint32_t CompressRLEP::Decompress(const void* src, uint32_t srcLen, void* dst, uint32_t dstCap,
                                  uint32_t* outLen) {
  if (!src || !dst) return kCompressFailed;
  return RlepDecompress(static_cast<const uint8_t*>(src), srcLen, static_cast<uint8_t*>(dst),
                        dstCap, outLen);
}

void CompressRLEP::Destroy() { delete this; }
