// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/cryptolibs/src/stream.h"

#include "compat/omvl/services/omvl_errors.h"
#include "engine/cryptolibs/src/cipherbuffers.h"
#include "engine/cryptolibs/src/cryptofail.h"
#include "engine/cryptolibs/src/ketra.h"

namespace CRYPTO {

// Keeps the key and IV buffers of a stream cipher and leaves the algorithm to the derived class
// through InternalInit, ReinitKey and ReinitIV. Init has to come before SetKey and SetIV, because
// they copy into the buffers it allocates. The buffers are released by one method, which serves
// both a failed Init and the destructor.
CStreamCipher::CStreamCipher(OMVL::CLog* log, OMVL::CMemoryManager* mm, uint32_t keySize,
                             uint32_t ivSize)
    : OMVL::CMemBased(mm), m_pLog(log), m_KeySize(keySize), m_IVSize(ivSize) {}

CStreamCipher::~CStreamCipher() { FreeBuffers(); }

void CStreamCipher::FreeBuffers() {
  WipeAndFree(m_pMemMgr, m_pKey, m_KeySize);
  // Init may already have freed the buffers when the destructor comes here again; the null
  // pointers prevent a second free.
  m_pKey = nullptr;
  if (m_pIV) {
    m_pMemMgr->Free(m_pIV);
    m_pIV = nullptr;
  }
}

void CStreamCipher::Destroy() { delete this; }

uint32_t CStreamCipher::GetKeySize() { return m_KeySize; }

uint32_t CStreamCipher::GetIVSize() { return m_IVSize; }

uint32_t CStreamCipher::Init() {
  m_pKey = NewZeroedBuffer(m_pMemMgr, m_KeySize);
  m_pIV = NewZeroedBuffer(m_pMemMgr, m_IVSize);
  if (!m_pKey || !m_pIV) {
    FreeBuffers();
    return CRYPTO_FAIL(m_pLog, OMVL::OMVL_E_NO_MEMORY);
  }
  // Runs after the allocations, so a derived class can already use the zeroed key and IV.
  uint32_t rc = InternalInit();
  if (rc) {
    FreeBuffers();
    return rc;  // reported where it arose
  }
  return 0;
}

uint32_t CStreamCipher::SetKey(const void* key) {
  // The copy comes before the hook, so that ReinitKey derives its data from the new key and not
  // the old one.
  CopyOrZero(m_pKey, key, m_KeySize);
  return ReinitKey();
}

uint32_t CStreamCipher::SetIV(const void* iv) {
  CopyOrZero(m_pIV, iv, m_IVSize);
  return ReinitIV();
}

uint32_t CreateStreamCipher(OMVL::CLog* log, OMVL::CMemoryManager* mm, unsigned type,
                            IStreamCipher** cipher) {
  if (!log || !mm || !cipher) return CRYPTO_FAIL(log, OMVL::OMVL_E_BAD_PARAMETER);
  // An unknown type is refused before anything is allocated, and the caller's pointer stays as it
  // was.
  if (type != 1) return CRYPTO_FAIL(log, OMVL::OMVL_E_NOT_SUPPORTED);
  CStreamCipher* c = new (mm) CKetraCipher(log, mm);
  if (!c) return CRYPTO_FAIL(log, OMVL::OMVL_E_NO_MEMORY);
  return FinishCipher(c, cipher);
}

}  // namespace CRYPTO
