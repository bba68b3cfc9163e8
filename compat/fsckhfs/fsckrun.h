// SPDX-License-Identifier: GPL-2.0-or-later
// One run of the HFS+ checker over a window of a file or block device.
#pragma once
#include <cstdint>
#include <string>

#include "compat/fsckhfs/fsckmessages.h"

namespace vxfsck {

// Exit codes: the engine only tells zero from non-zero.
inline constexpr int kExitClean = 0;    // nothing wrong, or everything mended
inline constexpr int kExitDamaged = 8;  // problems left, or the check could not be done
inline constexpr int kExitUsage = 16;

struct CheckRequest {
  std::string device;
  uint64_t offset = 0;  // bytes
  uint64_t length = 0;  // bytes; 0: to the end
  bool repair = false;
};

int RunCheck(const CheckRequest& request, Reporter* reporter);

}  // namespace vxfsck
