// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/platform/rwblocks/floatrwblock.h"

#include "engine/base/diskbase.h"
#include "mirel/errorcodes.h"

// Turns a dead disk object away before CreateWindow gets to use it for the sector range.
uint32_t CFloatRWBlock::Create(CDiskBase* disk, const uint64_t& start, const uint64_t& end) {
  if (!CDiskBase::Valid(disk)) return JRV_E_BAD_PARAMETER;
  return CreateWindow(disk, start, end);
}
