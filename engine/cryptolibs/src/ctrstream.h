// SPDX-License-Identifier: GPL-2.0-or-later
// Counter mode: a stream cipher made from any block cipher. The IV is the
// counter block; piece k of every call is XORed with the encrypted IV whose
// last four bytes, read little-endian, are increased by k + 1.
#pragma once
#include <cstdint>

#include "engine/cryptolibs/src/block.h"
#include "engine/cryptolibs/src/stream.h"

namespace CRYPTO {

class CCtrCipher : public IStreamCipher, public OMVL::CMemBased {
 public:
  CCtrCipher(OMVL::CLog* log, OMVL::CMemoryManager* mm, IBlockCipher* block);
  virtual ~CCtrCipher();

  void Destroy() override;
  uint32_t GetKeySize() override;
  uint32_t SetKey(const void* key) override;
  uint32_t GetIVSize() override;
  uint32_t SetIV(const void* iv) override;
  uint32_t AddKeystream(void* data, unsigned len) override;

  uint32_t Init();
  // Leaves the block cipher to the caller again (used when Init fails).
  void ReleaseBlockCipher() { m_pBlock = nullptr; }

 private:
  OMVL::CLog* m_pLog;
  IBlockCipher* m_pBlock;  // owned
  uint32_t m_BlockSize;
  uint8_t* m_pCounter = nullptr;
  uint8_t* m_pKeystream = nullptr;
};

// On success the new stream cipher owns `block`; on failure the caller
// still does.
uint32_t CreateCtrModeStreamCipher(OMVL::CLog* log, OMVL::CMemoryManager* mm, IBlockCipher* block,
                                   IStreamCipher** cipher);

}  // namespace CRYPTO
