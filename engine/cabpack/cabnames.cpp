// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/cabpack/cabnames.h"

#include <cctype>
#include <cstring>

namespace cabnames {
namespace {

bool IsSlash(char c) { return c == '/' || c == '\\'; }

bool HasDriveLetter(const char* name) {
  return std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':';
}

}  // namespace
}  // namespace cabnames

bool CabNameIsSafe(const char* name) {
  if (!name || !*name || cabnames::IsSlash(name[0]) || cabnames::HasDriveLetter(name)) return false;
  // Any colon is refused: the Windows volume reads "a:b" as a stream or a
  // drive, and no file of a driver cabinet is named so.
  if (std::strchr(name, ':')) return false;
  const char* part = name;
  while (true) {
    const char* end = part;
    while (*end && !cabnames::IsSlash(*end)) ++end;
    const size_t length = static_cast<size_t>(end - part);
    if (length == 0 && *end) return false;  // "a//b"
    if ((length == 1 && part[0] == '.') || (length == 2 && part[0] == '.' && part[1] == '.'))
      return false;
    if (!*end) return length > 0;
    part = end + 1;
  }
}

bool CabNamesMatch(const char* wanted, const char* inCabinet) {
  if (!wanted || !inCabinet) return false;
  for (; *wanted && *inCabinet; ++wanted, ++inCabinet) {
    const char a = *wanted, b = *inCabinet;
    if (cabnames::IsSlash(a) && cabnames::IsSlash(b)) continue;
    if (std::tolower(static_cast<unsigned char>(a)) != std::tolower(static_cast<unsigned char>(b)))
      return false;
  }
  return *wanted == *inCabinet;
}

std::string CabNameWithSlashes(const char* name) {
  std::string out = name ? name : "";
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}
