// SPDX-License-Identifier: GPL-2.0-or-later
// The locale's multibyte code on this platform is UTF-8, so converting to or
// from it only has to check the text and copy whole sequences.
#include <cstring>

#include "unitext/convert_loop.h"
#include "unitext/unitext.h"
#include "unitext/utf8_codec.h"

namespace {

int validating_copy(char* dst, const char* src, uint32_t cap) {
  return unitext::convert_text<unitext::kMaxUtf8>(dst, src, cap,
                                                  [](const char* p, char* piece, int* used) {
                                                    int len = utf8len(p, unitext::kMaxUtf8);
                                                    if (len < 0) return UNITEXT_INVALID;
                                                    std::memcpy(piece, p, len);
                                                    *used = len;
                                                    return len;
                                                  });
}

}  // namespace

extern "C" int utf8stombs(char* dst, const char* src, uint32_t cap) {
  return validating_copy(dst, src, cap);
}

extern "C" int mbstoutf8s(char* dst, const char* src, uint32_t cap) {
  return validating_copy(dst, src, cap);
}
