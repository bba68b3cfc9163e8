// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/fdisk/guid2string.h"

namespace {

constexpr uint32_t kTextLength = 36;

// Byte order of the text; -1 marks a hyphen.
constexpr int kOrder[] = {3, 2, 1, 0, -1, 5, 4, -1, 7, 6, -1, 8, 9, -1, 10, 11, 12, 13, 14, 15};

}  // namespace

extern "C" uint32_t Guid2String(const void* guid, char* out, uint32_t size, uint32_t flags) {
  if (!guid || !out || size <= kTextLength) return 0;
  const char* digits = (flags & GUID2STRING_UPPER) ? "0123456789ABCDEF" : "0123456789abcdef";
  const auto* bytes = static_cast<const uint8_t*>(guid);
  char* p = out;
  for (int index : kOrder) {
    if (index < 0) {
      *p++ = '-';
      continue;
    }
    *p++ = digits[bytes[index] >> 4];
    *p++ = digits[bytes[index] & 0x0F];
  }
  *p = '\0';
  return kTextLength;
}
