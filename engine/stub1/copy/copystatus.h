// SPDX-License-Identifier: GPL-2.0-or-later
// Status codes of the disk copy that the engine's code list does not name
// yet; their texts are in the engine's error table.
#pragma once
#include "mirel/errorcodes.h"

// A replayed disk-copy plan differs from the recorded one.
inline constexpr JRV_STATUS JRV_E_COPYDISK_TEST_FAILED = 0x11124;
// A dynamic disk as the target of a disk copy.
inline constexpr JRV_STATUS JRV_E_DYNAMIC_TARGET = 0x1200F;
