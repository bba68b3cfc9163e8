// SPDX-License-Identifier: GPL-2.0-or-later
// AES (FIPS-197) for 128-, 192- and 256-bit keys, in the table-driven form
// with 32-bit round tables.
#pragma once
#include <cstdint>

#include "engine/cryptolibs/src/block.h"

namespace CRYPTO {

class CAesCipher : public CBlockCipher {
 public:
  CAesCipher(OMVL::CLog* log, OMVL::CMemoryManager* mm, uint32_t keySize);
  ~CAesCipher() override;

  uint32_t Encrypt(const void* in, void* out) override;
  uint32_t Decrypt(const void* in, void* out) override;

 protected:
  uint32_t InternalInit() override;
  uint32_t ReinitKey() override;

 private:
  void FreeSchedules();

  uint32_t m_Rounds = 0;  // 10, 12 or 14
  // (rounds + 1) x 4 words each; the decryption schedule is that of the
  // equivalent inverse cipher.
  uint32_t* m_pEncKey = nullptr;
  uint32_t* m_pDecKey = nullptr;
};

}  // namespace CRYPTO
