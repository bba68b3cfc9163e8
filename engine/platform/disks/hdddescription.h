// SPDX-License-Identifier: GPL-2.0-or-later
// The description of a whole disk that the disk RW block hands on: model
// and serial number as texts, zero-terminated within their fields.
#pragma once
#include <cstddef>
#include <cstdint>

#include "prim/byteorder.h"

#pragma pack(push, 1)
struct hdd_description_ {
  char serial[20];
  char model[40];
  le::U64 totalSectors;
  le::U32 reserved;
};
#pragma pack(pop)
static_assert(sizeof(hdd_description_) == 72);
static_assert(offsetof(hdd_description_, model) == 20);
static_assert(offsetof(hdd_description_, totalSectors) == 60);

// Fills the record for the disk with that table index: 0, or JRV_E_NO_SUCH_DISK when
// the table has no such disk.
uint32_t GetHDDDescription(uint32_t index, hdd_description_* record);
