// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/omvl/src/fat/fat_names.h"

#include <cstdio>
#include <cstring>

namespace omvl::fat {
namespace {

// Turns file names and volume labels between UTF-8, UTF-16 and the space-padded 11-byte records of
// FAT, and plans short names for long ones. UTF-16 is the working form: text coming in is decoded
// to it first, and raw bytes reach UTF-8 through it. One case mapping, UpCase, serves name
// comparison, short names and labels alike. This table covers bytes 0x80 to 0xFF of code page 437,
// indexed by byte minus 0x80, and is searched backwards for the other direction, so its order must
// not change. No function here keeps state between calls.
const char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

bool IsLower(char16_t c) { return UpCase(c) != c; }
bool IsUpper(char16_t c) {
  // A character is upper case when some lower-case letter maps onto it;
  // for the letters of the repertoire that means its lower form differs.
  if (c >= 'A' && c <= 'Z') return true;
  return false;
}

// Characters a short name may hold besides letters and digits.
bool ShortNameChar(char16_t c) {
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // The zero test is needed because strchr also finds the terminating NUL. The 0x80 limit keeps
  // the narrowing to char from turning, say, U+0124 into '$' (0x24).
  return c != 0 && c < 0x80 && std::strchr("$%'-_@~`!(){}^#&", char(c)) != nullptr;
}

void PadSpaces(uint8_t raw[11]) { std::memset(raw, ' ', 11); }

}  // namespace

// Decodes strictly and stops at the first malformed sequence. After a false return, out holds the
// characters decoded up to there, so callers must look at the result before using it.
bool Utf8ToUtf16(const std::string& in, std::u16string* out) {
  out->clear();
  size_t i = 0;
  while (i < in.size()) {
    uint8_t b = uint8_t(in[i]);
    uint32_t cp;
    size_t n;
    if (b < 0x80) {
      cp = b;
      n = 1;
    } else if ((b & 0xE0) == 0xC0) {
      cp = b & 0x1F;
      n = 2;
    } else if ((b & 0xF0) == 0xE0) {
      cp = b & 0x0F;
      n = 3;
    } else if ((b & 0xF8) == 0xF0) {
      cp = b & 0x07;
      n = 4;
    } else
      return false;
    // A sequence cut off by the end of the string fails here, before the loop below would read
    // past it.
    if (i + n > in.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      uint8_t c = uint8_t(in[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Smallest code point allowed for each sequence length, which rejects overlong forms: C0 80
    // decodes to 0 with n = 2, below 0x80. Surrogate values and anything above U+10FFFF fail too.
    static const uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    if (cp >= 0x10000) {
      // U+1F600 becomes 0xF600 here; its upper ten bits (0x3D) give D83D and its lower ten (0x200)
      // give DE00.
      cp -= 0x10000;
      out->push_back(char16_t(0xD800 + (cp >> 10)));
      out->push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    } else {
      out->push_back(char16_t(cp));
    }
    i += n;
  }
  return true;
}

bool Utf16ToUtf8(const std::u16string& in, std::string* out) {
  out->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    uint32_t cp = in[i];
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // A high surrogate must be followed directly by a low one; a lone half has no UTF-8 form and
      // fails the whole conversion.
      if (i + 1 >= in.size() || in[i + 1] < 0xDC00 || in[i + 1] > 0xDFFF) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return false;
    }
    if (cp < 0x80) {
      out->push_back(char(cp));
    } else if (cp < 0x800) {
      out->push_back(char(0xC0 | (cp >> 6)));
      out->push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out->push_back(char(0xE0 | (cp >> 12)));
      out->push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(char(0x80 | (cp & 0x3F)));
    } else {
      out->push_back(char(0xF0 | (cp >> 18)));
      out->push_back(char(0x80 | ((cp >> 12) & 0x3F)));
      out->push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(char(0x80 | (cp & 0x3F)));
    }
  }
  return true;
}

// Maps one unit to one unit, so a string keeps its length. Units outside the ranges below,
// surrogates among them, come back unchanged.
char16_t UpCase(char16_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? char16_t(c - 32) : c;
  // U+00F7 is the division sign; subtracting 32 would make it the multiplication sign.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return char16_t(c - 32);
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x17F) {
    // Latin Extended-A pairs upper/lower case as even/odd, except for a
    // stretch in the middle where the pairs are odd/even.
    if (c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    bool oddLower = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    // In these stretches the even unit is the lower-case one: U+013A gives U+0139. Elsewhere in
    // the block it is the odd one: U+0101 gives U+0100.
    if (oddLower) return (c & 1) ? c : char16_t(c - 1);
    return (c & 1) ? char16_t(c - 1) : c;
  }
  // Final sigma, U+03C2, is left out because 32 below it lies the unassigned U+03A2.
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return char16_t(c - 32);
  if (c >= 0x3AC && c <= 0x3AF) {
    static const char16_t kTonos[4] = {0x386, 0x388, 0x389, 0x38A};
    return kTonos[c - 0x3AC];
  }
  if (c >= 0x430 && c <= 0x44F) return char16_t(c - 32);
  if (c >= 0x450 && c <= 0x45F) return char16_t(c - 80);
  if (c >= 0xFF41 && c <= 0xFF5A) return char16_t(c - 32);
  return c;
}

bool NamesEqual(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpCase(a[i]) != UpCase(b[i])) return false;
  return true;
}

char16_t Cp437ToUnicode(uint8_t byte) {
  return byte < 0x80 ? char16_t(byte) : kCp437High[byte - 0x80];
}

// Returns 0 for a character the code page lacks, which is also the result for U+0000.
uint8_t UnicodeToCp437(char16_t c) {
  if (c < 0x80) return uint8_t(c);
  for (int i = 0; i < 128; ++i)
    if (kCp437High[i] == c) return uint8_t(0x80 + i);
  return 0;
}

// Rotates the sum right by one bit, then adds the next byte modulo 256; a sum of 0x01 turns into
// 0x80 before the addition. It runs over the raw bytes, padding spaces included, so a change to
// the short name changes the checksum its long-name slots must carry.
uint8_t LfnChecksum(const uint8_t name[11]) {
  uint8_t sum = 0;
  for (int i = 0; i < 11; ++i) sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + name[i]);
  return sum;
}

