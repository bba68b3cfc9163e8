// SPDX-License-Identifier: GPL-2.0-or-later
// The key and IV buffers of the cipher bases and the last steps of the
// cipher factories, the same for block and stream ciphers.
#pragma once
#include <cstdint>

namespace OMVL {
class CMemoryManager;
}

namespace CRYPTO {

// A zero-filled buffer of size bytes from mm (one byte for size 0, so that
// a successful set-up never leaves a null buffer); null when out of memory.
uint8_t* NewZeroedBuffer(OMVL::CMemoryManager* mm, uint32_t size);
// Wipes a key before its memory goes back, so no copy of it outlives the
// cipher; null is accepted.
void WipeAndFree(OMVL::CMemoryManager* mm, uint8_t* buffer, uint32_t size);
// Copies size bytes from source, or zero-fills for a null source.
void CopyOrZero(uint8_t* buffer, const void* source, uint32_t size);

// Initialises a cipher the factory has just made and hands it out; one
// that fails to initialise is gone afterwards.
template <class Cipher, class Interface>
uint32_t FinishCipher(Cipher* cipher, Interface** out) {
  if (uint32_t rc = cipher->Init()) {
    cipher->Destroy();
    return rc;  // reported where it arose
  }
  *out = cipher;
  return 0;
}

}  // namespace CRYPTO
