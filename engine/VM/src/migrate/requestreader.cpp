// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/VM/requestreader.h"

#include <cstring>

#include "prim/byteorder.h"

namespace VM {

uint32_t RequestReader::U32(uint64_t offset) const { return le::u32(data_ + offset); }

uint64_t RequestReader::U64(uint64_t offset) const { return le::u64(data_ + offset); }

bool RequestReader::Text(uint64_t offset, std::string* text) const {
  if (offset >= length_) return false;
  const void* end = std::memchr(data_ + offset, 0, length_ - offset);
  if (!end) return false;
  text->assign(reinterpret_cast<const char*>(data_ + offset),
               static_cast<const uint8_t*>(end) - (data_ + offset));
  return true;
}

bool RequestReader::TextEntry(uint64_t area, uint32_t index, std::string* text) const {
  uint64_t at = area;
  for (uint32_t k = 0;; ++k) {
    if (!Holds(at, 4)) return false;
    const uint32_t size = U32(at);
    if (size == 0 || !Holds(at + 4, size)) return false;
    if (k == index) {
      const auto* first = reinterpret_cast<const char*>(data_ + at + 4);
      if (first[size - 1] != 0 || std::memchr(first, 0, size - 1)) return false;
      text->assign(first, size - 1);
      return true;
    }
    at += 4 + uint64_t{size};
  }
}

}  // namespace VM