// The limit of 255 counts UTF-16 units, so a character outside the basic plane uses two.
bool ValidLongName(const std::u16string& name) {
  if (name.empty() || name.size() > 255) return false;
  if (name == u"." || name == u"..") return false;
  for (char16_t c : name) {
    if (c < 0x20) return false;
    if (c < 0x80 && std::strchr("\"*/:<>?\\|", char(c))) return false;
  }
  char16_t last = name.back();
  return last != ' ' && last != '.';
}

// Only trailing spaces are trimmed from each part, and the dot appears only when an extension is
// left. "README  TXT" with ntCase 0x08 gives "readme.TXT".
std::u16string ShortNameToUnicode(const uint8_t raw[11], uint8_t ntCase) {
  auto conv = [](uint8_t b, bool lower) {
    char16_t c = Cp437ToUnicode(b);
    if (lower && c >= 'A' && c <= 'Z') c = char16_t(c + 32);
    return c;
  };
  std::u16string out;
  int baseLen = 8;
  while (baseLen > 0 && raw[baseLen - 1] == ' ') --baseLen;
  for (int i = 0; i < baseLen; ++i) {
    // A first byte of 0xE5 marks a free slot on disk, so a name that really starts with it is
    // stored with 0x05.
    uint8_t b = (i == 0 && raw[0] == 0x05) ? 0xE5 : raw[i];
    out.push_back(conv(b, ntCase & 0x08));
  }
  int extLen = 3;
  while (extLen > 0 && raw[8 + extLen - 1] == ' ') --extLen;
  if (extLen) {
    out.push_back('.');
    for (int i = 0; i < extLen; ++i) out.push_back(conv(raw[8 + i], ntCase & 0x10));
  }
  return out;
}

std::string ShortNameText(const uint8_t raw[11]) {
  std::string s;
  // The result can go unchecked: no code page 437 byte maps to a surrogate, so the conversion
  // cannot fail.
  Utf16ToUtf8(ShortNameToUnicode(raw, 0), &s);
  return s;
}

