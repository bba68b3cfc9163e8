// SPDX-License-Identifier: GPL-2.0-or-later
// Tables behind the HFS+ name form (made by gen_unicode_tables.py).
#pragma once
#include <cstddef>
#include <cstdint>

namespace omvl::hfs {

struct DecompEntry {
  char16_t code;
  uint16_t offset;  // into kDecompData
  uint8_t length;
};
struct CombiningEntry {
  char16_t code;
  uint8_t cls;
};

// Both sorted by code.
extern const DecompEntry kDecompTable[];
extern const size_t kDecompTableSize;
extern const char16_t kDecompData[];
extern const CombiningEntry kCombiningTable[];
extern const size_t kCombiningTableSize;

}  // namespace omvl::hfs
