// SPDX-License-Identifier: GPL-2.0-or-later
// Message numbers the backup and the restore of a partition both show.
#pragma once
#include <cstdint>

namespace arcmsg {

constexpr uint32_t kDataBurning = 684;   // "Data burning..."
constexpr uint32_t kDataWriting = 686;   // "Data writing..."
constexpr uint32_t kBackupToFile = 688;  // "Backup to file: %s"

}  // namespace arcmsg
