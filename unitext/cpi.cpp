// SPDX-License-Identifier: GPL-2.0-or-later
#include "unitext/cpi.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

int cpi::mbtowc(wchar_t* out, const char* text, size_t limit) const {
  if (!text || *text == 0)
    return 0;
  if (limit == 0)
    return -1;
  return std::mbtowc(out, text, limit);
}

int cpi::wctomb(char* buf, wchar_t ch) const {
  if (!buf)
    return 0;
  return std::wctomb(buf, ch);
}

std::unique_ptr<cpi> doscvt;

namespace {

// A library that cannot convert names is of no use to its host, so a failed
// start ends the process at load time rather than failing later.
struct ConverterAtLoad {
  ConverterAtLoad() {
    try {
      doscvt.reset(new cpi);
    } catch (const std::exception&) {
      std::fputs("ERROR initializing cpi\n", stderr);
      std::exit(-1);
    }
  }
};

// Declared after `doscvt` in this file, so it runs after it is constructed.
ConverterAtLoad converter_at_load;

}  // namespace
