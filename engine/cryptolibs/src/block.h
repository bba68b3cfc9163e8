// SPDX-License-Identifier: GPL-2.0-or-later
// Block ciphers of the cipher library: the interface, the common base that
// owns the key buffer, and the factory.
#pragma once
#include <cstdint>

#include "compat/omvl/services/omvl_base.h"

namespace CRYPTO {

// No virtual destructor: Destroy is the only way to delete through it.
class IBlockCipher {
 public:
  virtual void Destroy() = 0;
  virtual uint32_t GetKeySize() = 0;
  // Takes exactly GetKeySize bytes; null means all zeros.
  virtual uint32_t SetKey(const void* key) = 0;
  virtual uint32_t GetBlockSize() = 0;
  virtual uint32_t Encrypt(const void* in, void* out) = 0;
  virtual uint32_t Decrypt(const void* in, void* out) = 0;

 protected:
  ~IBlockCipher() = default;
};

// Lives in memory of its manager; Destroy frees it there.
class CBlockCipher : public IBlockCipher, public OMVL::CMemBased {
 public:
  void Destroy() override;
  uint32_t GetKeySize() override;
  uint32_t SetKey(const void* key) override;
  uint32_t GetBlockSize() override;

  // Allocates the zeroed key buffer, then the algorithm's own data.
  virtual uint32_t Init();
  virtual ~CBlockCipher();

 protected:
  CBlockCipher(OMVL::CLog* log, OMVL::CMemoryManager* mm, uint32_t blockSize, uint32_t keySize);
  virtual uint32_t InternalInit() = 0;
  // Recomputes the key-dependent data from the key buffer.
  virtual uint32_t ReinitKey() = 0;

  OMVL::CLog* m_pLog;
  uint32_t m_BlockSize;
  uint8_t* m_pKey = nullptr;
  uint32_t m_KeySize;
};

// Types: 1, 2, 3 for AES with a 16-, 24- or 32-byte key.
uint32_t CreateBlockCipher(OMVL::CLog* log, OMVL::CMemoryManager* mm, unsigned type,
                           IBlockCipher** cipher);

}  // namespace CRYPTO
