// SPDX-License-Identifier: GPL-2.0-or-later
#include "unitext/cpi.h"

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <exception>

int cpi::mbtowc(wchar_t* out, const char* text, size_t limit) const {
  if (!text || *text == 0) return 0;
  if (limit == 0) return -1;
  // A conversion state of its own for every character: the C library's
  // hidden state would carry a cut-off lead byte into the next call.
  std::mbstate_t state{};
  wchar_t wc = 0;
  size_t n = std::mbrtowc(&wc, text, limit, &state);
  if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) return -1;
  if (out) *out = wc;
  return static_cast<int>(n);
}

int cpi::wctomb(char* buf, wchar_t ch) const {
  if (!buf) return 0;
  std::mbstate_t state{};
  size_t n = std::wcrtomb(buf, ch, &state);
  return n == static_cast<size_t>(-1) ? -1 : static_cast<int>(n);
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
