// SPDX-License-Identifier: GPL-2.0-or-later
// The waits of the volume operations (retry delays, settling time). Tests
// replace them (see volumetesthooks.h) so that they neither sleep nor lose the
// record of how long the product would have waited.
#pragma once
#include <cstdint>

namespace compat::volumes {

void PauseSeconds(uint32_t seconds);
void PauseMicroseconds(uint32_t microseconds);

}  // namespace compat::volumes
