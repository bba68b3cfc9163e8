// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/platform/omvl/hostservices.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// Built at load and never destroyed: their destructors are trivial, so no
// exit-time teardown can pull a service from under a late caller.
OMVL_MemoryManager g_memoryManager;
OMVL_Strings g_strings;
OMVL_Time g_time;

// -1 until the time zone has been read.
int32_t g_bias = -1;

constexpr uint64_t kTicksPerSecond = 10000000ULL;
constexpr uint64_t kUnixEpochTicks = 116444736000000000ULL;  // 1970-01-01 since 1601-01-01

}  // namespace

OMVL::CMemoryManager* OMVL_GetMemoryManager() { return &g_memoryManager; }
OMVL::CStrings* OMVL_GetStringsService() { return &g_strings; }
OMVL::CTime* OMVL_GetTimeService() { return &g_time; }

void* OMVL_MemoryManager::Memset(void* dst, int byte, size_t len) {
  return std::memset(dst, byte & 0xFF, len);
}

void* OMVL_MemoryManager::Memcpy(void* dst, const void* src, size_t len) {
  return std::memcpy(dst, src, len);
}

int32_t OMVL_MemoryManager::Memcmp(const void* a, const void* b, size_t len) {
  return std::memcmp(a, b, len);
}

void* OMVL_MemoryManager::Memmove(void* dst, const void* src, size_t len) {
  return std::memmove(dst, src, len);
}

void* OMVL_MemoryManager::Malloc(size_t len) { return std::malloc(len); }
void OMVL_MemoryManager::Free(void* mem) { std::free(mem); }
void* OMVL_MemoryManager::Realloc(void* mem, size_t len) { return std::realloc(mem, len); }

uint64_t OMVL_Time::FromUnixSeconds(int64_t seconds) {
  return static_cast<uint64_t>(seconds) * kTicksPerSecond + kUnixEpochTicks;
}

uint64_t OMVL_Time::Time() { return FromUnixSeconds(static_cast<int64_t>(::time(nullptr))); }

int32_t OMVL_Time::GetBias() {
  if (g_bias == -1) {
    g_bias = 0;
    tzset();
    // The kernel's time-zone record of gettimeofday is not the local zone
    // on Linux; the local offset of the moment is.
    time_t now = ::time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local)) g_bias = static_cast<int32_t>(-local.tm_gmtoff / 60);
  }
  return g_bias;
}
