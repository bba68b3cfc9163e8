// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/omvl/src/core/textconv.h"

#include <algorithm>
#include <cstring>

#include "compat/omvl/omvl_services.h"
#include "unitext/unitext.h"

namespace omvl {

bool Utf8ToUtf16(const std::string& in, std::u16string* out) {
  int n = utf8stoutf16s(nullptr, in.c_str(), 0);
  if (n < 0) return false;
  std::u16string s(static_cast<size_t>(n) + 1, u'\0');
  if (utf8stoutf16s(s.data(), in.c_str(), static_cast<uint32_t>(n) + 1) != n) return false;
  s.resize(static_cast<size_t>(n));
  *out = std::move(s);
  return true;
}

bool Utf16ToUtf8(const std::u16string& in, std::string* out) {
  int n = utf16stoutf8s(nullptr, in.c_str(), 0);
  if (n < 0) return false;
  std::string s(static_cast<size_t>(n) + 1, '\0');
  if (utf16stoutf8s(s.data(), in.c_str(), static_cast<uint32_t>(n) + 1) != n) return false;
  s.resize(static_cast<size_t>(n));
  *out = std::move(s);
  return true;
}

bool NameToUtf8(uint32_t type, const void* name, std::string* out) {
  if (!name || !out) return false;
  if (type == OMVL::STR_TYPE_8BIT) {
    std::string s(static_cast<const char*>(name));
    // Validate: the drivers take UTF-8 only.
    std::u16string check;
    if (!Utf8ToUtf16(s, &check)) return false;
    *out = std::move(s);
    return true;
  }
  if (type == OMVL::STR_TYPE_UTF16) {
    return Utf16ToUtf8(std::u16string(static_cast<const char16_t*>(name)), out);
  }
  return false;
}

bool NameToUtf8(uint32_t type, const void* name, uint32_t length, std::string* out) {
  if (!name || !out) return false;
  if (type == OMVL::STR_TYPE_8BIT) {
    std::string s(static_cast<const char*>(name), length);
    if (s.find('\0') != std::string::npos) return false;
    return NameToUtf8(type, s.c_str(), out);
  }
  if (type == OMVL::STR_TYPE_UTF16) {
    std::u16string s(static_cast<const char16_t*>(name), length);
    if (s.find(u'\0') != std::u16string::npos) return false;
    return Utf16ToUtf8(s, out);
  }
  return false;
}

uint32_t PutText(uint32_t type, const std::string& utf8, void* buffer, uint32_t bytes) {
  if (!buffer) return 0;
  if (type == OMVL::STR_TYPE_UTF16) {
    uint32_t units = bytes / 2;
    if (units == 0) return 0;
    std::u16string s;
    if (!Utf8ToUtf16(utf8, &s)) s.clear();
    size_t n = std::min<size_t>(s.size(), units - 1);
    // Never split a surrogate pair.
    if (n > 0 && n < s.size() && s[n - 1] >= 0xD800 && s[n - 1] <= 0xDBFF) --n;
    std::memcpy(buffer, s.data(), n * 2);
    static_cast<char16_t*>(buffer)[n] = u'\0';
    return static_cast<uint32_t>(n);
  }
  if (bytes == 0) return 0;
  size_t n = std::min<size_t>(utf8.size(), bytes - 1);
  // Back up to the start of a UTF-8 sequence.
  while (n > 0 && n < utf8.size() && (static_cast<uint8_t>(utf8[n]) & 0xC0) == 0x80) --n;
  std::memcpy(buffer, utf8.data(), n);
  static_cast<char*>(buffer)[n] = '\0';
  return static_cast<uint32_t>(n);
}

}  // namespace omvl
