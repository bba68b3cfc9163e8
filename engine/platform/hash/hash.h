// SPDX-License-Identifier: GPL-2.0-or-later
// The engine's hash service for the file-system driver library: CRC-32
// and MD5. Each caller context has its own MD5 computation, so that two
// users of the one service cannot mix their messages.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>

#include "compat/omvl/services/omvl_hash.h"
#include "engine/platform/hash/hash_md5.h"

namespace OMVL {
class CMemoryManager;
}

class UHash : public OMVL::IHash {
 public:
  uint32_t Crc32(void* context, const void* data, uint32_t length, uint32_t previous) override;
  // Starts (or restarts) the MD5 computation of `context`.
  uint32_t Md5_Init(void* context) override;
  // Adds a middle piece (last = 0) or the final piece, which also writes the
  // digest and ends the computation of `context`.
  uint32_t Md5_AddBuff(void* context, const void* data, uint32_t length, uint64_t last,
                       uint8_t* digest) override;

  void SetMemoryManager(OMVL::CMemoryManager* mm);

 private:
  OMVL::CMemoryManager* m_pMemMgr = nullptr;  // kept for the library, not used
  std::mutex m_Lock;
  std::map<void*, OMVL_Md5> m_Md5;
};

// The process-wide service; the first call with a manager keeps it.
OMVL::IHash* OMVL_GetHash(OMVL::CMemoryManager* mm);