ShortNamePlan PlanShortName(const std::u16string& name) {
  ShortNamePlan plan;
  PadSpaces(plan.raw);

  // Does the name fit 8.3 as it is, but for letter case?
  size_t dot = name.rfind(u'.');
  bool exact = true;
  std::u16string base = dot == std::u16string::npos ? name : name.substr(0, dot);
  std::u16string ext = dot == std::u16string::npos ? u"" : name.substr(dot + 1);
  // These limits also keep the copies into raw within its 8 and 3 bytes.
  if (base.empty() || base.size() > 8 || ext.size() > 3) exact = false;
  if (dot != std::u16string::npos && ext.empty()) exact = false;
  bool baseLower = false, baseUpper = false, extLower = false, extUpper = false;
  if (exact) {
    for (size_t i = 0; i < name.size() && exact; ++i) {
      // Only the last dot is skipped. An earlier one, as in "a.b.c", belongs to the base and fails
      // ShortNameChar, which sends the name to the basis below.
      if (i == dot) continue;
      char16_t c = name[i];
      char16_t u = UpCase(c);
      if (u >= 0x80 || !ShortNameChar(u)) {
        exact = false;
        break;
      }
      bool inExt = dot != std::u16string::npos && i > dot;
      if (IsLower(c)) (inExt ? extLower : baseLower) = true;
      if (IsUpper(c)) (inExt ? extUpper : baseUpper) = true;
    }
  }
  if (exact) {
    for (size_t i = 0; i < base.size(); ++i) plan.raw[i] = uint8_t(UpCase(base[i]));
    for (size_t i = 0; i < ext.size(); ++i) plan.raw[8 + i] = uint8_t(UpCase(ext[i]));
    if ((baseLower && baseUpper) || (extLower && extUpper)) {
      plan.needLongName = true;  // mixed case: the short name is the upper form
    } else {
      // There is one case bit for each part, so "readme.TXT" needs no long name (0x08), while
      // "ReadMe.txt" does.
      plan.ntCase = uint8_t((baseLower ? 0x08 : 0) | (extLower ? 0x10 : 0));
    }
    if (plan.raw[0] == 0xE5) plan.raw[0] = 0x05;
    return plan;
  }

  // A basis made the way Windows does: upper case, characters that a short
  // name cannot hold become '_', spaces and leading periods go, the base
  // is cut to 8 and the last extension to 3; a numeric tail follows.
  plan.needLongName = true;
  plan.needTail = true;
  std::u16string cleaned;
  size_t start = 0;
  while (start < name.size() && (name[start] == '.' || name[start] == ' ')) ++start;
  size_t lastDot = name.rfind(u'.');
  // A last dot among the skipped leading ones starts no extension: ".profile" gives the base
  // "PROFILE".
  if (lastDot != std::u16string::npos && lastDot < start) lastDot = std::u16string::npos;
  auto put = [](char16_t c) -> char16_t {
    char16_t u = UpCase(c);
    // The first half of a surrogate pair becomes '_' and the loops skip the second, so a pair
    // costs one character.
    if (u >= 0xD800 && u <= 0xDFFF) return '_';
    if (u >= 0x80) return '_';
    return ShortNameChar(u) ? u : char16_t('_');
  };
  size_t n = 0;
  // "My long file.text" yields base "MYLONGFI" and, from the loop further down, extension "TEX".
  for (size_t i = start; i < name.size() && n < 8; ++i) {
    if (lastDot != std::u16string::npos && i >= lastDot) break;
    char16_t c = name[i];
    if (c == ' ' || c == '.') continue;
    if (c >= 0xDC00 && c <= 0xDFFF) continue;  // second half of a pair
    plan.raw[n++] = uint8_t(put(c));
  }
  // A name of nothing but dots and spaces still gets a base that is not blank.
  if (n == 0) plan.raw[n++] = '_';
  if (lastDot != std::u16string::npos) {
    size_t e = 0;
    for (size_t i = lastDot + 1; i < name.size() && e < 3; ++i) {
      char16_t c = name[i];
      if (c == ' ' || c == '.') continue;
      if (c >= 0xDC00 && c <= 0xDFFF) continue;
      plan.raw[8 + e++] = uint8_t(put(c));
    }
  }
  return plan;
}

// The limit of 999999 keeps the tail to 7 characters, which leaves room for at least one from the
// base.
bool ApplyNumericTail(const uint8_t basis[11], uint32_t n, uint8_t out[11]) {
  if (n == 0 || n > 999999) return false;
  char tail[9];
  int len = std::snprintf(tail, sizeof tail, "~%u", n);
  std::memcpy(out, basis, 11);
  int baseLen = 8;
  while (baseLen > 0 && basis[baseLen - 1] == ' ') --baseLen;
  // The tail replaces the end of the base only as far as it must: "MYLONGFI" with 12 gives
  // "MYLON~12", and "AB" with 1 gives "AB~1". The extension stays as copied.
  int keep = baseLen < 8 - len ? baseLen : 8 - len;
  std::memset(out + keep, ' ', 8 - keep);
  std::memcpy(out + keep, tail, size_t(len));
  return true;
}

// An empty string succeeds and gives eleven spaces. On failure out may be partly filled.
bool MakeLabel(const std::string& utf8, uint8_t out[11]) {
  std::u16string u;
  if (!Utf8ToUtf16(utf8, &u)) return false;
  PadSpaces(out);
  if (u.size() > 11) return false;
  for (size_t i = 0; i < u.size(); ++i) {
    // ASCII only: other checkers take any byte above 0x7F in a label for
    // damage, whatever the code page.
    char16_t c = UpCase(u[i]);
    if (c < 0x20 || c >= 0x7F || std::strchr("\"*+,./:;<=>?[\\]|", char(c))) return false;
    out[i] = uint8_t(c);
  }
  return true;
}

std::string LabelText(const uint8_t raw[11]) {
  std::u16string u;
  int len = 11;
  while (len > 0 && (raw[len - 1] == ' ' || raw[len - 1] == 0)) --len;
  for (int i = 0; i < len; ++i)
    u.push_back(Cp437ToUnicode(i == 0 && raw[0] == 0x05 ? 0xE5 : raw[i]));
  std::string s;
  Utf16ToUtf8(u, &s);
  // "NO NAME" is the customary filler for a volume without a label, so it reads as empty.
  if (s == "NO NAME") s.clear();
  return s;
}

}  // namespace omvl::fat
