// SPDX-License-Identifier: GPL-2.0-or-later
// The loop every zero-terminated text conversion of the library shares:
// with no buffer it only counts; with one it stops before a character that
// would not fit whole, and writes the terminator only when the text ended
// inside the capacity.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "unitext/unitext.h"

namespace unitext {

// `step(p, piece, &used)` converts the character at `p` (never at the
// terminator) into at most MaxPiece units of `piece`, stores how many
// source units it took in `used` and returns the units it produced, or
// UNITEXT_INVALID to refuse the text. Answers the units written (or
// needed), without the terminator, or UNITEXT_INVALID.
template <size_t MaxPiece, class Out, class In, class Step>
int convert_text(Out* dst, const In* src, uint32_t cap, Step step) {
  const In* p = src;
  uint32_t n = 0;
  while (!dst || n < cap) {
    if (*p == 0) {
      if (dst) dst[n] = 0;
      break;
    }
    Out piece[MaxPiece];
    int used = 0;
    int len = step(p, piece, &used);
    if (len < 0) return UNITEXT_INVALID;
    if (dst) {
      if (static_cast<uint32_t>(len) > cap - n) break;
      std::memcpy(dst + n, piece, static_cast<size_t>(len) * sizeof(Out));
    }
    n += len;
    p += used;
  }
  return static_cast<int>(n);
}

}  // namespace unitext
