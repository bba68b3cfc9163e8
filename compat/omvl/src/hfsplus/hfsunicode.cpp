// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/omvl/src/hfsplus/hfsunicode.h"

#include <algorithm>
#include <array>
#include <vector>

#include "compat/omvl/src/core/textconv.h"
#include "compat/omvl/src/hfsplus/hfsunicode_tables.h"

namespace omvl::hfs {
namespace {

// The folding of the catalog's order: lower case for the letters that do
// not decompose, 0 for ignorable characters, and NUL sorted last.
struct FoldTable {
  std::array<uint16_t, 65536> map;
  // Starts from the identity and then overwrites the exceptions, so a unit with no rule here,
  // surrogates included, folds to itself.
  FoldTable() {
    for (uint32_t c = 0; c < 65536; ++c) map[c] = static_cast<uint16_t>(c);
    // 0 is the mark CompareFolded skips, so NUL needs a value of its own; without it the leading
    // NULs of a name would not count at all.
    map[0] = 0xFFFF;
    auto range = [&](uint32_t from, uint32_t to, int delta) {
      for (uint32_t c = from; c <= to; ++c) map[c] = static_cast<uint16_t>(c + delta);
    };
    auto pairs = [&](uint32_t from, uint32_t to) {  // even upper, odd lower
      for (uint32_t c = from; c <= to; c += 2) map[c] = static_cast<uint16_t>(c + 1);
    };
    auto one = [&](uint32_t c, uint32_t to) { map[c] = static_cast<uint16_t>(to); };
    range('A', 'Z', 0x20);
    one(0x00C6, 0x00E6);
    one(0x00D0, 0x00F0);
    one(0x00D8, 0x00F8);
    one(0x00DE, 0x00FE);
    one(0x0110, 0x0111);
    one(0x0126, 0x0127);
    one(0x0132, 0x0133);
    one(0x013F, 0x0140);
    one(0x0141, 0x0142);
    one(0x014A, 0x014B);
    one(0x0152, 0x0153);
    one(0x0166, 0x0167);
    static const uint16_t kLatinB[][2] = {
        {0x0181, 0x0253}, {0x0182, 0x0183}, {0x0184, 0x0185}, {0x0186, 0x0254}, {0x0187, 0x0188},
        {0x0189, 0x0256}, {0x018A, 0x0257}, {0x018B, 0x018C}, {0x018E, 0x01DD}, {0x018F, 0x0259},
        {0x0190, 0x025B}, {0x0191, 0x0192}, {0x0193, 0x0260}, {0x0194, 0x0263}, {0x0196, 0x0269},
        {0x0197, 0x0268}, {0x0198, 0x0199}, {0x019C, 0x026F}, {0x019D, 0x0272}, {0x019F, 0x0275},
        {0x01A2, 0x01A3}, {0x01A4, 0x01A5}, {0x01A7, 0x01A8}, {0x01A9, 0x0283}, {0x01AC, 0x01AD},
        {0x01AE, 0x0288}, {0x01B1, 0x028A}, {0x01B2, 0x028B}, {0x01B3, 0x01B4}, {0x01B5, 0x01B6},
        {0x01B7, 0x0292}, {0x01B8, 0x01B9}, {0x01BC, 0x01BD}, {0x01C4, 0x01C6}, {0x01C5, 0x01C6},
        {0x01C7, 0x01C9}, {0x01C8, 0x01C9}, {0x01CA, 0x01CC}, {0x01CB, 0x01CC}, {0x01E4, 0x01E5},
        {0x01F1, 0x01F3}, {0x01F2, 0x01F3}};
    for (const auto& p : kLatinB) one(p[0], p[1]);
    range(0x0391, 0x03A1, 0x20);
    range(0x03A3, 0x03A9, 0x20);
    pairs(0x03E2, 0x03EE);
    one(0x0402, 0x0452);
    range(0x0404, 0x0406, 0x50);
    range(0x0408, 0x040B, 0x50);
    one(0x040F, 0x045F);
    // U+0419 is left out between the two Cyrillic ranges because it decomposes to U+0418 and a
    // breve, so a stored name does not hold it as one unit.
    range(0x0410, 0x0418, 0x20);
    range(0x041A, 0x042F, 0x20);
    pairs(0x0460, 0x0474);
    pairs(0x0478, 0x0480);
    pairs(0x0490, 0x04BE);
    one(0x04C3, 0x04C4);
    one(0x04C7, 0x04C8);
    one(0x04CB, 0x04CC);
    range(0x0531, 0x0556, 0x30);
    range(0x10A0, 0x10C5, 0x30);
    for (uint32_t c : {0x200Cu, 0x200Du, 0x200Eu, 0x200Fu, 0x202Au, 0x202Bu, 0x202Cu, 0x202Du,
                       0x202Eu, 0x206Au, 0x206Bu, 0x206Cu, 0x206Du, 0x206Eu, 0x206Fu, 0xFEFFu})
      map[c] = 0;
    range(0x2160, 0x216F, 0x10);
    range(0xFF21, 0xFF3A, 0x20);
  }
};

// Built on the first call and shared from then on; initialization of a local static is
// thread-safe.
const FoldTable& Fold() {
  static const FoldTable table;
  return table;
}

// Binary search, so it depends on kDecompTable being sorted by code. On null, DecomposeOne copies
// the character unchanged.
const DecompEntry* FindDecomp(char16_t c) {
  const DecompEntry* end = kDecompTable + kDecompTableSize;
  const DecompEntry* it = std::lower_bound(
      kDecompTable, end, c, [](const DecompEntry& e, char16_t v) { return e.code < v; });
  return (it != end && it->code == c) ? it : nullptr;
}

// A character missing from the table gets class 0, which Decompose takes as the end of a run of
// marks.
uint8_t CombiningClass(char16_t c) {
  const CombiningEntry* end = kCombiningTable + kCombiningTableSize;
  const CombiningEntry* it = std::lower_bound(
      kCombiningTable, end, c, [](const CombiningEntry& e, char16_t v) { return e.code < v; });
  return (it != end && it->code == c) ? it->cls : 0;
}

constexpr char16_t kHangulS = 0xAC00, kHangulL = 0x1100, kHangulV = 0x1161, kHangulT = 0x11A7;
constexpr int kHangulVCount = 21, kHangulTCount = 28, kHangulCount = 11172;

// Hangul syllables are split by arithmetic: U+D55C has index 10588, giving lead 10588 / 588 = 18,
// vowel 4 / 28 = 0 and tail 4, or U+1112 U+1161 U+11AB. A tail index of 0 means no tail, and two
// units come out.
void DecomposeOne(char16_t c, std::u16string* out) {
  if (c >= kHangulS && c < kHangulS + kHangulCount) {
    const int s = c - kHangulS;
    out->push_back(static_cast<char16_t>(kHangulL + s / (kHangulVCount * kHangulTCount)));
    out->push_back(
        static_cast<char16_t>(kHangulV + (s % (kHangulVCount * kHangulTCount)) / kHangulTCount));
    if (s % kHangulTCount) out->push_back(static_cast<char16_t>(kHangulT + s % kHangulTCount));
    return;
  }
  if (const DecompEntry* e = FindDecomp(c)) {
    // The appended units are not looked up again, so an entry has to hold the full expansion.
    out->append(kDecompData + e->offset, e->length);
    return;
  }
  out->push_back(c);
}

}  // namespace

std::u16string Decompose(const std::u16string& text) {
  std::u16string out;
  out.reserve(text.size() + 8);
  for (char16_t c : text) DecomposeOne(c, &out);
  // Canonical order: a stable sort of each run of combining marks by class.
  size_t i = 0;
  while (i < out.size()) {
    if (CombiningClass(out[i]) == 0) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < out.size() && CombiningClass(out[j]) != 0) ++j;
    // Stability matters: marks of one class keep their given order, as swapping them would change
    // the text. Marks of class 230 and 220, in that order, come out as 220 and 230.
    std::stable_sort(out.begin() + static_cast<std::ptrdiff_t>(i),
                     out.begin() + static_cast<std::ptrdiff_t>(j),
                     [](char16_t a, char16_t b) { return CombiningClass(a) < CombiningClass(b); });
    i = j;
  }
  return out;
}

