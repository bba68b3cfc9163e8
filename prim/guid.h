// SPDX-License-Identifier: GPL-2.0-or-later
// A GUID in the Windows layout: 32-bit, two 16-bit and eight 8-bit fields,
// the first three stored little-endian.
#pragma once
#include <cstdint>
#include "prim/byteorder.h"

#pragma pack(push, 1)
struct _GUID {
  le::U32 Data1;
  le::U16 Data2;
  le::U16 Data3;
  uint8_t Data4[8];
};
#pragma pack(pop)
static_assert(sizeof(_GUID) == 16);
using GUID = _GUID;
