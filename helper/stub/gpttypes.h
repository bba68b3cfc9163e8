// SPDX-License-Identifier: GPL-2.0-or-later
// The driver tells partitions apart by the GPT types of
// engine/api/gpttypes.h, stored as the engine stores type GUIDs (first three
// fields little-endian).
#pragma once
#include "engine/api/gpttypes.h"
#include "prim/guid.h"

// Byte comparison with 16 stored bytes.
bool GptTypeIs(const void* stored, const _GUID& type);
