// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/omvl/src/core/textconv.h"

#include <algorithm>
#include <cstring>

#include "compat/omvl/services/omvl_services.h"
#include "unitext/unitext.h"

namespace omvl {

// Converts text between UTF-8 and UTF-16, as whole strings and one code point at a time. The
// whole-string functions call the library twice, first with no buffer to get the length, then to
// fill one with a spare unit for the terminator, which the resize drops. NameToUtf8 and PutText
// build on them, while the Next and Append functions do their own bit work. Functions that return
// false leave their outputs as they were.
bool Utf8ToUtf16(const std::string& in, std::u16string* out) {
  int n = utf8stoutf16s(nullptr, in.c_str(), 0);
  if (n < 0) return false;
  std::u16string s(static_cast<size_t>(n) + 1, u'\0');
  if (utf8stoutf16s(s.data(), in.c_str(), static_cast<uint32_t>(n) + 1) != n) return false;
  s.resize(static_cast<size_t>(n));
  *out = std::move(s);
  return true;
}

// The input goes in as a zero-terminated pointer, so text ends at its first zero unit; the
// NameToUtf8 that takes a length refuses embedded zeros for that reason.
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
  // No separate check is needed here, since the conversion to UTF-8 itself reports invalid text.
  if (type == OMVL::STR_TYPE_UTF16) {
    return Utf16ToUtf8(std::u16string(static_cast<const char16_t*>(name)), out);
  }
  return false;
}

bool NameToUtf8(uint32_t type, const void* name, uint32_t length, std::string* out) {
  if (!name || !out) return false;
  if (type == OMVL::STR_TYPE_8BIT) {
    std::string s(static_cast<const char*>(name), length);
    // The calls below stop at a zero, so without this test a name such as "a\0b" would be accepted
    // as "a".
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
    // Text that does not convert still leaves a terminated, empty string in the buffer.
    if (!Utf8ToUtf16(utf8, &s)) s.clear();
    // One unit is held back for the terminator. With 6 bytes, "a" and a surrogate pair (3 units)
    // give n = 2, which ends on the high half, so n drops to 1.
    size_t n = std::min<size_t>(s.size(), units - 1);
    // Never split a surrogate pair.
    if (n > 0 && n < s.size() && s[n - 1] >= 0xD800 && s[n - 1] <= 0xDBFF) --n;
    std::memcpy(buffer, s.data(), n * 2);
    static_cast<char16_t*>(buffer)[n] = u'\0';
    return static_cast<uint32_t>(n);
  }
  if (bytes == 0) return 0;
  // With 4 bytes, C3 A9 E2 82 AC gives n = 3; byte 3 is a continuation byte, so n falls to 2 and
  // only C3 A9 is written.
  size_t n = std::min<size_t>(utf8.size(), bytes - 1);
  // Back up to the start of a UTF-8 sequence.
  while (n > 0 && n < utf8.size() && (static_cast<uint8_t>(utf8[n]) & 0xC0) == 0x80) --n;
  std::memcpy(buffer, utf8.data(), n);
  static_cast<char*>(buffer)[n] = '\0';
  return static_cast<uint32_t>(n);
}

bool NextUtf8(const std::string& in, size_t* at, uint32_t* cp) {
  const size_t n = in.size();
  size_t i = *at;
  const auto c = static_cast<unsigned char>(in[i]);
  uint32_t value;
  size_t len;
  if (c < 0x80) {
    value = c;
    len = 1;
  } else if ((c & 0xE0) == 0xC0) {
    value = c & 0x1F;
    len = 2;
  } else if ((c & 0xF0) == 0xE0) {
    value = c & 0x0F;
    len = 3;
  } else if ((c & 0xF8) == 0xF0) {
    value = c & 0x07;
    len = 4;
  } else {
    return false;
  }
  if (i + len > n) return false;
  // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
  for (size_t k = 1; k < len; ++k) {
    const auto cc = static_cast<unsigned char>(in[i + k]);
    if ((cc & 0xC0) != 0x80) return false;
    value = (value << 6) | (cc & 0x3F);
  }
  // Smallest value for each sequence length. C1 BF decodes to 0x7F, below the 0x80 for two bytes,
  // so it is refused as overlong.
  static const uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kMin[len] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  *cp = value;
  *at = i + len;
  return true;
}

// The caller must keep *at below length, as the first unit is read unchecked.
uint32_t NextUtf16(const char16_t* in, size_t length, size_t* at) {
  const size_t i = *at;
  uint32_t cp = in[i];
  *at = i + 1;
  if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < length && in[i + 1] >= 0xDC00 &&
      in[i + 1] <= 0xDFFF) {
    *at = i + 2;
    // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
    return 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
  }
  if (cp >= 0xD800 && cp <= 0xDFFF) return 0xFFFD;
  return cp;
}

// Surrogate values are not filtered: one would become three bytes that NextUtf8 refuses.
void AppendUtf8(uint32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void AppendUtf16(uint32_t cp, std::u16string* out) {
  if (cp >= 0x10000) {
    // Leaves 20 bits, ten for each half: 0x1F600 becomes 0xF600, split into 0x3D and 0x200, hence
    // D83D DE00.
    cp -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out->push_back(static_cast<char16_t>(cp));
  }
}

}  // namespace omvl
