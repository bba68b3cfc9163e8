// SPDX-License-Identifier: GPL-2.0-or-later
// Format and arguments are UTF-8 already, so formatting needs no conversion.
#include <cstdio>

#include "unitext/unitext.h"

extern "C" int utf8vsnprintf(char* dst, uint32_t size, const char* fmt, va_list ap) {
  return std::vsnprintf(dst, size, fmt, ap);
}

extern "C" int utf8snprintf(char* dst, uint32_t size, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = utf8vsnprintf(dst, size, fmt, ap);
  va_end(ap);
  return r;
}
