// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/cryptolibs/src/ctrstream.h"

#include <cstring>

#include "compat/omvl/services/omvl_errors.h"
#include "engine/cryptolibs/src/cryptofail.h"
#include "prim/byteorder.h"

namespace CRYPTO {

// Turns a block cipher into a stream cipher by encrypting a counter block and XORing the result
// into the data. Init must succeed before SetIV or AddKeystream, since both write through the
// buffers it allocates. SetIV stores the starting counter; AddKeystream advances its last four
// bytes and then puts them back, so calls under the same key and IV begin at the same keystream.
CCtrCipher::CCtrCipher(OMVL::CLog* log, OMVL::CMemoryManager* mm, IBlockCipher* block)
    : OMVL::CMemBased(mm), m_pLog(log), m_pBlock(block), m_BlockSize(block->GetBlockSize()) {}

CCtrCipher::~CCtrCipher() {
  // Leftover keystream XORed with its ciphertext gives the plain data, so it is wiped before the
  // memory is returned.
  if (m_pKeystream) {
    std::memset(m_pKeystream, 0, m_BlockSize);
    m_pMemMgr->Free(m_pKeystream);
  }
  if (m_pCounter) m_pMemMgr->Free(m_pCounter);
  if (m_pBlock) m_pBlock->Destroy();
}

void CCtrCipher::Destroy() { delete this; }

uint32_t CCtrCipher::Init() {
  // New buffers would overwrite the pointers to the old ones, so a second call is refused; a block
  // under 4 bytes has no room for the counter tail.
  if (m_pCounter || m_pKeystream || m_BlockSize < 4) return CRYPTO_FAIL(m_pLog, kCryptoFailed);
  m_pCounter = static_cast<uint8_t*>(m_pMemMgr->Malloc(m_BlockSize));
  m_pKeystream = static_cast<uint8_t*>(m_pMemMgr->Malloc(m_BlockSize));
  if (!m_pCounter || !m_pKeystream) {
    if (m_pCounter) m_pMemMgr->Free(m_pCounter);
    if (m_pKeystream) m_pMemMgr->Free(m_pKeystream);
    // Null again, or the destructor would free them a second time.
    m_pCounter = m_pKeystream = nullptr;
    return CRYPTO_FAIL(m_pLog, OMVL::OMVL_E_NO_MEMORY);
  }
  std::memset(m_pCounter, 0, m_BlockSize);
  std::memset(m_pKeystream, 0, m_BlockSize);
  return 0;
}

uint32_t CCtrCipher::GetKeySize() { return m_pBlock->GetKeySize(); }

uint32_t CCtrCipher::SetKey(const void* key) { return m_pBlock->SetKey(key); }

uint32_t CCtrCipher::GetIVSize() { return m_BlockSize; }

uint32_t CCtrCipher::SetIV(const void* iv) {
  if (iv)
    std::memcpy(m_pCounter, iv, m_BlockSize);
  else
    std::memset(m_pCounter, 0, m_BlockSize);
  return 0;
}

uint32_t CCtrCipher::AddKeystream(void* data, unsigned len) {
  if (!data) return CRYPTO_FAIL(m_pLog, OMVL::OMVL_E_BAD_PARAMETER);
  uint8_t* counterTail = m_pCounter + m_BlockSize - 4;
  // The tail wraps on its own: from FF FF FF FF the first piece uses 00 00 00 00.
  const uint32_t start = le::u32(counterTail);
  uint32_t c = start;
  uint32_t rc = 0;
  auto* d = static_cast<uint8_t*>(data);
  for (unsigned done = 0; done < len;) {
    // Only the last four bytes count; no carry into the bytes before them.
    le::put<uint32_t>(counterTail, ++c);
    rc = m_pBlock->Encrypt(m_pCounter, m_pKeystream);
    // Leaves the loop instead of returning, so that the counter tail is still restored; pieces
    // already XORed stay changed.
    if (rc) break;
    // With 16-byte blocks and len 20 the pieces are 16 and 4 bytes, and the last 12 keystream
    // bytes are dropped.
    const unsigned piece = len - done < m_BlockSize ? len - done : m_BlockSize;
    for (unsigned i = 0; i < piece; ++i) d[done + i] ^= m_pKeystream[i];
    done += piece;
  }
  le::put<uint32_t>(counterTail, start);
  return rc;
}

uint32_t CreateCtrModeStreamCipher(OMVL::CLog* log, OMVL::CMemoryManager* mm, IBlockCipher* block,
                                   IStreamCipher** cipher) {
  if (!log || !mm || !block || !cipher) return CRYPTO_FAIL(log, OMVL::OMVL_E_BAD_PARAMETER);
  auto* c = new (mm) CCtrCipher(log, mm, block);
  if (!c) return CRYPTO_FAIL(log, OMVL::OMVL_E_NO_MEMORY);
  if (uint32_t rc = c->Init()) {
    // Without this, Destroy would also destroy the block, which still belongs to the caller after
    // a failure.
    c->ReleaseBlockCipher();
    c->Destroy();
    return rc;
  }
  *cipher = c;
  return 0;
}

}  // namespace CRYPTO
