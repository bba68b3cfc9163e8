// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/cryptolibs/src/cryptio.h"

#include "compat/omvl/services/omvl_errors.h"
#include "engine/cryptolibs/src/block.h"
#include "engine/cryptolibs/src/crypt.h"
#include "engine/cryptolibs/src/cryptofail.h"
#include "engine/cryptolibs/src/ctrstream.h"
#include "engine/cryptolibs/src/stream.h"

namespace CRYPTO {

// Builds key-blob providers: the low 16 bits of the kind choose a stream cipher, made directly or
// by putting counter mode over a block cipher, and the result goes to a new CCrypt that owns it. A
// step that fails destroys what earlier steps made, and the caller's pointer is written only on
// success.
CCryptIo::CCryptIo(OMVL::CLog* log, OMVL::CMemoryManager* mm) : OMVL::CMemBased(mm), m_pLog(log) {}

void CCryptIo::Destroy() { delete this; }

uint32_t CCryptIo::CreateProvider(uint32_t kind, OMVL::ICrypt** provider) {
  if (!provider) return CRYPTO_FAIL(m_pLog, OMVL::OMVL_E_BAD_PARAMETER);
  IStreamCipher* stream = nullptr;
  uint32_t rc;
  switch (kind & 0xFFFF) {
    case 1:
      rc = CreateStreamCipher(m_pLog, m_pMemMgr, 1, &stream);
      break;
    case 2:
    case 3:
    case 4: {
      IBlockCipher* block = nullptr;
      // Kinds 2, 3 and 4 become block cipher types 1, 2 and 3, so kind 0x10004 asks for type 3,
      // the 32-byte key.
      rc = CreateBlockCipher(m_pLog, m_pMemMgr, (kind & 0xFFFF) - 1, &block);
      if (rc) break;
      rc = CreateCtrModeStreamCipher(m_pLog, m_pMemMgr, block, &stream);
      // A failed set-up leaves the block here; after success the stream destroys it.
      if (rc) block->Destroy();
      break;
    }
    default:
      return CRYPTO_FAIL(m_pLog, OMVL::OMVL_E_NOT_SUPPORTED);
  }
  if (rc) return rc;
  auto* crypt = new (m_pMemMgr) CCrypt(m_pLog, m_pMemMgr, stream);
  if (!crypt) {
    stream->Destroy();
    return CRYPTO_FAIL(m_pLog, OMVL::OMVL_E_NO_MEMORY);
  }
  *provider = crypt;
  return 0;
}

uint32_t CreateCryptIo(OMVL::CLog* log, OMVL::CMemoryManager* mm, OMVL::ICryptIo** cryptIo) {
  if (!log || !mm || !cryptIo) return CRYPTO_FAIL(log, OMVL::OMVL_E_BAD_PARAMETER);
  auto* io = new (mm) CCryptIo(log, mm);
  if (!io) return CRYPTO_FAIL(log, OMVL::OMVL_E_NO_MEMORY);
  *cryptIo = io;
  return 0;
}

}  // namespace CRYPTO
