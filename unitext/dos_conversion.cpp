// SPDX-License-Identifier: GPL-2.0-or-later
#include <climits>
#include <cstring>
#include <exception>

#include "unitext/cpi.h"
#include "unitext/unitext.h"
#include "unitext/utf8_codec.h"

using unitext::decode_utf8;
using unitext::encode_utf8;
using unitext::kMaxUtf8;

namespace {

bool ensure_converter() {
  if (doscvt)
    return true;
  try {
    doscvt.reset(new cpi);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

}  // namespace

extern "C" int utf8stodoss(char* dst, const char* src, uint32_t cap) {
  if (!ensure_converter())
    return -1;
  // wctomb may write up to MB_LEN_MAX bytes, so the scratch buffer is that
  // large and longer forms are refused after the call.
  char scratch[MB_LEN_MAX];
  const char* p = src;
  uint32_t n = 0;
  while (!dst || n < cap) {
    if (*p == 0) {
      if (dst)
        dst[n] = 0;
      break;
    }
    char32_t cp;
    int len = decode_utf8(p, kMaxUtf8, &cp);
    if (len < 0)
      return -1;
    int bytes = doscvt->wctomb(scratch, static_cast<wchar_t>(cp));
    if (bytes < 0 || bytes > mb_cur_max)
      return -1;
    if (dst) {
      if (static_cast<uint32_t>(bytes) > cap - n)
        break;
      std::memcpy(dst + n, scratch, bytes);
    }
    n += bytes;
    p += len;
  }
  return static_cast<int>(n);
}

extern "C" int dosstoutf8s(char* dst, const char* src, uint32_t cap) {
  if (!ensure_converter())
    return -1;
  const char* p = src;
  uint32_t n = 0;
  while (!dst || n < cap) {
    if (*p == 0) {
      if (dst)
        dst[n] = 0;
      break;
    }
    wchar_t wc;
    int used = doscvt->mbtowc(&wc, p, mb_cur_max);
    if (used != 1 && used != 2)
      return -1;
    auto cp = static_cast<char32_t>(wc);
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
      return -1;
    char bytes[kMaxUtf8];
    int len = encode_utf8(cp, bytes);
    if (dst) {
      if (static_cast<uint32_t>(len) > cap - n)
        break;
      std::memcpy(dst + n, bytes, len);
    }
    n += len;
    p += used;
  }
  return static_cast<int>(n);
}
