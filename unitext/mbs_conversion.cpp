// SPDX-License-Identifier: GPL-2.0-or-later
// The locale's multibyte code on this platform is UTF-8, so converting to or
// from it only has to check the text and copy whole sequences.
#include <cstring>

#include "unitext/unitext.h"
#include "unitext/utf8_codec.h"

namespace {

int validating_copy(char* dst, const char* src, uint32_t cap) {
  const char* p = src;
  uint32_t n = 0;
  while (!dst || n < cap) {
    if (*p == 0) {
      if (dst)
        dst[n] = 0;
      break;
    }
    int len = utf8len(p, unitext::kMaxUtf8);
    if (len < 0)
      return -1;
    if (dst) {
      if (static_cast<uint32_t>(len) > cap - n)
        break;
      std::memcpy(dst + n, p, len);
    }
    n += len;
    p += len;
  }
  return static_cast<int>(n);
}

}  // namespace

extern "C" int utf8stombs(char* dst, const char* src, uint32_t cap) {
  return validating_copy(dst, src, cap);
}

extern "C" int mbstoutf8s(char* dst, const char* src, uint32_t cap) {
  return validating_copy(dst, src, cap);
}
