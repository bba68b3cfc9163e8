// SPDX-License-Identifier: GPL-2.0-or-later
// GPT partition types the library knows by name.
#pragma once
#include "prim/guid.h"

namespace FDISK {

extern const GUID EfiPartTypeSystemPartGuid;   // EFI system partition
extern const GUID EfiPartTypeLegacyMbrGuid;
extern const GUID EfiPartTypeLdmDataGuid;
extern const GUID EfiPartTypeLdmMetaDataGuid;
extern const GUID EfiPartTypeBasicDataGuid;
extern const GUID EfiMsftReservedGuid;
extern const GUID LvmPartType;

// Zero-terminated UTF-16 names written into new entries.
extern const char16_t EfiLdmDataName[];
extern const char16_t EfiLdmMetaDataName[];
extern const char16_t EfiBasicDataName[];
extern const char16_t EfiMsftReservedName[];

}  // namespace FDISK
