// SPDX-License-Identifier: GPL-2.0-or-later
// Status codes of the lost-partition search, the undelete and the
// file-system conversion. Their texts are in libmirel's table with the
// others; the names join the family's header (mirel/errorcodes.h) when
// that header is next rebuilt everywhere.
#pragma once
#include "mirel/errorcodes.h"

enum : uint32_t {
  JRV_E_SEARCH_ENDED = 0x1100C,  // "Search ended": the range holds no more
  JRV_E_UNDELETE_PRIMARY_IN_EXTENDED = 0x1100D,
  JRV_E_CONVERT_VISTA_NTFS = 0x11128,
  JRV_E_CONVERT_WINDOWS_FS = 0x11129,  // only between FAT and NTFS
  JRV_E_CONVERT_BCD = 0x1112A,
  JRV_E_TOO_LARGE_FOR_FS = 0x12021,
};
