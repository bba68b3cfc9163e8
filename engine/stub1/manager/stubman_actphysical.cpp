// SPDX-License-Identifier: GPL-2.0-or-later
// Which action codes change disks or files physically: the action table
// says so of each.
#include "engine/api/actcodes.h"
#include "engine/stub1/manager/stubman.h"

bool CStubMan::IsActPhysical(uint32_t code) {
  const ActCodeRow* row = FindActCode(code);
  return row && row->physical();
}
