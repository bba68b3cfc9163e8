// SPDX-License-Identifier: GPL-2.0-or-later
// The host services the file-system fuzz targets lend the library: the C
// library's heap, a clock that always tells the same time (a run depends
// on its input only), and a strings service that matches masks.
#pragma once
#include <fnmatch.h>
#include <strings.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "compat/omvl/omvl_errors.h"
#include "compat/omvl/omvl_services.h"

namespace omvlfuzz {

class HeapMemory final : public OMVL::CMemoryManager {
 public:
  void* Malloc(size_t len) override { return std::malloc(len ? len : 1); }
  void Free(void* mem) override { std::free(mem); }
};

class FixedClock final : public OMVL::CTime {
 public:
  uint64_t Time() override { return 133000000000000000ull; }  // late 2022
  int32_t GetBias() override { return 0; }
};

// Masks of 8-bit names match with the shell's wildcards ("*.*" meaning
// everything); UTF-16 names and every other question are refused.
class MaskStrings final : public OMVL::CStrings {
 public:
  uint32_t MatchMask(uint32_t type, const void* name, const void* mask, bool exact) override {
    if (type != OMVL::STR_TYPE_8BIT || !name || !mask) return kNoMatch;
    std::string m = static_cast<const char*>(mask);
    const char* n = static_cast<const char*>(name);
    if (exact) return ::strcasecmp(n, m.c_str()) == 0 ? 0 : kNoMatch;
    if (m == "*.*") m = "*";
    return fnmatch(m.c_str(), n, FNM_CASEFOLD) == 0 ? 0 : kNoMatch;
  }
  uint32_t MatchnMask(uint32_t type, const void* name, const void* mask, uint32_t,
                      bool exact) override {
    return MatchMask(type, name, mask, exact);
  }
  uint32_t Convert(uint32_t, const void*, int32_t, void*, uint32_t, uint32_t*) override { return kRefused; }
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

inline OMVL::CMemoryManager* Memory() {
  static HeapMemory memory;
  return &memory;
}
inline OMVL::CStrings* Strings() {
  static MaskStrings strings;
  return &strings;
}
inline OMVL::CTime* Clock() {
  static FixedClock clock;
  return &clock;
}

}  // namespace omvlfuzz
