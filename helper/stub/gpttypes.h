// SPDX-License-Identifier: GPL-2.0-or-later
// The GPT partition types the driver tells apart, as the engine stores type
// GUIDs (first three fields little-endian).
#pragma once
#include "prim/guid.h"

extern const _GUID gpt_type_efi;       // EFI system partition
extern const _GUID gpt_type_hfsdata;   // HFS+ volume
extern const _GUID gpt_type_csvolume;  // CoreStorage physical volume
extern const _GUID gpt_type_rechd;     // Apple boot (recovery) partition
extern const _GUID gpt_type_windata;   // Microsoft basic data
extern const _GUID gpt_type_msr;       // Microsoft reserved
extern const _GUID gpt_type_mre;       // Windows recovery environment

// Byte comparison with 16 stored bytes.
bool GptTypeIs(const void* stored, const _GUID& type);
