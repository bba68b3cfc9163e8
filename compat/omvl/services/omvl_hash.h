// SPDX-License-Identifier: GPL-2.0-or-later
// Checksums and fingerprints for the library's block deduplication.
#pragma once
#include <cstdint>

namespace OMVL {

// The first argument of each operation is a caller context.
class IHash {
 public:
  virtual uint32_t Crc32(void* context, const void* data, uint32_t length, uint32_t previous) = 0;
  virtual uint32_t Md5_Init(void* context) = 0;
  // last != 0 adds the final piece and writes the 16-byte digest.
  virtual uint32_t Md5_AddBuff(void* context, const void* data, uint32_t length, uint64_t last,
                               uint8_t* digest) = 0;

 protected:
  ~IHash() = default;
};

}  // namespace OMVL
