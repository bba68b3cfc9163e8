// SPDX-License-Identifier: GPL-2.0-or-later
// The settings' lists of MBR partition types ("Partitions generic types",
// "OEM partitions possible types") as zero-ended byte lists.
#include <cctype>
#include <cstddef>
#include <cstdlib>

#include "engine/stub1/services/enginesettings.h"

namespace {

// "0xDE,0x12,..." into a zero-ended byte list; entries that are no type
// byte (0, or above 0xFF, or no number) are left out.
void ParseTypeList(const char* text, uint8_t* out, size_t capacity) {
  size_t n = 0;
  const char* p = text;
  while (p && *p && n + 1 < capacity) {
    while (*p == ',' || std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (!*p) break;
    char* end = nullptr;
    const unsigned long v = std::strtoul(p, &end, 0);
    if (end == p) {
      while (*p && *p != ',') ++p;
      continue;
    }
    if (v > 0 && v <= 0xFF) out[n++] = static_cast<uint8_t>(v);
    p = end;
    while (*p && *p != ',') ++p;
  }
  out[n] = 0;
}

}  // namespace

const uint8_t* EngineSettings::GetGenericIDs() {
  static uint8_t ids[LAYOUT_TEXT_SIZE + 1];
  const t_Layout* layout = GetLayout();
  ParseTypeList(layout ? layout->genericPartitionTypes : nullptr, ids, sizeof ids);
  return ids;
}

const uint8_t* EngineSettings::GetOEMIDs() {
  static uint8_t ids[LAYOUT_TEXT_SIZE + 1];
  const t_Layout* layout = GetLayout();
  ParseTypeList(layout ? layout->oemPartitionTypes : nullptr, ids, sizeof ids);
  return ids;
}
