// SPDX-License-Identifier: GPL-2.0-or-later
#include "unitext/unitext.h"
#include "unitext/utf8_codec.h"

namespace unitext {
namespace {

bool is_continuation(unsigned char b) { return b >= 0x80 && b <= 0xBF; }

// Length of the sequence a lead byte starts and the range its second byte
// must fall in; the narrower ranges shut out overlong forms, surrogates and
// code points above U+10FFFF.
struct LeadRule {
  int length;
  unsigned char second_lo;
  unsigned char second_hi;
};

bool lead_rule(unsigned char lead, LeadRule* rule) {
  if (lead < 0x80) {
    *rule = {1, 0, 0};
  } else if (lead < 0xC2) {
    return false;
  } else if (lead < 0xE0) {
    *rule = {2, 0x80, 0xBF};
  } else if (lead < 0xF0) {
    *rule = {3, static_cast<unsigned char>(lead == 0xE0 ? 0xA0 : 0x80),
             static_cast<unsigned char>(lead == 0xED ? 0x9F : 0xBF)};
  } else if (lead <= 0xF4) {
    *rule = {4, static_cast<unsigned char>(lead == 0xF0 ? 0x90 : 0x80),
             static_cast<unsigned char>(lead == 0xF4 ? 0x8F : 0xBF)};
  } else {
    return false;
  }
  return true;
}

}  // namespace

int decode_utf8(const char* text, uint32_t avail, char32_t* cp) {
  if (!text) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  if (p[0] == 0) return 0;
  LeadRule rule;
  if (!lead_rule(p[0], &rule) || avail < static_cast<uint32_t>(rule.length)) return UNITEXT_INVALID;
  if (rule.length == 1) {
    *cp = p[0];
    return 1;
  }
  if (p[1] < rule.second_lo || p[1] > rule.second_hi) return UNITEXT_INVALID;
  char32_t value = p[0] & (0x7F >> rule.length);
  value = (value << 6) | (p[1] & 0x3F);
  for (int i = 2; i < rule.length; ++i) {
    if (!is_continuation(p[i])) return UNITEXT_INVALID;
    value = (value << 6) | (p[i] & 0x3F);
  }
  // Of the noncharacters only these two are refused: they would read as a
  // byte-swapped byte order mark.
  if (value == 0xFFFE || value == 0xFFFF) return UNITEXT_INVALID;
  *cp = value;
  return rule.length;
}

int encode_utf8(char32_t cp, char out[kMaxUtf8]) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

}  // namespace unitext

extern "C" int utf8len(const char* s, uint32_t avail) {
  char32_t cp;
  return unitext::decode_utf8(s, avail, &cp);
}
