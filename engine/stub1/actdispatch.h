// SPDX-License-Identifier: GPL-2.0-or-later
// Tables of the action dispatcher: code ranges, the archive codes, and the
// codes whose handlers are not in the engine yet.
#pragma once
#include <cstdint>

#include "mirel/errorcodes.h"

class CStubMan;
struct _STUBACTION;

namespace actdispatch {

struct PendingCode {
  int32_t code;
  uint32_t minLength;  // a shorter block is refused before "not implemented"
};

// 0 disk, 1 partition, 2 steps and services, 3 second-generation
// partition actions, 4 boot manager, 5 hardware database, 6 virtual
// containers; -1 outside every range.
int32_t RangeOf(int32_t code);
const PendingCode* FindPending(int32_t code);
bool IsArchiveCode(int32_t code);

// Handlers of later parts of the engine install themselves here when their
// code is loaded; the dispatcher applies the code's length rule first, so
// a handler is never given a null or short block. A handler that takes a
// stored record turns its handles into identifiers (PrepareStubActForCommit)
// before it looks at any object.
using ActHandler = JRV_STATUS (*)(CStubMan* man, void* block, uint32_t length,
                                  _STUBACTION* stored);
// Returns the handler it replaced (null when none).
ActHandler InstallHandler(int32_t code, ActHandler handler);
ActHandler FindHandler(int32_t code);

}  // namespace actdispatch
