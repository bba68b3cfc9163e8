// SPDX-License-Identifier: GPL-2.0-or-later
// zlib behind the library's compression interface, for the fuzz targets
// whose images hold compressed grains or payloads: fast level 1, since
// what is searched is the image code's handling of the output, not zlib.
// Each target says how its instance is released (Destroy).
#pragma once
#include <zlib.h>

#include <cstdint>

#include "compat/omvl/services/omvl_compress.h"

namespace imagefuzz {

class ZlibCodec : public OMVL::ICompress {
 public:
  uint32_t SetCompressLevel(uint32_t) override { return 0; }
  uint32_t Compress(const void* src, uint32_t srcLen, void* dst, uint32_t dstCap,
                    uint32_t* outLen) override {
    uLongf n = dstCap;
    const int rc =
        compress2(static_cast<Bytef*>(dst), &n, static_cast<const Bytef*>(src), srcLen, 1);
    if (outLen) *outLen = static_cast<uint32_t>(n);
    return rc == Z_OK ? 0 : static_cast<uint32_t>(rc);
  }
  uint32_t Decompress(const void* src, uint32_t srcLen, void* dst, uint32_t dstCap,
                      uint32_t* outLen) override {
    uLongf n = dstCap;
    const int rc = uncompress(static_cast<Bytef*>(dst), &n, static_cast<const Bytef*>(src), srcLen);
    if (outLen) *outLen = static_cast<uint32_t>(n);
    return rc == Z_OK ? 0 : static_cast<uint32_t>(rc);
  }
};

}  // namespace imagefuzz
