// SPDX-License-Identifier: GPL-2.0-or-later
// The engine's compression service for the file-system driver library and
// the image and dedup code: one static factory, and one provider class per
// compression type. Each call compresses or decompresses a whole buffer.
#pragma once
#include <cstddef>
#include <cstdint>

#include "compat/omvl/services/omvl_compress.h"

class OMVL_CompressIo : public OMVL::ICompressIo {
 public:
  uint32_t CreateProvider(uint32_t type, OMVL::ICompress** provider) override;
  virtual ~OMVL_CompressIo() = default;
};

// The process-wide service.
OMVL::ICompressIo* OMVL_GetCompressIo();

// Providers live in memory of the system allocator.
class CompressAllocated {
 public:
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* p) noexcept;
};

// The failure value of the providers (all bits set).
inline constexpr uint32_t kCompressFailed = 0xFFFFFFFF;

// Copies min(source length, capacity) bytes either way.
class CompressNone : public OMVL::ICompress, public CompressAllocated {
 public:
  uint32_t SetCompressLevel(uint32_t level) override;
  uint32_t Compress(const void* src, uint32_t srcLen, void* dst, uint32_t dstCap,
                    uint32_t* outLen) override;
  uint32_t Decompress(const void* src, uint32_t srcLen, void* dst, uint32_t dstCap,
                      uint32_t* outLen) override;
  void Destroy() override;
  virtual ~CompressNone() = default;
};

// zlib's one-shot compress2 / uncompress; their result codes pass through.
class CompressDeflate : public OMVL::ICompress, public CompressAllocated {
 public:
  uint32_t SetCompressLevel(uint32_t level) override;
  uint32_t Compress(const void* src, uint32_t srcLen, void* dst, uint32_t dstCap,
                    uint32_t* outLen) override;
  uint32_t Decompress(const void* src, uint32_t srcLen, void* dst, uint32_t dstCap,
                      uint32_t* outLen) override;
  void Destroy() override;
  virtual ~CompressDeflate() = default;

 private:
  uint32_t m_Level = 1;
};

// LZ4 block format, bounded by the destination both ways.
class CompressLZ4 final : public OMVL::ICompress, public CompressAllocated {
 public:
  uint32_t SetCompressLevel(uint32_t level) override;
  uint32_t Compress(const void* src, uint32_t srcLen, void* dst, uint32_t dstCap,
                    uint32_t* outLen) override;
  uint32_t Decompress(const void* src, uint32_t srcLen, void* dst, uint32_t dstCap,
                      uint32_t* outLen) override;
  void Destroy() override;
};

// The engine's run-length format (see rlep.h).
class CompressRLEP final : public OMVL::ICompress, public CompressAllocated {
 public:
  uint32_t SetCompressLevel(uint32_t level) override;
  uint32_t Compress(const void* src, uint32_t srcLen, void* dst, uint32_t dstCap,
                    uint32_t* outLen) override;
  uint32_t Decompress(const void* src, uint32_t srcLen, void* dst, uint32_t dstCap,
                      uint32_t* outLen) override;
  void Destroy() override;
};
