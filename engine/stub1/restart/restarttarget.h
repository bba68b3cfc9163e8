// SPDX-License-Identifier: GPL-2.0-or-later
// Where an apply that needs a restart could restart into: the host system
// (its boot sector) or a recovery environment. Neither exists on this
// platform.
#pragma once
#include <cstdint>

#include "mirel/errorcodes.h"

class CRestartTarget {
 public:
  static bool IsRestartToBsAllowed(uint32_t* value);
  static bool IsRestartToZvrAllowed(uint32_t* value);
  // The restart error the available targets allow; with none, 0 for the
  // restart check and "no restart target" otherwise.
  static JRV_STATUS RestartTargetError(bool inRestartCheck);
};
