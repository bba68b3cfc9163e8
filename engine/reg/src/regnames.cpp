// SPDX-License-Identifier: GPL-2.0-or-later
// The name order, the "lh" hash, the "lf" hint and the registry's upcase
// mapping. Windows finds keys by these rules, so a key the engine files in
// the wrong place is one Windows cannot find: the mapping is the hive's
// own, not the C library's or the current locale's.
#include "engine/reg/src/regnames.h"

#include <iterator>

namespace REGNT {

namespace {

// A range of code units that change by the same amount; with `alternate`
// only every second unit from the first one changes.
struct UpcaseRange {
  char16_t first;
  char16_t last;
  int16_t change;
  bool alternate;
};

constexpr UpcaseRange kUpcase[] = {
    {0x0061, 0x007A, -32, false},  {0x00E0, 0x00F6, -32, false},  {0x00F8, 0x00FE, -32, false},
    {0x00FF, 0x00FF, 121, false},  {0x0101, 0x012F, -1, true},    {0x0133, 0x0137, -1, true},
    {0x013A, 0x0148, -1, true},    {0x014B, 0x0177, -1, true},    {0x017A, 0x017E, -1, true},
    {0x0183, 0x0185, -1, true},    {0x0188, 0x0188, -1, false},   {0x018C, 0x018C, -1, false},
    {0x0192, 0x0192, -1, false},   {0x0199, 0x0199, -1, false},   {0x01A1, 0x01A5, -1, true},
    {0x01A8, 0x01A8, -1, false},   {0x01AD, 0x01AD, -1, false},   {0x01B0, 0x01B0, -1, false},
    {0x01B4, 0x01B6, -1, true},    {0x01B9, 0x01B9, -1, false},   {0x01BD, 0x01BD, -1, false},
    {0x01C6, 0x01C6, -2, false},   {0x01C9, 0x01C9, -2, false},   {0x01CC, 0x01CC, -2, false},
    {0x01CE, 0x01DC, -1, true},    {0x01DD, 0x01DD, -79, false},  {0x01DF, 0x01EF, -1, true},
    {0x01F3, 0x01F3, -2, false},   {0x01F5, 0x01F5, -1, false},   {0x01FB, 0x0217, -1, true},
    {0x0253, 0x0253, -210, false}, {0x0254, 0x0254, -206, false}, {0x0256, 0x0257, -205, false},
    {0x0259, 0x0259, -202, false}, {0x025B, 0x025B, -203, false}, {0x0260, 0x0260, -205, false},
    {0x0263, 0x0263, -207, false}, {0x0268, 0x0268, -209, false}, {0x0269, 0x0269, -211, false},
    {0x026F, 0x026F, -211, false}, {0x0272, 0x0272, -213, false}, {0x0275, 0x0275, -214, false},
    {0x0283, 0x0283, -218, false}, {0x0288, 0x0288, -218, false}, {0x028A, 0x028B, -217, false},
    {0x0292, 0x0292, -219, false}, {0x03AC, 0x03AC, -38, false},  {0x03AD, 0x03AF, -37, false},
    {0x03B1, 0x03C1, -32, false},  {0x03C2, 0x03C2, -31, false},  {0x03C3, 0x03CB, -32, false},
    {0x03CC, 0x03CC, -64, false},  {0x03CD, 0x03CE, -63, false},  {0x03E3, 0x03EF, -1, true},
    {0x0430, 0x044F, -32, false},  {0x0451, 0x045C, -80, false},  {0x045E, 0x045F, -80, false},
    {0x0461, 0x0481, -1, true},    {0x0491, 0x04BF, -1, true},    {0x04C2, 0x04C4, -1, true},
    {0x04C8, 0x04C8, -1, false},   {0x04CC, 0x04CC, -1, false},   {0x04D1, 0x04EB, -1, true},
    {0x04EF, 0x04F5, -1, true},    {0x04F9, 0x04F9, -1, false},   {0x0561, 0x0586, -48, false},
    {0x1E01, 0x1E95, -1, true},    {0x1EA1, 0x1EF9, -1, true},    {0x1F00, 0x1F07, 8, false},
    {0x1F10, 0x1F15, 8, false},    {0x1F20, 0x1F27, 8, false},    {0x1F30, 0x1F37, 8, false},
    {0x1F40, 0x1F45, 8, false},    {0x1F51, 0x1F57, 8, true},     {0x1F60, 0x1F67, 8, false},
    {0x1F70, 0x1F71, 74, false},   {0x1F72, 0x1F75, 86, false},   {0x1F76, 0x1F77, 100, false},
    {0x1F78, 0x1F79, 128, false},  {0x1F7A, 0x1F7B, 112, false},  {0x1F7C, 0x1F7D, 126, false},
    {0x1FB0, 0x1FB1, 8, false},    {0x1FD0, 0x1FD1, 8, false},    {0x1FE0, 0x1FE1, 8, false},
    {0x1FE5, 0x1FE5, 7, false},    {0x2170, 0x217F, -16, false},  {0x24D0, 0x24E9, -26, false},
    {0xFF41, 0xFF5A, -32, false},
};

}  // namespace

char16_t UpcaseUnicodeChar(char16_t c) {
  if (c < 0x61) return c;
  // The ranges are sorted: find the last one that starts at or below c.
  const UpcaseRange* lo = std::begin(kUpcase);
  const UpcaseRange* hi = std::end(kUpcase);
  while (hi - lo > 1) {
    const UpcaseRange* mid = lo + (hi - lo) / 2;
    if (mid->first <= c)
      lo = mid;
    else
      hi = mid;
  }
  if (c < lo->first || c > lo->last) return c;
  if (lo->alternate && ((c - lo->first) & 1) != 0) return c;
  return static_cast<char16_t>(c + lo->change);
}

bool NameRef::FitsSingleBytes() const {
  if (!wide) return true;
  for (uint32_t i = 0; i < length; ++i)
    if (At(i) >= 0x100) return false;
  return true;
}

int CompareNames(const NameRef& a, const NameRef& b) {
  const uint32_t n = a.length < b.length ? a.length : b.length;
  for (uint32_t i = 0; i < n; ++i) {
    const int ca = UpcaseUnicodeChar(a.At(i));
    const int cb = UpcaseUnicodeChar(b.At(i));
    if (ca != cb) return ca - cb;
  }
  if (a.length == b.length) return 0;
  return a.length < b.length ? -1 : 1;
}

uint32_t ComputeHashKey(const NameRef& name) {
  uint32_t h = 0;
  for (uint32_t i = 0; i < name.length; ++i) h = h * 37 + UpcaseUnicodeChar(name.At(i));
  return h;
}

void MakeNameHint(const NameRef& name, uint8_t hint[4]) {
  for (int i = 0; i < 4; ++i) hint[i] = 0;
  for (uint32_t i = 0; i < name.length && i < 4; ++i) {
    const char16_t c = name.At(i);
    if (c >= 0x100) break;
    hint[i] = static_cast<uint8_t>(c);
  }
}

NameRef HintName(const uint8_t* hint) {
  NameRef n;
  n.bytes = hint;
  n.wide = false;
  while (n.length < 4 && hint[n.length] != 0) ++n.length;
  return n;
}

}  // namespace REGNT
