// SPDX-License-Identifier: GPL-2.0-or-later
// The hidden backup partition for a caller that does not drive the engine
// itself: each function starts the engine, makes its one request and stops
// the engine again, so none may be called while the engine is running.
#pragma once
#include <cstdint>

// 1 when the computer has a valid hidden backup partition; 0 when it has
// none or the engine cannot start.
uint32_t BK_IsExists();
// Removes the hidden backup partition, with giveSpace non-zero giving its
// space to the partition in front of it; the engine's status.
uint32_t BK_Remove(uint32_t giveSpace);
// The question answer BK_Remove installs: yes to the engine's
// confirmation, no to everything else.
int32_t OurBKCritAns(uint32_t code, void* data);
