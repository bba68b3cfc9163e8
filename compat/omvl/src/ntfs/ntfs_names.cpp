// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/omvl/src/ntfs/ntfs_names.h"

#include <cstdint>

#include "compat/omvl/src/core/textconv.h"

namespace omvl {

// Converts names between UTF-8 and UTF-16 one code point at a time and cuts paths into UTF-8
// components, with no shared state; a failed conversion to UTF-16 leaves the part already decoded
// in the output.
bool NtfsUtf8ToUtf16(const std::string& in, std::u16string* out) {
  out->clear();
  size_t i = 0;
  while (i < in.size()) {
    uint32_t cp;
    if (!NextUtf8(in, &i, &cp)) return false;
    AppendUtf16(cp, out);
  }
  return true;
}

std::string NtfsUtf16ToUtf8(const char16_t* in, size_t length) {
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < length;) AppendUtf8(NextUtf16(in, length, &i), &out);
  return out;
}

bool NtfsSplitPath(const std::string& path, std::vector<std::string>* parts) {
  parts->clear();
  if (path.empty() || path[0] != '/') return false;
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    size_t j = i;
    while (j < path.size() && path[j] != '/') ++j;
    // The piece is empty only at the end of the path, after trailing slashes, so "/" succeeds with
    // no components.
    if (j > i) {
      std::string part = path.substr(i, j - i);
      if (part == "..") {
        if (parts->empty()) return false;
        // "/a//b/../c/" pushes a and b, drops b here, then pushes c: the result is a, c.
        parts->pop_back();
      } else if (part != ".") {
        parts->push_back(std::move(part));
      }
    }
    i = j;
  }
  return true;
}

}  // namespace omvl
