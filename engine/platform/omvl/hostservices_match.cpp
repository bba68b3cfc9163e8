// SPDX-License-Identifier: GPL-2.0-or-later
// Wildcard matching of names against masks for the strings service.
#include <cctype>
#include <cwctype>

#include "compat/omvl/services/omvl_errors.h"
#include "engine/platform/omvl/hostservices.h"

namespace {

int Upper(char c) { return std::toupper(static_cast<unsigned char>(c)); }
wint_t Upper(char16_t c) { return std::towupper(c); }

template <typename Ch>
bool IsSep(Ch c) {
  return c == Ch('/') || c == Ch('\\');
}

// 0 for a match, 1 for none. Wildcards never cross a separator.
template <typename Ch>
int Match(const Ch* pattern, const Ch* string) {
  for (;;) {
    Ch p = *pattern++;
    if (p == 0) return *string == 0 ? 0 : 1;

    if (p == Ch('?')) {
      if (*string == 0 || IsSep(*string)) return 1;
      ++string;
      continue;
    }

    if (p == Ch('*')) {
      while (*pattern == Ch('*')) ++pattern;
      if (*pattern == 0) {
        for (; *string; ++string)
          if (IsSep(*string)) return 1;
        return 0;
      }
      if (IsSep(*pattern)) {
        while (*string && !IsSep(*string)) ++string;
        if (*string == 0) return 1;
        continue;
      }
      for (;; ++string) {
        if (*string == 0) return 1;
        if (Match(pattern, string) == 0) return 0;
        if (IsSep(*string)) return 1;
      }
    }

    Ch c = *string;
    if (IsSep(p)) {
      if (!IsSep(c)) return 1;
    } else if (c == 0 || Upper(p) != Upper(c)) {
      return 1;
    }
    ++string;
  }
}

}  // namespace

int OmvlMatch8(const char* pattern, const char* string) { return Match(pattern, string); }

int OmvlMatch16(const char16_t* pattern, const char16_t* string) { return Match(pattern, string); }

uint32_t OMVL_Strings::MatchnMask(uint32_t type, const void* name, const void* mask, uint32_t len,
                                  bool exact) {
  if (exact) {
    bool same = strncasecmp(type, name, mask, len) == 0 && len == strlen(type, mask);
    if (!same) return OMVL::OMVL_E_NO_MORE_ENTRIES;
    return 0;
  }
  static const char kAll8[] = "*.*";
  static const char16_t kAll16[] = u"*.*";
  const void* all = type == OMVL::STR_TYPE_8BIT ? static_cast<const void*>(kAll8) : kAll16;
  if (strncmp(type, mask, all, 3) == 0)
    mask = type == OMVL::STR_TYPE_8BIT ? static_cast<const void*>("*") : u"*";

  int rc = type == OMVL::STR_TYPE_8BIT
               ? Match(static_cast<const char*>(mask), static_cast<const char*>(name))
               : Match(static_cast<const char16_t*>(mask), static_cast<const char16_t*>(name));
  if (rc != 0) return OMVL::OMVL_E_NO_MORE_ENTRIES;
  return 0;
}

uint32_t OMVL_Strings::MatchMask(uint32_t type, const void* name, const void* mask, bool exact) {
  return MatchnMask(type, name, mask, strlen(type, name), exact);
}
