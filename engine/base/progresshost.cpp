// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/base/progresshost.h"

#include <unistd.h>

#include <climits>
#include <cstring>

namespace {
constexpr size_t kComputerNameSize = 52;
char g_computerName[kComputerNameSize];
}  // namespace

char* GetLocalComputerName() {
  g_computerName[0] = 0;
  // Read the whole name first: gethostname leaves a name that fills its
  // buffer unterminated, and the last byte is kept for the terminator.
  char full[HOST_NAME_MAX + 1] = {};
  if (gethostname(full, sizeof full - 1) != 0) return g_computerName;
  std::strncpy(g_computerName, full, kComputerNameSize - 1);
  g_computerName[kComputerNameSize - 1] = 0;
  return g_computerName;
}

int JRV_ExecuteCommand(const char*, const char*, ...) { return -1; }

const char* JRV_ECommandCheckResult(uint32_t, uint8_t) { return nullptr; }
