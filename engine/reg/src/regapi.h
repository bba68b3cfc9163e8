// SPDX-License-Identifier: GPL-2.0-or-later
// The flat registry API: one engine handle per open hive, one function per
// operation, each a thin guard around a member of CRegNt. Every function
// that takes an engine handle answers REG_E_BAD_ARGUMENT (reported) for a
// null one. Names and paths come with a wide flag (false: single bytes,
// true: UTF-16LE) and a length in characters; the null key handle names
// the root. Pointers handed out point into the hive's memory and stay
// valid until the next change of the hive or its close.
#pragma once
#include <cstdint>

#include "engine/reg/src/regnt.h"

namespace REGNT {

using HREG = CRegNt*;

// Opens the hive through the host: the handle on success, else the open's
// code (REG_E_NO_MEMORY when the engine cannot be made) and *hive as it
// was.
uint32_t RegInit(RegApi* host, HREG* hive, bool readOnly);
// Writes a changed, writable hive back and frees it.
uint32_t RegClose(HREG hive);
uint32_t OpenRegKey(HREG hive, HREGKEY key, const void* path, bool wide, uint32_t length,
                    HREGKEY* out);
uint32_t QueryRegValue(HREG hive, HREGKEY key, const void* name, bool wide, uint32_t length,
                       void** data, uint32_t* size, t_RegType* type);
uint32_t GetRegDWORD(HREG hive, HREGKEY key, const void* name, bool wide, uint32_t length,
                     uint32_t* value);
// REG_E_NO_MORE_ITEMS ends an enumeration.
uint32_t EnumRegKey(HREG hive, HREGKEY key, uint32_t index, const void** name, bool* wide,
                    uint32_t* length, HREGKEY* subkey);
uint32_t EnumRegValue(HREG hive, HREGKEY key, uint32_t index, const void** name, bool* wide,
                      uint32_t* length, void** data, uint32_t* size, t_RegType* type);
uint32_t DelRegValue(HREG hive, HREGKEY key, const void* name, bool wide, uint32_t length);
// Deletes a key that has no subkeys, with its values.
uint32_t DelRegKey(HREG hive, HREGKEY key);
uint32_t SetValue(HREG hive, HREGKEY key, const void* name, bool wide, uint32_t length,
                  t_RegType type, const void* data, uint32_t size);
// Adds one key of that name; an existing key of the name is not looked for.
uint32_t AddRegKey(HREG hive, HREGKEY key, const void* name, bool wide, uint32_t length,
                   HREGKEY* out);
// Sets or clears the changed flag; does nothing for a null handle.
void SetRegDirty(HREG hive, bool dirty);
bool IsRegNTServer(HREG hive);
uint32_t FlushReg(HREG hive);
// The deep structure check.
uint32_t CheckReg(HREG hive, RegStatus* status);

}  // namespace REGNT
