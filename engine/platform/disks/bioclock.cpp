// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/platform/disks/bioclock.h"

#include <sys/time.h>

uint32_t GetSTime() {
  timeval tv{};
  if (gettimeofday(&tv, nullptr) != 0) return 0;
  return static_cast<uint32_t>(tv.tv_sec);
}

uint32_t GtHsTime() {
  timeval tv{};
  if (gettimeofday(&tv, nullptr) != 0) return 0;
  return static_cast<uint32_t>(static_cast<uint64_t>(tv.tv_sec) * 100u +
                               static_cast<uint64_t>(tv.tv_usec) / 10000u);
}
