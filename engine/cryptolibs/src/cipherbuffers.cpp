// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/cryptolibs/src/cipherbuffers.h"

#include <cstring>

#include "compat/omvl/services/omvl_base.h"

namespace CRYPTO {

uint8_t* NewZeroedBuffer(OMVL::CMemoryManager* mm, uint32_t size) {
  auto* buffer = static_cast<uint8_t*>(mm->Malloc(size ? size : 1));
  // Clears size bytes, not the allocated count, so the single byte handed out for size 0 stays
  // unset.
  if (buffer) std::memset(buffer, 0, size);
  return buffer;
}

void WipeAndFree(OMVL::CMemoryManager* mm, uint8_t* buffer, uint32_t size) {
  if (!buffer) return;
  // The size must be the one the buffer was made with; a larger one would write past its end.
  std::memset(buffer, 0, size);
  mm->Free(buffer);
}

void CopyOrZero(uint8_t* buffer, const void* source, uint32_t size) {
  if (source)
    std::memcpy(buffer, source, size);
  else
    std::memset(buffer, 0, size);
}

}  // namespace CRYPTO
