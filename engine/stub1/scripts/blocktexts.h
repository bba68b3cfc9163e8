// SPDX-License-Identifier: GPL-2.0-or-later
// Texts inside a stored parameter block, read only within the block: a
// text or list whose end is not inside the block is not one, and the
// writer refuses the block rather than read past it.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace BlockTexts {

// The NUL-terminated text at `offset`; false when no NUL ends it before
// `length`.
inline bool ReadText(const void* block, uint32_t length, uint64_t offset, std::string* text) {
  if (offset >= length) return false;
  const char* at = static_cast<const char*>(block) + offset;
  const size_t n = strnlen(at, length - offset);
  if (offset + n >= length) return false;
  text->assign(at, n);
  return true;
}

// The NUL list at `offset`: texts, each ended by a NUL, up to and without
// the first empty one; false when the list's end is not inside the block.
inline bool ReadNulList(const void* block, uint32_t length, uint64_t offset,
                        std::vector<std::string>* texts) {
  texts->clear();
  for (std::string text;; offset += text.size() + 1) {
    if (!ReadText(block, length, offset, &text)) return false;
    if (text.empty()) return true;
    texts->push_back(text);
  }
}

// A fixed-size text field: up to its NUL or its end.
inline std::string Field(const char* text, size_t size) {
  return std::string(text, strnlen(text, size));
}

}  // namespace BlockTexts
