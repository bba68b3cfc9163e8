// SPDX-License-Identifier: GPL-2.0-or-later
// CDiskSpeed: how fast a disk reads and writes, for the wipe's time
// estimate. It measures once per disk; the disk keeps what it measured.
#pragma once

#include "mirel/errorcodes.h"

class CDisk;
struct RWBLOCK_PERFORMANCE_INFO;

class CDiskSpeed {
 public:
  explicit CDiskSpeed(CDisk& disk) : m_disk(disk) {}

  // Sectors per second written and read, measured once in a free block or
  // a lockable partition by reading sectors and writing the same bytes back.
  JRV_STATUS GetDiskRWBlockPerformanceInfo(RWBLOCK_PERFORMANCE_INFO* info);

 private:
  CDisk& m_disk;
};
