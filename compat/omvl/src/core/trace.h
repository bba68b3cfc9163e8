// SPDX-License-Identifier: GPL-2.0-or-later
// The library's trace: lines go to the function the host installed with
// InitOmvlTrace, and nowhere without one.
#pragma once

namespace omvl {

void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace omvl
