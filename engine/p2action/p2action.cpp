// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/p2action/p2action.h"

#include <strings.h>

#include <cctype>
#include <cstdint>
#include <iterator>

namespace {

// Registry type names by number.
constexpr const char* kRegTypeNames[] = {
    "REG_NONE",
    "REG_SZ",
    "REG_EXPAND_SZ",
    "REG_BINARY",
    "REG_DWORD",
    "REG_DWORD_BIG_ENDIAN",
    "REG_LINK",
    "REG_MULTI_SZ",
    "REG_RESOURCE_LIST",
    "REG_FULL_RESOURCE_DESCRIPTOR",
    "REG_RESOURCE_REQUIREMENTS_LIST",
    "REG_QWORD",
};
constexpr int32_t kRegTypeCount = static_cast<int32_t>(std::size(kRegTypeNames));

constexpr const char* kKindNames[] = {"FileCopy", "FileRename", "FileDelete", "AddReg", "DelReg"};

}  // namespace

const char* getP2ActionDescription(int32_t kind) {
  if (kind < P2_ACTION_FILE_COPY || kind > P2_ACTION_DEL_REG) return "Unknown";
  return kKindNames[kind - 1];
}

int32_t getRegTypeByDescription(const char* text) {
  if (text == nullptr) return 0;
  for (int32_t n = 0; n < kRegTypeCount; ++n)
    if (strcasecmp(text, kRegTypeNames[n]) == 0) return n;
  // A number written out: its leading decimal digits, kept within the
  // positive 32-bit range so that a long run of digits cannot overflow.
  int64_t value = 0;
  for (const char* p = text; std::isdigit(static_cast<unsigned char>(*p)) != 0; ++p) {
    value = value * 10 + (*p - '0');
    if (value > INT32_MAX) return 0;
  }
  return static_cast<int32_t>(value);
}

const char* getRegTypeDescription(int32_t type) {
  if (type < 0 || type >= kRegTypeCount) return "REG_UNKNOWN";
  return kRegTypeNames[type];
}
