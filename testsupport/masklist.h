// SPDX-License-Identifier: GPL-2.0-or-later
// A list of file masks as the engine hands it to the file-system library:
// UTF-16 texts, each zero-terminated, and an empty text at the end. The
// masks of the tests are ASCII.
#pragma once
#include <string>
#include <vector>

namespace vxtest {

inline std::u16string MaskList(const std::vector<std::string>& masks) {
  std::u16string out;
  for (const std::string& m : masks) {
    for (unsigned char c : m) out.push_back(static_cast<char16_t>(c));
    out.push_back(u'\0');
  }
  out.push_back(u'\0');
  return out;
}

}  // namespace vxtest
