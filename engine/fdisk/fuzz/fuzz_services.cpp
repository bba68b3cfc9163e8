// SPDX-License-Identifier: GPL-2.0-or-later
// What the fuzzed library asks of the engine around it: the trace of the
// partition library (dropped here) and a memory manager.
#include <cstdarg>
#include <cstdint>
#include <cstdlib>

#include "fuzz_support.h"

void _FDiskTrace(const char*, ...) {}
void FDiskError(uint32_t, const char*, int) {}
