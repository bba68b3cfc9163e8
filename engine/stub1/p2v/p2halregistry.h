// SPDX-License-Identifier: GPL-2.0-or-later
// The registry of the HAL device of an offline Windows 2000, XP or Server
// 2003, set to match an ACPI kernel and HAL type: the device's hardware id
// and description, and its driver's class key. The hive engine changes
// the hive in memory; its host writes it back whole when the caller
// closes it.
#pragma once
#include <cstdint>

#include "engine/reg/src/regapi.h"
#include "engine/stub1/p2v/p2haltypes.h"

class CLogFile;

// 0, or the first failure: REG_E_NOT_FOUND for a key that is not there,
// REG_E_BAD_ARGUMENT for a type without values or a device whose
// "Driver" is not a class GUID, a backslash and four digits, else the
// hive's status. A failed key opening is traced into log (may be null).
uint32_t P2_SetHalRegistry(REGNT::HREG hive, uint32_t controlSet, P2HalType type, CLogFile* log);
