// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/wizard/textformat.h"

#include <algorithm>
#include <cctype>

namespace vxapp {

// Copies the format in one pass, replacing the placeholders it knows; inserted arguments are not
// scanned again, so a "%@" inside one stays text.
std::string FormatWithObjects(const std::string& format,
                              const std::vector<std::string>& arguments) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%' || i + 1 == format.size()) {
      out += format[i];
      continue;
    }
    const char c = format[i + 1];
    if (c == '%') {
      out += '%';
      ++i;
    } else if (c == '@') {
      if (next < arguments.size()) out += arguments[next];
      ++next;
      ++i;
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      size_t j = i + 1, n = 0;
      // The bound keeps n from overflowing on a long run of digits.
      while (j < format.size() && std::isdigit(static_cast<unsigned char>(format[j])) && n < 1000)
        n = n * 10 + static_cast<size_t>(format[j++] - '0');
      if (j + 1 < format.size() && format[j] == '$' && format[j + 1] == '@' && n >= 1) {
        if (n <= arguments.size()) out += arguments[n - 1];
        // In "%2$@" j stops at the "$", index 2, so i becomes 3 and the loop steps past the "@";
        // next is untouched.
        i = j + 1;
      } else {
        // Only the percent sign is written; the digits follow as ordinary text.
        out += '%';
      }
    } else {
      out += '%';
    }
  }
  return out;
}

std::string OneLine(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

}  // namespace vxapp
