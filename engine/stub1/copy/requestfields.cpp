// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/copy/requestfields.h"

#include <cstring>
#include <vector>

#include "unitext/unitext.h"

namespace copyrequest {

bool FolderArgument(const char (&field)[1024], std::u16string* out, bool* whole) {
  // The search is bounded by the field's size, so the string calls below only see text that has
  // its end.
  const void* end = std::memchr(field, 0, sizeof field);
  if (!end) return false;
  *whole = field[0] == 0 || std::strcmp(field, "/") == 0;
  if (*whole) return true;
  std::vector<char16_t> wide(sizeof field + 1);
  if (utf8stoutf16s(wide.data(), field, static_cast<uint32_t>(wide.size())) < 0) return false;
  *out = wide.data();
  return true;
}

std::vector<char> RequestList(const char* at, uint32_t length) {
  std::vector<char> list(at, at + length);
  // The first zero closes a last string left open, the second is the empty string that ends the
  // list.
  list.push_back('\0');
  list.push_back('\0');
  return list;
}

}  // namespace copyrequest
