// SPDX-License-Identifier: GPL-2.0-or-later
#include <algorithm>
#include <cstring>

#include "unitext/unitext.h"
#include "unitext/utf8_codec.h"

using unitext::decode_utf8;
using unitext::encode_utf8;
using unitext::kMaxUtf8;

namespace {

constexpr char32_t kHighFirst = 0xD800, kHighLast = 0xDBFF;
constexpr char32_t kLowFirst = 0xDC00, kLowLast = 0xDFFF;

bool is_high(char32_t u) { return u >= kHighFirst && u <= kHighLast; }
bool is_low(char32_t u) { return u >= kLowFirst && u <= kLowLast; }

}  // namespace

extern "C" int utf8stoutf16s(char16_t* dst, const char* src, uint32_t cap) {
  // The decoder is told what is left of the text, so a sequence cut short by
  // the terminator fails instead of reading past it.
  size_t left = std::strlen(src);
  const char* p = src;
  uint32_t n = 0;
  while (!dst || n < cap) {
    if (*p == 0) {
      if (dst)
        dst[n] = 0;
      break;
    }
    char32_t cp;
    int len = decode_utf8(p, static_cast<uint32_t>(std::min<size_t>(left, kMaxUtf8)), &cp);
    if (len < 0)
      return -1;
    if (cp < 0x10000) {
      if (dst)
        dst[n] = static_cast<char16_t>(cp);
      n += 1;
    } else {
      if (dst && cap - n < 2)
        break;
      if (dst) {
        cp -= 0x10000;
        dst[n] = static_cast<char16_t>(kHighFirst + (cp >> 10));
        dst[n + 1] = static_cast<char16_t>(kLowFirst + (cp & 0x3FF));
      }
      n += 2;
    }
    p += len;
    left -= len;
  }
  return static_cast<int>(n);
}

extern "C" int utf16stoutf8s(char* dst, const char16_t* src, uint32_t cap) {
  const char16_t* s = src;
  uint32_t n = 0;
  while (!dst || n < cap) {
    char32_t cp = s[0];
    if (cp == 0) {
      if (dst)
        dst[n] = 0;
      break;
    }
    if (is_low(cp))
      return -1;
    int units = 1;
    if (is_high(cp)) {
      char32_t low = s[1];  // the terminator at worst, which fails the test
      if (!is_low(low))
        return -1;
      cp = ((cp - kHighFirst) << 10) + (low - kLowFirst) + 0x10000;
      units = 2;
    }
    char bytes[kMaxUtf8];
    int len = encode_utf8(cp, bytes);
    if (dst) {
      if (static_cast<uint32_t>(len) > cap - n)
        break;
      std::memcpy(dst + n, bytes, len);
    }
    n += len;
    s += units;
  }
  return static_cast<int>(n);
}
