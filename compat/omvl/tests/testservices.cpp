// SPDX-License-Identifier: GPL-2.0-or-later
// The host services that the library's tests lend it: the C library's heap,
// a clock in UTC, and a strings service that answers the one question the
// library asks of it (does a name match a mask). The library stands for an
// outside one, so its tests do without any host's own services.

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_services.h"
#include "compat/omvl/testing/maskstrings.h"
#include "compat/omvl/tests/testutil.h"

namespace omvltest {
namespace {

class HeapMemory final : public OMVL::CMemoryManager {
 public:
  void* Malloc(size_t len) override { return std::malloc(len); }
  void Free(void* mem) override { std::free(mem); }
};

// 100-nanosecond ticks between 1601-01-01 and 1970-01-01.
constexpr uint64_t kUnixEpochTicks = 116444736000000000ull;

class UtcClock final : public OMVL::CTime {
 public:
  uint64_t Time() override {
    return static_cast<uint64_t>(std::time(nullptr)) * 10000000ull + kUnixEpochTicks;
  }
  int32_t GetBias() override { return 0; }
};

}  // namespace

OMVL::CMemoryManager* Mm() {
  static HeapMemory memory;
  return &memory;
}

OMVL::CStrings* Strings() {
  static MaskStrings strings;
  return &strings;
}

OMVL::CTime* Time() {
  static UtcClock clock;
  return &clock;
}

}  // namespace omvltest
