// SPDX-License-Identifier: GPL-2.0-or-later
// Machine identifiers and the two GUID text forms of the configuration
// files: braced ({xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}, lower case) and
// plain.
#pragma once
#include <cstdint>

#include "prim/guid.h"

namespace OMVL {
class CMemoryManager;
}

namespace VM {

inline constexpr uint32_t kBracedGuidLength = 38;
inline constexpr uint32_t kGuidTextSize = 128;  // GuidToStr's allocation

// A random RFC 4122 UUID (version 4) from the platform's generator, its
// fields in the order the text form shows them.
void GenerateUuid(_GUID* id);
// The braced text at the start of `buffer` (which holds 38 characters); 38,
// or 0 for a null pointer. No terminator.
uint32_t Uuid2Str(const _GUID* id, char* buffer);
// prefix, the plain text and suffix, NUL-terminated, in 128 bytes from
// `mem`; null when the allocation fails or prefix and suffix together pass
// 91 characters.
char* GuidToStr(OMVL::CMemoryManager* mem, _GUID id, const char* prefix, const char* suffix);

}  // namespace VM
