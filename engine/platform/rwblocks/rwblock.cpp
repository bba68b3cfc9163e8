// SPDX-License-Identifier: GPL-2.0-or-later
// The block-size exponent shared by every RW block.
#include "compat/omvl/services/omvl_base.h"

namespace OMVL {

// Only the powers of two that a block size may take count; anything else
// falls back to 512-byte blocks.
uint32_t GetLog2OfBlockSize(uint32_t size) {
  for (uint32_t exponent = 10; exponent <= 25; ++exponent)
    if (size == (1u << exponent)) return exponent;
  return 9;
}

}  // namespace OMVL
