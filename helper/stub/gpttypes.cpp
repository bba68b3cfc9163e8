// SPDX-License-Identifier: GPL-2.0-or-later
#include "helper/stub/gpttypes.h"

#include <cstring>

bool GptTypeIs(const void* stored, const _GUID& type) {
  return std::memcmp(stored, &type, sizeof type) == 0;
}
