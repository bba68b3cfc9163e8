// SPDX-License-Identifier: GPL-2.0-or-later
// Archive identifiers: eight bytes, low 32 bits first, that tie the parts
// of one archive together and an increment to its base; and the session
// identifier the engine sets for the archives it creates afterwards.
#pragma once
#include <cstdint>

#include "prim/byteorder.h"

namespace polder {

#pragma pack(push, 1)
struct ARCHIV_GUID {  // NOLINT(readability-identifier-naming): the record's own name
  le::U32 low;
  le::U32 high;
  uint64_t Value() const { return (uint64_t{high} << 32) | low; }
};
#pragma pack(pop)
static_assert(sizeof(ARCHIV_GUID) == 8);

}  // namespace polder

extern "C" {

// Copies the identifier into the session identifier (null forgets it).
void naSetSessionGuid(const polder::ARCHIV_GUID* guid);
// The session identifier, null when none is set.
const polder::ARCHIV_GUID* naGetSessionGuid();
// A new identifier: the first 8 bytes of a fresh UUID, drawn 20 ms after
// the call (two calls never share a clock tick); always 1.
int32_t naGetNewGUID(polder::ARCHIV_GUID* out);
int32_t naSleep(uint32_t milliseconds);

}  // extern "C"
