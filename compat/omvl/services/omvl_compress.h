// SPDX-License-Identifier: GPL-2.0-or-later
// Block compression providers, made by type number from a factory.
#pragma once
#include <cstdint>

namespace OMVL {

// Compression type numbers: a contract with every user of the service.
inline constexpr uint32_t COMPRESS_NONE = 0, COMPRESS_DEFLATE = 1, COMPRESS_LZ4 = 2,
                          COMPRESS_RLEP = 3;

// Whole buffers in one call; outLen may be null.
class ICompress {
 public:
  virtual uint32_t SetCompressLevel(uint32_t level) = 0;
  virtual uint32_t Compress(const void* src, uint32_t srcLen, void* dst, uint32_t dstCap,
                            uint32_t* outLen) = 0;
  virtual uint32_t Decompress(const void* src, uint32_t srcLen, void* dst, uint32_t dstCap,
                              uint32_t* outLen) = 0;
  virtual void Destroy() = 0;

 protected:
  ~ICompress() = default;
};

class ICompressIo {
 public:
  virtual uint32_t CreateProvider(uint32_t type, ICompress** provider) = 0;

 protected:
  ~ICompressIo() = default;
};

}  // namespace OMVL
