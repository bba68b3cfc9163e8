// SPDX-License-Identifier: GPL-2.0-or-later
// The action table's handler column takes plain functions: a handler whose
// work is a member of the operation manager reaches it through the manager
// that runs it (the dispatcher hands over its own).
#pragma once
#include <cstdint>

#include "engine/stub1/manager/stubman.h"

template <JRV_STATUS (CStubMan::*Member)(void*, uint32_t, _STUBACTION*)>
JRV_STATUS ThroughManager(CActionContext* context, void* block, uint32_t length,
                          _STUBACTION* stored) {
  auto* man = dynamic_cast<CStubMan*>(context);
  return man ? (man->*Member)(block, length, stored) : JRV_E_BAD_PARAMETER;
}
