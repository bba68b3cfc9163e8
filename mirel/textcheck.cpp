// SPDX-License-Identifier: GPL-2.0-or-later
#include "mirel/textcheck.h"

#include <cstdint>
#include <cstring>

namespace mirel {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads one conversion that starts behind a "%" and appends its token.
// Returns the position behind it.
const char* ReadConversion(const char* p, std::string& sig) {
  // Positional arguments change which argument is read, so the position
  // belongs to the signature.
  const char* q = p;
  while (IsDigit(*q)) ++q;
  if (q != p && *q == '$') {
    sig.append(p, q + 1);
    p = q + 1;
  }
  while (*p && strchr("-+ #0'I", *p)) ++p;
  if (*p == '*') {
    sig += "*,";
    ++p;
    while (IsDigit(*p) || *p == '$') ++p;
  } else {
    while (IsDigit(*p)) ++p;
  }
  if (*p == '.') {
    ++p;
    if (*p == '*') {
      sig += "*,";
      ++p;
      while (IsDigit(*p) || *p == '$') ++p;
    } else {
      while (IsDigit(*p)) ++p;
    }
  }
  std::string length;
  while (*p && strchr("hlLqjzZt", *p)) length += *p++;

  char kind;
  switch (*p) {
    case 'd':
    case 'i':
    case 'o':
    case 'u':
    case 'x':
    case 'X':
    case 'c':
      kind = 'i';
      break;
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
      kind = 'f';
      break;
    case 's':
    case 'p':
    case 'n':
    case 'C':
    case 'S':
    case 'm':
      kind = *p;
      break;
    default:
      // Not a conversion printf knows: keep what follows the "%" so that a
      // file cannot turn it into one.
      sig += "?";
      if (*p) sig += *p++;
      sig += ",";
      return p;
  }
  sig += length;
  sig += kind;
  sig += ",";
  return p + 1;
}

}  // namespace

std::string FormatSignature(const char* text) {
  std::string sig;
  if (!text) return sig;
  for (const char* p = text; *p;) {
    if (*p != '%') {
      ++p;
      continue;
    }
    if (p[1] == '%') {
      p += 2;
      continue;
    }
    p = ReadConversion(p + 1, sig);
  }
  return sig;
}

bool IsValidUtf8(const char* text) {
  if (!text) return false;
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  while (*s) {
    const unsigned char c = *s;
    int more;
    uint32_t cp;
    if (c < 0x80) {
      ++s;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      more = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      more = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    ++s;
    for (int i = 0; i < more; ++i, ++s) {
      if ((*s & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (*s & 0x3F);
    }
    if ((more == 2 && cp < 0x800) || (more == 3 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;
  }
  return true;
}

bool AcceptableReplacement(const char* candidate, const char* original) {
  try {
    return IsValidUtf8(candidate) && FormatSignature(candidate) == FormatSignature(original);
  } catch (...) {
    return false;
  }
}

}  // namespace mirel
