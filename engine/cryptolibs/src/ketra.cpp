// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/cryptolibs/src/ketra.h"

#include <cstring>

#include "compat/omvl/services/omvl_errors.h"
#include "engine/cryptolibs/src/cryptofail.h"

namespace CRYPTO {

// Enciphers bytes with a generator that is seeded again from the stored key and IV at the start of
// each AddKeystream call, so no position carries over between calls. The init and re-init hooks
// therefore have nothing to prepare.
CKetraCipher::CKetraCipher(OMVL::CLog* log, OMVL::CMemoryManager* mm)
    : CStreamCipher(log, mm, 16, 4) {}

// The working window holds bytes derived from the key.
CKetraCipher::~CKetraCipher() { std::memset(&m_State, 0, sizeof m_State); }

uint32_t CKetraCipher::InternalInit() { return 0; }
uint32_t CKetraCipher::ReinitKey() { return 0; }
uint32_t CKetraCipher::ReinitIV() { return 0; }

uint32_t CKetraCipher::AddKeystream(void* data, unsigned len) {
  if (!data) return CRYPTO_FAIL(m_pLog, OMVL::OMVL_E_BAD_PARAMETER);
  CloudInit(&m_State, m_pKey, m_pIV);
  auto* d = static_cast<uint8_t*>(data);
  uint8_t out[3] = {};
  for (unsigned i = 0; i < len; ++i) {
    // One step gives three keystream bytes: for len 5 it runs at i = 0 and i = 3, and the last
    // byte of the second step is unused.
    if (i % 3 == 0) CloudStep(&m_State, out);
    d[i] ^= out[i % 3];
  }
  return 0;
}

}  // namespace CRYPTO
