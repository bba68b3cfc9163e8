// SPDX-License-Identifier: GPL-2.0-or-later
// The OS layer's identifier maker and its two volume queries.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "obr/os/OsWrap.h"

extern "C" {

char* OsWrap_FormatGUID(char* destination, uint32_t size, const char* prefix, uint32_t value) {
  std::memset(destination, 0, size);
  char work[256] = {};
  std::snprintf(work, sizeof work, "%s-%08X-%08X", prefix ? prefix : "", value,
                static_cast<uint32_t>(std::time(nullptr)));
  // Cut to the destination, which then has no terminator when too short.
  OsWrap_StringSizedCopy(destination, work, size);
  return destination;
}

int OsWrap_GetDiskFreeSpace(const char*, uint32_t* sectorsPerCluster, uint32_t*, uint32_t*,
                            uint32_t*) {
  return sectorsPerCluster ? 0 : OBR_STATUS_INVALID;
}

int OsWrap_GetVolumeInformation(const char*, char*, uint32_t) { return 0; }

}  // extern "C"
