// SPDX-License-Identifier: GPL-2.0-or-later
// The trace of a failure of the partition-table library; its status codes
// are in fdiskstatus.h.
#pragma once
#include <cstdint>

#include "engine/api/fdisk/fdiskstatus.h"
#include "engine/base/globallogs.h"

namespace FDISK {

// What FDiskError records for a returned status: 1 for 87, 2 for 8, the
// status itself otherwise.
inline uint32_t TracedCode(uint32_t status) {
  if (status == FDISK_E_INVALID_PARAMETER) return 1;
  if (status == FDISK_E_NO_MEMORY) return 2;
  return status;
}

// The source unit named in the failure traces of the table layer.
inline constexpr char kDlUnit[] = "jrv/fdisk/src/dl, $Revision: 1.72 $";

}  // namespace FDISK

// Traces a failure of the table layer where it arises.
#define FDISK_DL_ERROR(code) ::FDiskError((code), ::FDISK::kDlUnit, __LINE__)
// Traces a failing status the way the library records it (87 as 1, 8 as 2).
#define FDISK_DL_FAIL(status) ::FDiskError(::FDISK::TracedCode(status), ::FDISK::kDlUnit, __LINE__)
