// SPDX-License-Identifier: GPL-2.0-or-later
#include <algorithm>
#include <cstring>

#include "unitext/convert_loop.h"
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
  const char* end = src + std::strlen(src);
  return unitext::convert_text<2>(dst, src, cap, [end](const char* p, char16_t* piece, int* used) {
    char32_t cp;
    int len = decode_utf8(p, static_cast<uint32_t>(std::min<size_t>(end - p, kMaxUtf8)), &cp);
    if (len < 0) return UNITEXT_INVALID;
    *used = len;
    if (cp < 0x10000) {
      piece[0] = static_cast<char16_t>(cp);
      return 1;
    }
    cp -= 0x10000;
    piece[0] = static_cast<char16_t>(kHighFirst + (cp >> 10));
    piece[1] = static_cast<char16_t>(kLowFirst + (cp & 0x3FF));
    return 2;
  });
}

extern "C" int utf16stoutf8s(char* dst, const char16_t* src, uint32_t cap) {
  return unitext::convert_text<kMaxUtf8>(
      dst, src, cap, [](const char16_t* s, char* piece, int* used) {
        char32_t cp = s[0];
        if (is_low(cp)) return UNITEXT_INVALID;
        *used = 1;
        if (is_high(cp)) {
          char32_t low = s[1];  // the terminator at worst, which fails the test
          if (!is_low(low)) return UNITEXT_INVALID;
          cp = ((cp - kHighFirst) << 10) + (low - kLowFirst) + 0x10000;
          *used = 2;
        }
        return encode_utf8(cp, piece);
      });
}
