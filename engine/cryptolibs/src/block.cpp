// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/cryptolibs/src/block.h"

#include "compat/omvl/services/omvl_errors.h"
#include "engine/cryptolibs/src/aes.h"
#include "engine/cryptolibs/src/cipherbuffers.h"
#include "engine/cryptolibs/src/cryptofail.h"

namespace CRYPTO {

CBlockCipher::CBlockCipher(OMVL::CLog* log, OMVL::CMemoryManager* mm, uint32_t blockSize,
                           uint32_t keySize)
    : OMVL::CMemBased(mm), m_pLog(log), m_BlockSize(blockSize), m_KeySize(keySize) {}

// The derived destructor has already run and freed its own data. After a failed Init m_pKey is
// null, which WipeAndFree accepts.
CBlockCipher::~CBlockCipher() { WipeAndFree(m_pMemMgr, m_pKey, m_KeySize); }

void CBlockCipher::Destroy() { delete this; }

uint32_t CBlockCipher::GetKeySize() { return m_KeySize; }

uint32_t CBlockCipher::GetBlockSize() { return m_BlockSize; }

// Separate from the constructor because InternalInit is virtual and its failure must be returned.
// It has to succeed before SetKey, which writes to m_pKey unchecked.
uint32_t CBlockCipher::Init() {
  uint8_t* key = NewZeroedBuffer(m_pMemMgr, m_KeySize);
  if (!key) return CRYPTO_FAIL(m_pLog, OMVL::OMVL_E_NO_MEMORY);
  m_pKey = key;
  uint32_t rc = InternalInit();
  if (rc) {
    m_pMemMgr->Free(m_pKey);
    // The caller destroys the cipher after a failure; a pointer left here would be freed a second
    // time by the destructor.
    m_pKey = nullptr;
    return rc;  // reported where it arose
  }
  return 0;
}

// The key is copied, so the caller's buffer is not needed afterwards.
uint32_t CBlockCipher::SetKey(const void* key) {
  CopyOrZero(m_pKey, key, m_KeySize);
  return ReinitKey();
}

uint32_t CreateBlockCipher(OMVL::CLog* log, OMVL::CMemoryManager* mm, unsigned type,
                           IBlockCipher** cipher) {
  if (!log || !mm || !cipher) return CRYPTO_FAIL(log, OMVL::OMVL_E_BAD_PARAMETER);
  uint32_t keySize;
  switch (type) {
    case 1:
      keySize = 16;
      break;
    case 2:
      keySize = 24;
      break;
    case 3:
      keySize = 32;
      break;
    default:
      return CRYPTO_FAIL(log, OMVL::OMVL_E_NOT_SUPPORTED);
  }
  CBlockCipher* c = new (mm) CAesCipher(log, mm, keySize);
  if (!c) return CRYPTO_FAIL(log, OMVL::OMVL_E_NO_MEMORY);
  // If Init fails, this destroys c and leaves *cipher unwritten.
  return FinishCipher(c, cipher);
}

}  // namespace CRYPTO
