// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/cryptolibs/src/stream.h"

#include <cstring>

#include "compat/omvl/omvl_errors.h"
#include "engine/cryptolibs/src/cryptofail.h"
#include "engine/cryptolibs/src/ketra.h"

namespace CRYPTO {

CStreamCipher::CStreamCipher(OMVL::CLog* log, OMVL::CMemoryManager* mm, uint32_t keySize,
                             uint32_t ivSize)
    : OMVL::CMemBased(mm), m_pLog(log), m_KeySize(keySize), m_IVSize(ivSize) {}

CStreamCipher::~CStreamCipher() { FreeBuffers(); }

void CStreamCipher::FreeBuffers() {
  if (m_pKey) {
    std::memset(m_pKey, 0, m_KeySize);
    m_pMemMgr->Free(m_pKey);
    m_pKey = nullptr;
  }
  if (m_pIV) {
    m_pMemMgr->Free(m_pIV);
    m_pIV = nullptr;
  }
}

void CStreamCipher::Destroy() { delete this; }

uint32_t CStreamCipher::GetKeySize() { return m_KeySize; }

uint32_t CStreamCipher::GetIVSize() { return m_IVSize; }

uint32_t CStreamCipher::Init() {
  m_pKey = static_cast<uint8_t*>(m_pMemMgr->Malloc(m_KeySize ? m_KeySize : 1));
  m_pIV = static_cast<uint8_t*>(m_pMemMgr->Malloc(m_IVSize ? m_IVSize : 1));
  if (!m_pKey || !m_pIV) {
    FreeBuffers();
    return CRYPTO_FAIL(m_pLog, OMVL::OMVL_E_NO_MEMORY);
  }
  std::memset(m_pKey, 0, m_KeySize);
  std::memset(m_pIV, 0, m_IVSize);
  uint32_t rc = InternalInit();
  if (rc) {
    FreeBuffers();
    return rc;  // reported where it arose
  }
  return 0;
}

uint32_t CStreamCipher::SetKey(const void* key) {
  if (key)
    std::memcpy(m_pKey, key, m_KeySize);
  else
    std::memset(m_pKey, 0, m_KeySize);
  return ReinitKey();
}

uint32_t CStreamCipher::SetIV(const void* iv) {
  if (iv)
    std::memcpy(m_pIV, iv, m_IVSize);
  else
    std::memset(m_pIV, 0, m_IVSize);
  return ReinitIV();
}

uint32_t CreateStreamCipher(OMVL::CLog* log, OMVL::CMemoryManager* mm, unsigned type,
                            IStreamCipher** cipher) {
  if (!log || !mm || !cipher) return CRYPTO_FAIL(log, OMVL::OMVL_E_BAD_PARAMETER);
  if (type != 1) return CRYPTO_FAIL(log, OMVL::OMVL_E_NOT_SUPPORTED);
  CStreamCipher* c = new (mm) CKetraCipher(log, mm);
  if (!c) return CRYPTO_FAIL(log, OMVL::OMVL_E_NO_MEMORY);
  if (uint32_t rc = c->Init()) {
    c->Destroy();
    return rc;
  }
  *cipher = c;
  return 0;
}

}  // namespace CRYPTO
