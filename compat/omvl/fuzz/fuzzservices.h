// SPDX-License-Identifier: GPL-2.0-or-later
// The host services the file-system fuzz targets lend the library: the C
// library's heap, a clock that always tells the same time (a run depends
// on its input only), and a strings service that matches masks.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_services.h"
#include "compat/omvl/testing/maskstrings.h"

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

using MaskStrings = omvltest::MaskStrings;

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
