// SPDX-License-Identifier: GPL-2.0-or-later
// The Ketra stream cipher: a 16-byte key (13 bytes of it count) and a
// 4-byte IV seed the keystream generator afresh on every call.
#pragma once
#include <cstdint>

#include "engine/cryptolibs/src/stream.h"
#include "ketra/ketra_generator.h"

namespace CRYPTO {

class CKetraCipher : public CStreamCipher {
 public:
  CKetraCipher(OMVL::CLog* log, OMVL::CMemoryManager* mm);
  ~CKetraCipher() override;

  uint32_t AddKeystream(void* data, unsigned len) override;

 protected:
  uint32_t InternalInit() override;
  uint32_t ReinitKey() override;
  uint32_t ReinitIV() override;

 private:
  // Rebuilt by every AddKeystream; kept here so that a call allocates
  // nothing.
  KetraState m_State;
};

}  // namespace CRYPTO
