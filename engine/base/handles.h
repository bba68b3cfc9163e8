// SPDX-License-Identifier: GPL-2.0-or-later
// The engine-wide handle table.
//
// Records that cross the engine API carry 64-bit object handles. A handle
// is a small nonzero id (high 32 bits 0) that names one live CBaseObj; it
// is never an address, so a handle kept after its object died resolves to
// null instead of to freed memory. Every CBaseObj registers itself when it
// is constructed and leaves the table when it is destroyed. Ids are handed
// out by a counter and are not reused until it wraps.
#pragma once

#include <cstdint>

class CBaseObj;

// 0 for null and for an object that is not (or no longer) registered.
uint64_t HandleOf(const CBaseObj* obj);

// Null for 0, for an id nobody holds and for a value with high bits set.
CBaseObj* ObjectFromHandle(uint64_t handle);

// Used by CBaseObj only. Register returns 0 when the table could not grow;
// such an object works but has no handle.
uint32_t RegisterObjectHandle(CBaseObj* obj);
void UnregisterObjectHandle(const CBaseObj* obj);

namespace handles_testing {
// Places the counter so that tests can reach the wrap-around quickly.
void SetNextHandleId(uint32_t id);
}  // namespace handles_testing
