// SPDX-License-Identifier: GPL-2.0-or-later
#include "polder/nahandlefile.h"

// Turns a read that ends early into ShortReadStatus(); a failing read keeps its own status.
uint32_t CNAHandleFile::ReadFileEx(void* buffer, uint32_t length, uint64_t offset) {
  uint32_t got = 0;
  if (const uint32_t status = ReadFileEx(buffer, length, offset, &got)) return status;
  return got < length ? ShortReadStatus() : 0;
}
