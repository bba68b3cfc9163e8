// SPDX-License-Identifier: GPL-2.0-or-later
// The code-page converter behind the "DOS code page" conversions: the
// process's current locale, whose characters are taken to be one or two
// bytes long. The library never sets the locale; the host process does.
#pragma once

#include <cstddef>
#include <memory>

// Largest number of bytes of one DOS code page character. The conversions
// use this rather than the locale's own maximum, so longer characters of a
// multibyte locale are refused.
constexpr int mb_cur_max = 2;

class cpi {
 public:
  // 0 for a null text or at a zero byte, -1 for a limit of 0, else the C
  // library's mbtowc: the character's byte count, or -1 when invalid.
  int mbtowc(wchar_t* out, const char* text, size_t limit) const;
  // 0 for a null buffer, else the C library's wctomb: bytes written, or -1
  // when the locale cannot represent the character. `buf` must hold
  // MB_LEN_MAX bytes.
  int wctomb(char* buf, wchar_t ch) const;
};

// The process-wide converter, made when the library is loaded and made again
// by the conversions whenever it has been dropped.
extern std::unique_ptr<cpi> doscvt;
