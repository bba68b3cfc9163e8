// SPDX-License-Identifier: GPL-2.0-or-later
// UTF-8 and UTF-16 conversions for names in image headers (see vimutils.h).
// Continuation bytes are not validated: only their low six bits count.
#include "engine/imagemgm/src/base/vimutils.h"

namespace VIM {

namespace {

// Converts between UTF-8 and UTF-16 one character at a time: decode a code point, work out the
// space it needs, then store it if there is an output buffer. StoreUnit and LoadUnit go byte by
// byte, so the flag describes the memory layout whatever the host's own order is. Both converters
// stop at the length, at a terminator, at an incomplete character or when the next character does
// not fit, so no character is written in part. With a null buffer they only count, ignoring the
// capacity.
void StoreUnit(char16_t* at, uint16_t unit, bool littleEndian) {
  auto* b = reinterpret_cast<uint8_t*>(at);
  if (littleEndian) {
    b[0] = static_cast<uint8_t>(unit);
    b[1] = static_cast<uint8_t>(unit >> 8);
  } else {
    b[0] = static_cast<uint8_t>(unit >> 8);
    b[1] = static_cast<uint8_t>(unit);
  }
}

uint16_t LoadUnit(const char16_t* at, bool littleEndian) {
  const auto* b = reinterpret_cast<const uint8_t*>(at);
  return littleEndian ? static_cast<uint16_t>(b[0] | b[1] << 8)
                      : static_cast<uint16_t>(b[0] << 8 | b[1]);
}

}  // namespace

uint32_t utf82utf16(const char* text, uint32_t length, char16_t* out, uint32_t capacity,
                    bool littleEndian) {
  if (!text) return 0;
  const auto* s = reinterpret_cast<const uint8_t*>(text);
  uint32_t i = 0, units = 0;
  for (;;) {
    // A terminator ends the text even before a nonzero length is reached.
    if (length != 0 && i >= length) break;
    const uint8_t lead = s[i];
    if (lead == 0) break;
    const uint32_t bytes = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // A sequence cut off by the length is dropped whole.
    if (length != 0 && i + bytes > length) break;
    uint32_t k = 1;
    while (k < bytes && s[i + k] != 0) ++k;  // never read past a terminator
    if (k < bytes) break;
    uint32_t cp;
    switch (bytes) {
      case 1:
        cp = lead;
        break;
      case 2:
        cp = (lead & 0x1Fu) << 6 | (s[i + 1] & 0x3Fu);
        break;
      case 3:
        // The bytes E2 82 AC give 0x2000 | 0x80 | 0x2C, which is 0x20AC.
        cp = (lead & 0x0Fu) << 12 | (s[i + 1] & 0x3Fu) << 6 | (s[i + 2] & 0x3Fu);
        break;
      default:
        cp = (lead & 0x07u) << 18 | (s[i + 1] & 0x3Fu) << 12 | (s[i + 2] & 0x3Fu) << 6 |
             (s[i + 3] & 0x3Fu);
        break;
    }
    // Code points from 0x10000 up do not fit one unit and take a surrogate pair.
    const uint32_t need = cp < 0x10000 ? 1 : 2;
    if (out && units + need > capacity) break;
    if (out) {
      if (need == 1) {
        StoreUnit(out + units, static_cast<uint16_t>(cp), littleEndian);
      } else {
        // For 0x1F600, v is 0xF600: its upper ten bits, 0x3D, give D83D, and its lower ten, 0x200,
        // give DE00.
        const uint32_t v = cp - 0x10000;
        StoreUnit(out + units, static_cast<uint16_t>(0xD800 + (v >> 10)), littleEndian);
        StoreUnit(out + units + 1, static_cast<uint16_t>(0xDC00 + (v & 0x3FF)), littleEndian);
      }
    }
    units += need;
    i += bytes;
  }
  return units;
}

uint32_t utf162utf8(const char16_t* text, uint32_t length, char* out, uint32_t capacity,
                    bool littleEndian) {
  if (!text) return 0;
  uint32_t i = 0, bytes = 0;
  for (;;) {
    if (length != 0 && i >= length) break;
    const uint16_t unit = LoadUnit(text + i, littleEndian);
    if (unit == 0) break;
    uint32_t cp = unit, units = 1;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // The length counts 16-bit units, so a pair needs two of them left.
      if (length != 0 && i + 2 > length) break;
      const uint16_t low = LoadUnit(text + i + 1, littleEndian);
      if (low == 0) break;
      // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is 0x1F600.
      cp = 0x10000 + ((unit & 0x3FFu) << 10) + (low & 0x3FFu);
      units = 2;
    }
    const uint32_t need = cp <= 0x7F ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    if (out && bytes + need > capacity) break;
    if (out) {
      auto* o = reinterpret_cast<uint8_t*>(out + bytes);
      switch (need) {
        case 1:
          o[0] = static_cast<uint8_t>(cp);
          break;
        case 2:
          o[0] = static_cast<uint8_t>(0xC0 | cp >> 6);
          o[1] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
          break;
        case 3:
          // 0x20AC is split into 4, 6 and 6 bits, giving E2 82 AC.
          o[0] = static_cast<uint8_t>(0xE0 | cp >> 12);
          o[1] = static_cast<uint8_t>(0x80 | (cp >> 6 & 0x3F));
          o[2] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
          break;
        default:
          o[0] = static_cast<uint8_t>(0xF0 | cp >> 18);
          o[1] = static_cast<uint8_t>(0x80 | (cp >> 12 & 0x3F));
          o[2] = static_cast<uint8_t>(0x80 | (cp >> 6 & 0x3F));
          o[3] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
          break;
      }
    }
    bytes += need;
    i += units;
  }
  return bytes;
}

}  // namespace VIM
