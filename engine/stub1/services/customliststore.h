// SPDX-License-Identifier: GPL-2.0-or-later
// Custom lists: data that hosts and actions register under a 64-bit
// identifier, kept for the process until the next apply clears them.
#pragma once
#include <cstdint>

#include "mirel/errorcodes.h"

namespace CustomListStore {

// The block (u32 total length, u32 kind, u64 identifier, data) is read only
// inside its blockLength bytes; identifier 0 asks for a new one, which is
// written back. A list given again under its identifier replaces the old.
JRV_STATUS AddCustomList(void* block, uint32_t blockLength);
// The data alone; the new identifier, 0 with *error set on failure.
uint64_t AddCustomList(const void* data, uint32_t length, uint32_t* error);
// The list's data, or null for an unknown identifier.
void* GetCustomList(uint64_t id);
JRV_STATUS DestroyCustomList(const uint64_t* id);
void ClearCustomLists();
uint32_t GetCustomListCount();
// The list at index (in order of registration) with its identifier and
// length, or null.
const void* GetCustomListAt(uint32_t index, uint64_t* id, uint32_t* length);

}  // namespace CustomListStore
