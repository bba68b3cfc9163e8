// SPDX-License-Identifier: GPL-2.0-or-later
// Halves of a 64-bit value.
#pragma once

#include <cstdint>

inline uint32_t LODWORD(const uint64_t& v) { return static_cast<uint32_t>(v); }
inline uint32_t HIDWORD(const uint64_t& v) { return static_cast<uint32_t>(v >> 32); }

// Only for counts the caller knows to fit in 32 bits: the high half is
// dropped without a check.
inline uint32_t UINT64toDWORD(const uint64_t& v) { return static_cast<uint32_t>(v); }
