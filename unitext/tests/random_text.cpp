// SPDX-License-Identifier: GPL-2.0-or-later
#include "random_text.h"

#include <vector>

namespace unitext_test {
namespace {

// Builds random test texts piece by piece from the caller's generator, so the same seed leads to
// the same texts. The UTF-8 encoder packs bits without checking the value, which lets it also
// produce surrogates and values above U+10FFFF for the malformed pieces. For example, 0x20AC
// becomes E2 82 AC. UTF-16 units are drawn directly, without the encoder. A text with malformed
// pieces can still turn out valid as a whole, so an outside decoder has to judge the finished
// text.
std::string encode(char32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

// Neighbours on both sides of each change in encoded length (7F/80, 7FF/800, FFFF/10000) and of
// the surrogate gap (D7FF/E000). Uniform draws would seldom hit them.
const std::vector<char32_t> kBoundaries = {0x01,   0x7F,    0x80,    0x7FF,   0x800,
                                           0xD7FF, 0xE000,  0xFDD0,  0xFFFD,  0xFFFE,
                                           0xFFFF, 0x10000, 0x1F600, 0xFFFFF, 0x10FFFF};

// Picks the encoded length first, so short characters are not swamped by the far larger four-byte
// range. The result is never zero or a surrogate, but it can be U+FFFE or U+FFFF.
char32_t random_scalar(std::mt19937& rng) {
  switch (rng() % 5) {
    case 0:
      return 1 + rng() % 0x7F;
    case 1:
      return 0x80 + rng() % (0x800 - 0x80);
    case 2: {
      char32_t cp = 0x800 + rng() % (0x10000 - 0x800);
      // Moves a surrogate down into ordinary characters: 0xD800 becomes 0xD000 and 0xDFFF becomes
      // 0xD7FF.
      return (cp >= 0xD800 && cp <= 0xDFFF) ? cp - 0x800 : cp;
    }
    case 3:
      return 0x10000 + rng() % (0x110000 - 0x10000);
    default:
      return kBoundaries[rng() % kBoundaries.size()];
  }
}

std::string malformed_piece(std::mt19937& rng) {
  switch (rng() % 8) {
    case 0:
      return std::string(1, static_cast<char>(0x80 + rng() % 0x40));  // stray
    case 1:
      return std::string(1, static_cast<char>(0xF5 + rng() % 0x0B));  // F5..FF
    case 2: {                                                         // overlong
      static const char* forms[] = {"\xc0\x80",     "\xc1\xbf",         "\xe0\x80\x80",
                                    "\xe0\x9f\xbf", "\xf0\x80\x80\x80", "\xf0\x8f\xbf\xbf"};
      return forms[rng() % 6];
    }
    case 3:
      return encode(0xD800 + rng() % 0x800);  // surrogate
    case 4: {                                 // > U+10FFFF
      // Stays at or below 0x1FFFFF, the most that four bytes can carry, so the lead byte is F4 to
      // F7.
      char32_t cp = 0x110000 + rng() % 0xF0000;
      return encode(cp);
    }
    case 5: {  // cut short
      // Starts at 0x80 so that there are at least two bytes, and keeps between one byte and all
      // but the last.
      std::string full = encode(0x80 + rng() % 0x10FF80);
      return full.substr(0, 1 + rng() % (full.size() > 1 ? full.size() - 1 : 1));
    }
    case 6:
      return std::string(1, static_cast<char>(1 + rng() % 255));  // any byte
    default: {                                                    // bad follower
      // These values take three bytes, so index 1 or 2 is a follower; 0x41 to 0x7F can never be a
      // continuation byte.
      std::string full = encode(0x800 + rng() % 0x800);
      full[1 + rng() % 2] = static_cast<char>(0x41 + rng() % 0x3F);
      return full;
    }
  }
}

}  // namespace

std::string random_utf8ish(std::mt19937& rng) {
  std::string s;
  int pieces = rng() % 9;
  bool clean = rng() % 2;  // half the texts stay well-formed
  for (int i = 0; i < pieces; ++i)
    s += (!clean && rng() % 4 == 0) ? malformed_piece(rng) : encode(random_scalar(rng));
  return s;
}

std::string random_valid_utf8(std::mt19937& rng, int max_chars) {
  std::string s;
  // `max_chars` must not be negative: -1 would make the divisor zero.
  int n = rng() % (max_chars + 1);
  while (n > 0) {
    char32_t cp = random_scalar(rng);
    // A refused character is drawn again without counting, so the text still gets exactly `n`
    // characters.
    if (cp == 0xFFFE || cp == 0xFFFF) continue;
    s += encode(cp);
    --n;
  }
  return s;
}

std::u16string random_utf16ish(std::mt19937& rng) {
  std::u16string s;
  int pieces = rng() % 9;
  bool clean = rng() % 2;
  for (int i = 0; i < pieces; ++i) {
    // Kinds 0 to 3 are well-formed on their own and kinds 4 to 6 are not. A lone high followed by
    // a lone low still forms a valid pair.
    unsigned kind = clean ? rng() % 4 : rng() % 7;
    switch (kind) {
      case 0:
        s += static_cast<char16_t>(1 + rng() % 0x7F);
        break;
      case 1: {
        char16_t u = static_cast<char16_t>(0x80 + rng() % (0xD800 - 0x80));
        s += u;
        break;
      }
      case 2:
        s += static_cast<char16_t>(0xE000 + rng() % 0x2000);
        break;  // up to U+FFFF
      case 3:
        s += static_cast<char16_t>(0xD800 + rng() % 0x400);
        s += static_cast<char16_t>(0xDC00 + rng() % 0x400);
        break;
      case 4:
        s += static_cast<char16_t>(0xD800 + rng() % 0x400);
        break;  // lone high
      case 5:
        s += static_cast<char16_t>(0xDC00 + rng() % 0x400);
        break;  // lone low
      default:  // reversed pair
        s += static_cast<char16_t>(0xDC00 + rng() % 0x400);
        s += static_cast<char16_t>(0xD800 + rng() % 0x400);
        break;
    }
  }
  return s;
}

}  // namespace unitext_test
