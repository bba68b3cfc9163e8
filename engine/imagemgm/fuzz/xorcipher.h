// SPDX-License-Identifier: GPL-2.0-or-later
// A stand-in cipher for the fuzz targets whose images hold enciphered
// records: any key blob opens and deciphering is a byte-wise XOR, since
// what is searched is the image code's bounds, not the cipher.
#pragma once
#include <cstdint>
#include <cstring>

#include "compat/omvl/services/omvl_crypt.h"

namespace imagefuzz {

class XorCipher final : public OMVL::ICrypt {
 public:
  // The length of the key blob the cipher hands out.
  explicit XorCipher(uint32_t blobLength) : m_blobLength(blobLength) {}
  void Destroy() override {}
  uint32_t GenKey(const void*, uint32_t, uint32_t, uint32_t) override { return 0; }
  uint32_t ChangePwd(const void*, uint32_t) override { return 0; }
  uint32_t SetBlobKey(const void*, uint32_t, const void*, uint32_t) override { return 0; }
  uint32_t GetBlobKey(void* target, uint32_t capacity, uint32_t* length) override {
    *length = m_blobLength;
    if (target) std::memset(target, 0x6B, capacity < m_blobLength ? capacity : m_blobLength);
    return 0;
  }
  uint32_t Encrypt(void* data, uint32_t length, uint32_t* done) override {
    return Xor(data, length, done);
  }
  uint32_t Decrypt(void* data, uint32_t length, uint32_t* done) override {
    return Xor(data, length, done);
  }
  uint32_t SetIV(const void*, uint32_t) override { return 0; }

 private:
  static uint32_t Xor(void* data, uint32_t length, uint32_t* done) {
    auto* p = static_cast<uint8_t*>(data);
    for (uint32_t i = 0; i < length; ++i) p[i] ^= 0x5C;
    *done = length;
    return 0;
  }
  uint32_t m_blobLength;
};

}  // namespace imagefuzz
