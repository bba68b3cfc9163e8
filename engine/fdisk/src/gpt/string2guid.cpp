// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/fdisk/string2guid.h"

namespace FDISK {

namespace {

struct Field {
  uint32_t first;   // first character
  uint32_t digits;  // hexadecimal digits
  bool dashAfter;
};

// Data1, Data2, Data3, then the eight single bytes.
constexpr Field kFields[] = {{0, 8, true},   {9, 4, true},   {14, 4, true},  {19, 2, false},
                             {21, 2, true},  {24, 2, false}, {26, 2, false}, {28, 2, false},
                             {30, 2, false}, {32, 2, false}, {34, 2, false}};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

bool ParseHexString(const char* text, uint32_t count, uint32_t* out) {
  uint32_t value = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const int v = HexValue(text[i]);
    if (v < 0) return false;
    value = (value << 4) | static_cast<uint32_t>(v);
  }
  *out = value;
  return true;
}

bool String2GuidEx(GUID* out, const char* text, uint32_t length) {
  auto* bytes = reinterpret_cast<uint8_t*>(out);
  for (size_t f = 0; f < sizeof kFields / sizeof kFields[0]; ++f) {
    const Field& field = kFields[f];
    uint32_t value = 0;
    const bool inside = field.first + field.digits <= length;
    if (inside && !ParseHexString(text + field.first, field.digits, &value)) return false;
    switch (f) {
      case 0:
        out->Data1 = value;
        break;
      case 1:
        out->Data2 = static_cast<uint16_t>(value);
        break;
      case 2:
        out->Data3 = static_cast<uint16_t>(value);
        break;
      default:
        bytes[8 + (f - 3)] = static_cast<uint8_t>(value);
        break;
    }
    if (inside && field.dashAfter && text[field.first + field.digits] != '-') return false;
  }
  return true;
}

}  // namespace FDISK

extern "C" bool String2Guid(GUID* out, const char* text) {
  if (!out || !text) return false;
  return FDISK::String2GuidEx(out, text, 36) && text[36] == '\0';
}
