// SPDX-License-Identifier: GPL-2.0-or-later
// Status codes of the partition-table library and the trace of a failure.
//
// The library answers with Windows error numbers for its own failures, its
// own 0x800404xx family for table conditions and passes the block devices'
// 0xA00001xx codes on unchanged.
#pragma once
#include <cstdint>

#include "engine/base/globallogs.h"

namespace FDISK {

inline constexpr uint32_t
  FDISK_OK = 0,
  FDISK_E_NO_MEMORY = 8,
  FDISK_E_INVALID_PARAMETER = 87,
  FDISK_E_NOT_IMPLEMENTED = 120,      // control code not implemented by this item
  FDISK_E_INSUFFICIENT_BUFFER = 122,

  FDISK_E_NOT_FREE_BLOCK = 0x80040403,   // creation on an item that is not free space
  FDISK_E_TOO_MANY_RETAINED = 0x80040404,
  FDISK_E_EXTENDED_EXISTS = 0x80040405,
  FDISK_E_TABLE_CHANGED = 0x80040406,    // the table on disk is not the one the tree shows
  FDISK_E_MISALIGNED = 0x80040407,       // an offset that is not a whole sector
  FDISK_E_TOO_MANY_PARTITIONS = 0x80040421;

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
