// SPDX-License-Identifier: GPL-2.0-or-later
// The strings service the library's tests and fuzz targets lend it: it
// answers the one question the library asks of it (does a name match a
// mask) and refuses the rest.
#pragma once
#include <fnmatch.h>
#include <strings.h>

#include <cstdint>
#include <string>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_services.h"
#include "compat/omvl/src/core/textconv.h"

namespace omvltest {

// Masks match with the shell's wildcards ("*.*" meaning everything), case
// ignored; an exact mask is the name itself in any case. Everything else is
// refused: the library does not ask for it.
class MaskStrings final : public OMVL::CStrings {
 public:
  uint32_t MatchMask(uint32_t type, const void* name, const void* mask, bool exact) override {
    std::string n, m;
    if (!omvl::NameToUtf8(type, name, &n) || !omvl::NameToUtf8(type, mask, &m)) return kNoMatch;
    if (exact) return ::strcasecmp(n.c_str(), m.c_str()) == 0 ? 0 : kNoMatch;
    if (m == "*.*") m = "*";
    return fnmatch(m.c_str(), n.c_str(), FNM_CASEFOLD) == 0 ? 0 : kNoMatch;
  }
  uint32_t MatchnMask(uint32_t type, const void* name, const void* mask, uint32_t,
                      bool exact) override {
    return MatchMask(type, name, mask, exact);
  }
  uint32_t Convert(uint32_t, const void*, int32_t, void*, uint32_t, uint32_t*) override {
    return kRefused;
  }
  uint32_t strlen(uint32_t, const void*) override { return 0; }
  void* strcpy(uint32_t, void*, const void*) override { return nullptr; }
  void* strncpy(uint32_t, void*, const void*, uint32_t) override { return nullptr; }
  uint16_t toupper(uint16_t c) override { return c; }
  int32_t strcmp(uint32_t, const void*, const void*) override { return -1; }
  int32_t strcasecmp(uint32_t, const void*, const void*) override { return -1; }
  int32_t strncasecmp(uint32_t, const void*, const void*, uint32_t) override { return -1; }
  int32_t strncmp(uint32_t, const void*, const void*, uint32_t) override { return -1; }
  void* strcat(uint32_t, void*, const void*) override { return nullptr; }
  void* strstr(uint32_t, const void*, const void*) override { return nullptr; }
  void* strchr(uint32_t, const void*, uint32_t) override { return nullptr; }
  void* strrchr(uint32_t, const void*, uint32_t) override { return nullptr; }

 private:
  static constexpr uint32_t kNoMatch = OMVL::OMVL_E_NO_MORE_ENTRIES;
  static constexpr uint32_t kRefused = 0xFFFFFFFF;
};

}  // namespace omvltest
