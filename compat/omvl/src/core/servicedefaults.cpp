// SPDX-License-Identifier: GPL-2.0-or-later
// The members of the host-service interfaces that have a body of their own.
// They are compiled into the library that declares the interfaces, so that
// the interfaces' type information lives here too and a host that derives
// its own managers from them links against the library alone. The memory
// defaults are plain byte loops on purpose: managers that derive from the
// interface without replacing them get exactly these.
#include <cstdint>

#include "compat/omvl/omvl_errors.h"
#include "compat/omvl/omvl_services.h"

namespace OMVL {

void* CMemoryManager::Memset(void* dst, int byte, size_t len) {
  auto* d = static_cast<uint8_t*>(dst);
  for (size_t i = 0; i < len; ++i) d[i] = static_cast<uint8_t>(byte);
  return dst;
}

void* CMemoryManager::Memcpy(void* dst, const void* src, size_t len) {
  auto* d = static_cast<uint8_t*>(dst);
  const auto* s = static_cast<const uint8_t*>(src);
  for (size_t i = 0; i < len; ++i) d[i] = s[i];
  return dst;
}

int32_t CMemoryManager::Memcmp(const void* a, const void* b, size_t len) {
  const auto* x = static_cast<const uint8_t*>(a);
  const auto* y = static_cast<const uint8_t*>(b);
  for (size_t i = 0; i < len; ++i)
    if (x[i] != y[i]) return static_cast<int32_t>(x[i]) - static_cast<int32_t>(y[i]);
  return 0;
}

void* CMemoryManager::Memmove(void* dst, const void* src, size_t len) {
  auto* d = static_cast<uint8_t*>(dst);
  const auto* s = static_cast<const uint8_t*>(src);
  if (s < d && s + len > d) {
    for (size_t i = len; i-- > 0;) d[i] = s[i];
  } else {
    for (size_t i = 0; i < len; ++i) d[i] = s[i];
  }
  return dst;
}

uint64_t CMemoryManager::GetTotalRam() { return 0; }
uint32_t CMemoryManager::GetPageSize() { return 0; }

namespace {

// The 8-bit copy of the OEM conversions, bounded by the destination so that
// a long name from a volume cannot run past the caller's buffer.
void CopyBounded(char* dst, const char* src, uint32_t dstLen) {
  if (!dst || !src || dstLen == 0) return;
  uint32_t i = 0;
  for (; i + 1 < dstLen && src[i]; ++i) dst[i] = src[i];
  dst[i] = 0;
}

}  // namespace

uint32_t CStrings::ConvertOEM(uint32_t type, const char* src, int32_t srcLen, void* dst,
                              uint32_t dstLen, uint32_t* count) {
  if (type == STR_TYPE_UTF16) return Convert(STR_TYPE_8BIT, src, srcLen, dst, dstLen, count);
  if (type == STR_TYPE_8BIT) {
    CopyBounded(static_cast<char*>(dst), src, dstLen);
    return 0;
  }
  return OMVL_E_UNDEFINED;
}

uint32_t CStrings::ConvertToOEM(uint32_t type, const void* src, int32_t srcLen, char* dst,
                                uint32_t dstLen, uint32_t* count, bool /*upper*/) {
  if (type == STR_TYPE_UTF16) return Convert(STR_TYPE_UTF16, src, srcLen, dst, dstLen, count);
  if (type == STR_TYPE_8BIT) {
    CopyBounded(dst, static_cast<const char*>(src), dstLen);
    return 0;
  }
  return OMVL_E_UNDEFINED;
}

}  // namespace OMVL