// Works on local strings and assigns *name last, so a failure leaves the caller's string
// untouched.
bool NameFromUtf8(const std::string& utf8, std::u16string* name) {
  std::u16string units;
  size_t i = 0;
  while (i < utf8.size()) {
    uint32_t cp;
    if (!NextUtf8(utf8, &i, &cp)) return false;
    // Has to come before the ':' swap below, or the '/' made there would be refused.
    if (cp == 0 || cp == '/') return false;
    if (cp == ':') cp = '/';
    AppendUtf16(cp, &units);
  }
  if (units.empty()) return false;
  std::u16string out = Decompose(units);
  // Measured after decomposition, since that can lengthen a name: 200 letters that each split in
  // two make 400 units and are refused.
  if (out.size() > kMaxNameUnits) return false;
  *name = std::move(out);
  return true;
}

std::string NameToUtf8(const char16_t* name, size_t length) {
  std::string out;
  out.reserve(length + 4);
  for (size_t i = 0; i < length;) {
    uint32_t cp = NextUtf16(name, length, &i);
    if (cp == '/') cp = ':';
    AppendUtf8(cp, &out);
  }
  return out;
}

// Each round takes the next non-ignorable unit from both sides; a side left at 0 has run out and
// sorts first. With "ab" and "A", round one matches on 'a' and round two compares 'b' with 0,
// giving 1.
int CompareFolded(const char16_t* a, size_t alen, const char16_t* b, size_t blen) {
  const auto& fold = Fold().map;
  for (;;) {
    uint16_t c1 = 0, c2 = 0;
    while (alen && c1 == 0) {
      c1 = fold[*a++];
      --alen;
    }
    while (blen && c2 == 0) {
      c2 = fold[*b++];
      --blen;
    }
    if (c1 != c2) return c1 < c2 ? -1 : 1;
    if (c1 == 0) return 0;
  }
}

// Compares code units as numbers; when one name is a prefix of the other, the shorter comes first.
int CompareBinary(const char16_t* a, size_t alen, const char16_t* b, size_t blen) {
  const size_t n = std::min(alen, blen);
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  if (alen == blen) return 0;
  return alen < blen ? -1 : 1;
}

}  // namespace omvl::hfs
