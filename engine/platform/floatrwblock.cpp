// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/platform/floatrwblock.h"

#include "mirel/errorcodes.h"
#include "engine/stub1/disk.h"

// A disk that fails CDisk::Valid is refused before CreateWindow sees it; the bounds pass as given.
uint32_t CFloatRWBlock::Create(CDisk* disk, const uint64_t& start, const uint64_t& end) {
  if (!CDisk::Valid(disk)) return JRV_E_BAD_PARAMETER;
  return CreateWindow(disk, start, end);
}
