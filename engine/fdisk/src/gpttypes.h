// SPDX-License-Identifier: GPL-2.0-or-later
// GPT partition types the library knows by name; engine/api/gpttypes.h
// defines them.
#pragma once
#include "engine/api/gpttypes.h"
#include "prim/guid.h"

namespace FDISK {

inline constexpr const GUID& EfiPartTypeSystemPartGuid = GptType::EfiSystem;
inline constexpr const GUID& EfiPartTypeLegacyMbrGuid = GptType::MbrScheme;
inline constexpr const GUID& EfiPartTypeLdmDataGuid = GptType::LdmData;
inline constexpr const GUID& EfiPartTypeLdmMetaDataGuid = GptType::LdmMetadata;
inline constexpr const GUID& EfiPartTypeBasicDataGuid = GptType::BasicData;
inline constexpr const GUID& EfiMsftReservedGuid = GptType::MsReserved;
inline constexpr const GUID& LvmPartType = GptType::LinuxLvm;

// Zero-terminated UTF-16 names written into new entries.
extern const char16_t EfiLdmDataName[];
extern const char16_t EfiLdmMetaDataName[];
extern const char16_t EfiBasicDataName[];
extern const char16_t EfiMsftReservedName[];

}  // namespace FDISK
