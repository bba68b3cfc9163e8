// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/platform/hash/hash.h"

#include "compat/omvl/services/omvl_errors.h"
#include "engine/base/guarded.h"
#include "engine/platform/hash/hash_crc.h"

namespace {

// Serves CRC-32 and MD5 to the driver library through one process-wide object. CRC calls keep no
// state here, while MD5 states live in a map keyed by the caller's context pointer and guarded by
// the object's mutex. A context starts with Md5_Init, takes its middle pieces, and loses its entry
// when a final piece succeeds.
UHash g_hash;

}  // namespace

OMVL::IHash* OMVL_GetHash(OMVL::CMemoryManager* mm) {
  g_hash.SetMemoryManager(mm);
  return &g_hash;
}

void UHash::SetMemoryManager(OMVL::CMemoryManager* mm) {
  std::lock_guard<std::mutex> hold(m_Lock);
  if (!m_pMemMgr) m_pMemMgr = mm;
}

uint32_t UHash::Crc32(void*, const void* data, uint32_t length, uint32_t previous) {
  return CRCget(data, length, previous);
}

// The driver library calls these: a context that cannot be stored is its
// family's "no memory".
uint32_t UHash::Md5_Init(void* context) {
  return Guarded(OMVL::OMVL_E_NO_MEMORY, OMVL::OMVL_E_BAD_STATE, [&]() -> uint32_t {
    std::lock_guard<std::mutex> hold(m_Lock);
    m_Md5[context].Init();
    return OMVL::OMVL_OK;
  });
}

uint32_t UHash::Md5_AddBuff(void* context, const void* data, uint32_t length, uint64_t last,
                            uint8_t* digest) {
  return Guarded(OMVL::OMVL_E_NO_MEMORY, OMVL::OMVL_E_BAD_STATE, [&]() -> uint32_t {
    // The state is copied out so that hashing runs outside the lock.
    OMVL_Md5 state;
    {
      std::lock_guard<std::mutex> hold(m_Lock);
      auto it = m_Md5.find(context);
      // An unknown context, or a final piece with nowhere to write the digest, is refused before
      // the stored state changes.
      if (it == m_Md5.end() || (last && !digest)) return OMVL::OMVL_E_BAD_PARAMETER;
      state = it->second;
    }
    const int rc = state.AddBuff(data, length, last != 0);
    std::lock_guard<std::mutex> hold(m_Lock);
    if (last && rc == 0) {
      state.get(digest);
      m_Md5.erase(context);
      return OMVL::OMVL_OK;
    }
    // Middle pieces end up here and so does a failed piece: the entry stays until a final piece
    // succeeds or Md5_Init restarts it.
    m_Md5[context] = state;
    return rc ? OMVL::OMVL_E_BAD_PARAMETER : OMVL::OMVL_OK;
  });
}
