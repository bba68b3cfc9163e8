// SPDX-License-Identifier: GPL-2.0-or-later
// The hard disks of a machine configuration request, as the engine reads
// them before the configuration is built: where each disk's identifier
// lies in the request and which container file it names. The request
// comes from the host, so the machine block, the device array and every
// text entry are checked against the request's length before a byte of
// them is read.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mirel/errorcodes.h"

struct VmHardDisk {
  size_t guidAt = 0;  // offset in the request of the device's 16-byte identifier
  bool hasPath = false;
  std::string path;  // the container, as the request names it
};

// The shortest request: the fixed head and at least the terminator of
// the configuration's path.
inline constexpr uint32_t kVmConfigMinLength = 186;

// A text entry longer than this (its terminator counted) names no
// container: the locator that opens one holds no more.
inline constexpr uint32_t kVmDiskPathLimit = 1024;

// The hard disks of the `length` bytes of a request, in device order. A
// disk whose text entry is missing, too long, not terminated or holds an
// inner terminator is listed without a path. JRV_E_BAD_PARAMETER when the
// request, its machine block or its device array does not fit `length`.
JRV_STATUS TwlVm_ListHardDisks(const uint8_t* request, size_t length,
                               std::vector<VmHardDisk>* disks);
