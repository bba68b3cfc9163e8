// SPDX-License-Identifier: GPL-2.0-or-later
// Emptying or checking a log file on the host's request.
#pragma once
#include <cstddef>
#include <cstdint>

#include "mirel/errorcodes.h"
#include "prim/byteorder.h"

inline constexpr uint32_t kTruncateLogMaxPath = 260;

#pragma pack(push, 1)
struct TruncateLogInfo {
  le::U32 truncate;  // 0: only check whether the file is absent
  le::U64 reserved;
  char path[kTruncateLogMaxPath];  // zero-terminated
};
#pragma pack(pop)
static_assert(offsetof(TruncateLogInfo, reserved) == 4);
static_assert(offsetof(TruncateLogInfo, path) == 12);
static_assert(sizeof(TruncateLogInfo) == 272);

// Truncate mode: 1 when the file was emptied or created (or cannot be
// opened and does not exist), else 0. Check mode: 1 when the file does not
// exist, else 0. JRV_E_BAD_PARAMETER for a bad record, and in truncate mode for a file
// outside the logs folder.
uint32_t TruncateLogFile(const TruncateLogInfo* info);
