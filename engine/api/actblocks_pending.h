// SPDX-License-Identifier: GPL-2.0-or-later
// Parameter blocks of the actions this platform does not carry out yet
// (boot manager, recovery environment, virtual-container
// archives). Their handlers answer "not
// implemented" once the block passes the length rule, so only the length
// is fixed here: each record is the block's fixed part as bytes, to be
// laid out field by field when its action is built.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/api/actblocks_vdarc.h"
#include "engine/api/actblocks_vdarcindex.h"  // 870

#pragma pack(push, 1)

// A fixed part of Size bytes whose fields are not read yet.
template <size_t Size>
struct _PENDING_BLOCK {
  uint8_t bytes[Size];
};

using _ZVR_OPTIONS = _PENDING_BLOCK<5824>;                      // 776 to 783
using _VD_ARCHIVE_SELECTOR = _VIRTUAL_DRIVES_ARCHIVE_SELECTOR;  // 857, 858, 861-863, 867, 868

#pragma pack(pop)

static_assert(sizeof(_PENDING_BLOCK<2108>) == 2108);
