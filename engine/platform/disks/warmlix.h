// SPDX-License-Identifier: GPL-2.0-or-later
// CWarmlix: the client of the hot-processing service, which works on disks
// while their volumes stay in use. No such service exists on this
// platform: it is reported as unavailable, every request answers "not
// implemented" and writes nothing, and the callers take their ordinary
// offline path.
#pragma once
#include <cstdint>

#include "mirel/errorcodes.h"

class CWarmlix {
 public:
  // Whether the service can take work; forMove asks for moving or aligning
  // a partition rather than for a look-up.
  static bool IsAvailable(bool /*forMove*/) { return false; }
  // A connection to the service; the out pointer is left as it was.
  static uint32_t Create(CWarmlix** /*out*/) { return JRV_E_NOT_IMPLEMENTED; }
  static void Destroy(CWarmlix* warmlix) { delete warmlix; }

  uint32_t SetDiskID(uint32_t /*disk*/, void* /*task*/) { return JRV_E_NOT_IMPLEMENTED; }
  uint32_t CreateTask(uint32_t /*disk*/, uint64_t& /*a*/, uint64_t& /*b*/, uint64_t& /*c*/,
                      uint32_t /*d*/) {
    return JRV_E_NOT_IMPLEMENTED;
  }
  uint32_t StartTasks() { return JRV_E_NOT_IMPLEMENTED; }
  uint32_t SaveConfig() { return JRV_E_NOT_IMPLEMENTED; }
  // The task that covers a partition starting at that byte; nothing is
  // written.
  uint32_t FindTask(uint32_t /*disk*/, const uint64_t& /*start*/, uint32_t* /*task*/,
                    uint64_t* /*first*/, uint64_t* /*count*/) {
    return JRV_E_NOT_IMPLEMENTED;
  }
};
