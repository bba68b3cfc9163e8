// SPDX-License-Identifier: GPL-2.0-or-later
// Stream ciphers of the cipher library: the interface, the common base that
// owns the key and IV buffers, and the factory.
#pragma once
#include <cstdint>

#include "compat/omvl/services/omvl_base.h"

namespace CRYPTO {

// No virtual destructor: Destroy is the only way to delete through it.
class IStreamCipher {
 public:
  virtual void Destroy() = 0;
  virtual uint32_t GetKeySize() = 0;
  // Take exactly GetKeySize / GetIVSize bytes; null means all zeros.
  virtual uint32_t SetKey(const void* key) = 0;
  virtual uint32_t GetIVSize() = 0;
  virtual uint32_t SetIV(const void* iv) = 0;
  // XORs the keystream of (key, IV) into len bytes in place, starting the
  // keystream afresh on every call: the same call enciphers and deciphers.
  virtual uint32_t AddKeystream(void* data, unsigned len) = 0;

 protected:
  ~IStreamCipher() = default;
};

// Lives in memory of its manager; Destroy frees it there.
class CStreamCipher : public IStreamCipher, public OMVL::CMemBased {
 public:
  void Destroy() override;
  uint32_t GetKeySize() override;
  uint32_t SetKey(const void* key) override;
  uint32_t GetIVSize() override;
  uint32_t SetIV(const void* iv) override;

  // Allocates the zeroed key and IV buffers, then the algorithm's own data.
  virtual uint32_t Init();
  virtual ~CStreamCipher();

 protected:
  CStreamCipher(OMVL::CLog* log, OMVL::CMemoryManager* mm, uint32_t keySize, uint32_t ivSize);
  virtual uint32_t InternalInit() = 0;
  virtual uint32_t ReinitKey() = 0;
  virtual uint32_t ReinitIV() = 0;

  OMVL::CLog* m_pLog;
  uint8_t* m_pKey = nullptr;
  uint32_t m_KeySize;
  uint8_t* m_pIV = nullptr;
  uint32_t m_IVSize;

 private:
  void FreeBuffers();
};

// Type 1: the Ketra cipher.
uint32_t CreateStreamCipher(OMVL::CLog* log, OMVL::CMemoryManager* mm, unsigned type,
                            IStreamCipher** cipher);

}  // namespace CRYPTO
