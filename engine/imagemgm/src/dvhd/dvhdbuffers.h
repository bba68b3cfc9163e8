// SPDX-License-Identifier: GPL-2.0-or-later
// Buffers lent to the DVHD controls. The 64-byte dedup address record has
// room for a 32-bit buffer field only, which cannot hold a memory address
// on a 64-bit host; the caller lends its buffer here and puts the id it
// gets into the record. The control then uses no more of the buffer than
// was lent, whatever length the record claims.
#pragma once
#include <cstdint>

namespace VIM {

// A nonzero id for `length` bytes at buffer, in *id; VIM_E_NO_MEMORY when
// every place is taken, VIM_E_BAD_ARGUMENT for a null buffer or id.
uint32_t DvhdLendBuffer(void* buffer, uint32_t length, uint32_t* id);
// Ends the loan; an id not lent is ignored.
void DvhdTakeBackBuffer(uint32_t id);
// The lent buffer and its length, or null for an id not lent.
void* DvhdLentBuffer(uint32_t id, uint32_t* length);

}  // namespace VIM
