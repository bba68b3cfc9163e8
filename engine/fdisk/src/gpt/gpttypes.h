// SPDX-License-Identifier: GPL-2.0-or-later
// The names the library writes into the GPT entries it makes; the types
// themselves are engine/api/gpttypes.h's.
#pragma once
#include "engine/api/gpttypes.h"

namespace FDISK {

// Zero-terminated UTF-16 names written into new entries.
extern const char16_t EfiLdmDataName[];
extern const char16_t EfiLdmMetaDataName[];
extern const char16_t EfiBasicDataName[];
extern const char16_t EfiMsftReservedName[];

}  // namespace FDISK
