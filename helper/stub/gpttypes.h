// SPDX-License-Identifier: GPL-2.0-or-later
// The GPT partition types the driver tells apart, by the driver's names;
// engine/api/gpttypes.h defines them as the engine stores type GUIDs (first
// three fields little-endian).
#pragma once
#include "engine/api/gpttypes.h"
#include "prim/guid.h"

inline constexpr const _GUID& gpt_type_efi = GptType::EfiSystem;
inline constexpr const _GUID& gpt_type_hfsdata = GptType::HfsPlus;
inline constexpr const _GUID& gpt_type_csvolume = GptType::CoreStorage;  // physical volume
inline constexpr const _GUID& gpt_type_rechd = GptType::AppleBoot;       // recovery partition
inline constexpr const _GUID& gpt_type_windata = GptType::BasicData;
inline constexpr const _GUID& gpt_type_msr = GptType::MsReserved;
inline constexpr const _GUID& gpt_type_mre = GptType::WinRecovery;

// Byte comparison with 16 stored bytes.
bool GptTypeIs(const void* stored, const _GUID& type);
