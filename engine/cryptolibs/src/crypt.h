// SPDX-License-Identifier: GPL-2.0-or-later
// The key-blob provider and the factory behind CreateCryptIo.
#pragma once
#include <cstdint>

#include "compat/omvl/services/omvl_base.h"
#include "compat/omvl/services/omvl_crypt.h"
#include "engine/cryptolibs/src/stream.h"

namespace CRYPTO {

class CCrypt : public OMVL::ICrypt, public OMVL::CMemBased {
 public:
  // Takes ownership of `cipher`.
  CCrypt(OMVL::CLog* log, OMVL::CMemoryManager* mm, IStreamCipher* cipher);
  virtual ~CCrypt();

  void Destroy() override;
  // New key material from the system's random source; the seed is not
  // used (a blob made from a known number would give a known data key).
  uint32_t GenKey(const void* password, uint32_t passwordLen, uint32_t blobLen,
                  uint32_t seed) override;
  uint32_t ChangePwd(const void* password, uint32_t passwordLen) override;
  uint32_t SetBlobKey(const void* password, uint32_t passwordLen, const void* blob,
                      uint32_t blobLen) override;
  uint32_t GetBlobKey(void* target, uint32_t capacity, uint32_t* length) override;
  uint32_t Encrypt(void* data, uint32_t length, uint32_t* done) override;
  uint32_t Decrypt(void* data, uint32_t length, uint32_t* done) override;
  uint32_t SetIV(const void* iv, uint32_t length) override;

 private:
  static uint32_t Hash(const void* data, uint32_t length);

  // The key size as a length, or 0 when it is outside 1 to 100.
  uint32_t UsableKeySize();
  // A new zero-padded password key of key size + 1 bytes, or null.
  uint8_t* MakePasswordKey(const void* password, uint32_t passwordLen, uint32_t keySize);
  // Runs the password-key keystream over the first N-4 bytes of a blob.
  uint32_t WrapBlob(const uint8_t* passwordKey, uint8_t* blob, uint32_t blobLen);
  void FreeSecret(uint8_t* p, uint32_t size);

  OMVL::CLog* m_pLog;
  IStreamCipher* m_pCipher;    // owned
  uint8_t* m_pBlob = nullptr;  // plain form
  uint32_t m_BlobLen = 0;
  uint8_t* m_pPwdKey = nullptr;  // key size + 1 bytes
  uint8_t* m_pIV = nullptr;
  uint32_t m_IVLen = 0;
};

class CCryptIo : public OMVL::ICryptIo, public OMVL::CMemBased {
 public:
  CCryptIo(OMVL::CLog* log, OMVL::CMemoryManager* mm);
  virtual ~CCryptIo() = default;

  uint32_t CreateProvider(uint32_t kind, OMVL::ICrypt** provider) override;
  void Destroy() override;

 private:
  OMVL::CLog* m_pLog;
};

}  // namespace CRYPTO
