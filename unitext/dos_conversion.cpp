// SPDX-License-Identifier: GPL-2.0-or-later
#include <climits>
#include <exception>

#include "unitext/convert_loop.h"
#include "unitext/cpi.h"
#include "unitext/unitext.h"
#include "unitext/utf8_codec.h"

using unitext::decode_utf8;
using unitext::encode_utf8;
using unitext::kMaxUtf8;

namespace {

bool ensure_converter() {
  if (doscvt) return true;
  try {
    doscvt.reset(new cpi);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

}  // namespace

extern "C" int utf8stodoss(char* dst, const char* src, uint32_t cap) {
  if (!ensure_converter()) return UNITEXT_INVALID;
  // wctomb may write up to MB_LEN_MAX bytes, so the piece is that large and
  // longer forms are refused after the call.
  return unitext::convert_text<MB_LEN_MAX>(
      dst, src, cap, [](const char* p, char* piece, int* used) {
        char32_t cp;
        int len = decode_utf8(p, kMaxUtf8, &cp);
        if (len < 0) return UNITEXT_INVALID;
        int bytes = doscvt->wctomb(piece, static_cast<wchar_t>(cp));
        if (bytes < 0 || bytes > mb_cur_max) return UNITEXT_INVALID;
        *used = len;
        return bytes;
      });
}

extern "C" int dosstoutf8s(char* dst, const char* src, uint32_t cap) {
  if (!ensure_converter()) return UNITEXT_INVALID;
  return unitext::convert_text<kMaxUtf8>(dst, src, cap, [](const char* p, char* piece, int* used) {
    wchar_t wc;
    int taken = doscvt->mbtowc(&wc, p, mb_cur_max);
    if (taken != 1 && taken != 2) return UNITEXT_INVALID;
    auto cp = static_cast<char32_t>(wc);
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return UNITEXT_INVALID;
    *used = taken;
    return encode_utf8(cp, piece);
  });
}
