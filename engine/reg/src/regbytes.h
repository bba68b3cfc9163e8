// SPDX-License-Identifier: GPL-2.0-or-later
// The byte helpers through which the hive engine moves data inside its
// bins.
#pragma once
#include <cstdint>

namespace REGNT {

// Byte helpers of the engine. Memmove copes with overlapping ranges;
// Memcmp answers the difference of the first two bytes that differ (taken
// as unsigned), or of the last pair compared, 0 for a count of 0.
void Memset(void* target, int value, uint32_t count);
void Memcpy(void* target, const void* source, uint32_t count);
void Memmove(void* target, const void* source, uint32_t count);
int Memcmp(const void* first, const void* second, uint32_t count);

}  // namespace REGNT
