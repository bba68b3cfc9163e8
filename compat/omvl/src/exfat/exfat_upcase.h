// SPDX-License-Identifier: GPL-2.0-or-later
// The up-case table a new exFAT volume carries.
#pragma once
#include <cstdint>
#include <vector>

namespace omvl::exfat {

// The table in its compressed on-disk form (little-endian UTF-16 units):
// a unit that maps to itself may be left out in runs, written as 0xFFFF
// and the run's length. It covers every unit up to 0xFFFF, as readers
// require, and folds case as the library's FAT names do.
const std::vector<uint8_t>& UpCaseTable();

}  // namespace omvl::exfat
