// SPDX-License-Identifier: GPL-2.0-or-later
// The host services that the file-system driver library asks of whoever
// loads it: memory, strings, time and a log. The host implements them and
// may derive its own managers from CMemoryManager, keeping the byte-loop
// defaults below. The defaults are defined here, not in the library, so
// that the engine's components and their tests derive from these
// interfaces without linking the library.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include "compat/omvl/services/omvl_errors.h"
#include "prim/guid.h"

namespace OMVL {

// Name and string types of every string operation.
inline constexpr uint32_t STR_TYPE_8BIT =
                              1,  // UTF-8 at the bridge, the DOS code page in conversions
    STR_TYPE_UTF16 = 2;           // char16_t code units

// Bytes per character of a string type: 1, 2, or 0 for unknown types.
inline uint32_t GetCharSize(uint32_t type) {
  return type == STR_TYPE_8BIT ? 1 : type == STR_TYPE_UTF16 ? 2 : 0;
}

class CMemoryManager {
 public:
  virtual void* Memset(void* dst, int byte, size_t len);
  virtual void* Memcpy(void* dst, const void* src, size_t len);
  virtual int32_t Memcmp(const void* a, const void* b, size_t len);
  virtual void* Memmove(void* dst, const void* src, size_t len);
  virtual uint64_t GetTotalRam();
  virtual uint32_t GetPageSize();
  virtual void* Malloc(size_t len) = 0;
  virtual void Free(void* mem) = 0;

 protected:
  ~CMemoryManager() = default;
};

class CStrings {
 public:
  // Between the DOS code page (type 1) and UTF-16 (other types); see
  // OMVL_Strings. dstLen counts characters of the target; count may be null.
  virtual uint32_t Convert(uint32_t type, const void* src, int32_t srcLen, void* dst,
                           uint32_t dstLen, uint32_t* count) = 0;
  virtual uint32_t strlen(uint32_t type, const void* s) = 0;
  // 0 for a match, OMVL_E_NO_MORE_ENTRIES for none.
  virtual uint32_t MatchnMask(uint32_t type, const void* name, const void* mask, uint32_t len,
                              bool exact) = 0;
  virtual void* strcpy(uint32_t type, void* dst, const void* src) = 0;
  virtual void* strncpy(uint32_t type, void* dst, const void* src, uint32_t n) = 0;
  virtual uint16_t toupper(uint16_t c) = 0;
  virtual int32_t strcmp(uint32_t type, const void* a, const void* b) = 0;
  virtual int32_t strcasecmp(uint32_t type, const void* a, const void* b) = 0;
  virtual int32_t strncasecmp(uint32_t type, const void* a, const void* b, uint32_t n) = 0;
  virtual int32_t strncmp(uint32_t type, const void* a, const void* b, uint32_t n) = 0;
  virtual void* strcat(uint32_t type, void* dst, const void* src) = 0;
  virtual void* strstr(uint32_t type, const void* text, const void* pattern) = 0;
  virtual void* strchr(uint32_t type, const void* s, uint32_t c) = 0;
  virtual void* strrchr(uint32_t type, const void* s, uint32_t c) = 0;
  // 8-bit source into the target type (type 2: UTF-16, type 1: a copy).
  virtual uint32_t ConvertOEM(uint32_t type, const char* src, int32_t srcLen, void* dst,
                              uint32_t dstLen, uint32_t* count);
  // Source of the given type into 8-bit text, optionally upper-cased.
  virtual uint32_t ConvertToOEM(uint32_t type, const void* src, int32_t srcLen, char* dst,
                                uint32_t dstLen, uint32_t* count, bool upper);
  virtual uint32_t MatchMask(uint32_t type, const void* name, const void* mask, bool exact) = 0;

 protected:
  ~CStrings() = default;
};

// Times are 100-nanosecond intervals since 1 January 1601 UTC; the bias is
// in minutes west of UTC.
class CTime {
 public:
  virtual uint64_t Time() = 0;
  virtual int32_t GetBias() = 0;

 protected:
  ~CTime() = default;
};

class CLog {
 public:
  virtual void AddError(_GUID source, uint32_t code, const char* file, int32_t line,
                        const char* text, const void* data, uint32_t dataLen) = 0;
  virtual void AddMessage(const char* format, ...) = 0;
  virtual void AddVMessage(const char* format, va_list args) = 0;

 protected:
  ~CLog() = default;
};

// The defaults are plain byte loops on purpose: managers that derive from
// the interface without replacing them get exactly these.
inline void* CMemoryManager::Memset(void* dst, int byte, size_t len) {
  auto* d = static_cast<uint8_t*>(dst);
  for (size_t i = 0; i < len; ++i) d[i] = static_cast<uint8_t>(byte);
  return dst;
}

inline void* CMemoryManager::Memcpy(void* dst, const void* src, size_t len) {
  auto* d = static_cast<uint8_t*>(dst);
  const auto* s = static_cast<const uint8_t*>(src);
  for (size_t i = 0; i < len; ++i) d[i] = s[i];
  return dst;
}

inline int32_t CMemoryManager::Memcmp(const void* a, const void* b, size_t len) {
  const auto* x = static_cast<const uint8_t*>(a);
  const auto* y = static_cast<const uint8_t*>(b);
  for (size_t i = 0; i < len; ++i)
    if (x[i] != y[i]) return static_cast<int32_t>(x[i]) - static_cast<int32_t>(y[i]);
  return 0;
}

inline void* CMemoryManager::Memmove(void* dst, const void* src, size_t len) {
  auto* d = static_cast<uint8_t*>(dst);
  const auto* s = static_cast<const uint8_t*>(src);
  if (s < d && s + len > d) {
    for (size_t i = len; i-- > 0;) d[i] = s[i];
  } else {
    for (size_t i = 0; i < len; ++i) d[i] = s[i];
  }
  return dst;
}

inline uint64_t CMemoryManager::GetTotalRam() { return 0; }
inline uint32_t CMemoryManager::GetPageSize() { return 0; }

namespace detail {

// The 8-bit copy of the OEM conversions, bounded by the destination so that
// a long name from a volume cannot run past the caller's buffer.
inline void CopyBounded(char* dst, const char* src, uint32_t dstLen) {
  if (!dst || !src || dstLen == 0) return;
  uint32_t i = 0;
  for (; i + 1 < dstLen && src[i]; ++i) dst[i] = src[i];
  dst[i] = 0;
}

}  // namespace detail

inline uint32_t CStrings::ConvertOEM(uint32_t type, const char* src, int32_t srcLen, void* dst,
                                     uint32_t dstLen, uint32_t* count) {
  if (type == STR_TYPE_UTF16) return Convert(STR_TYPE_8BIT, src, srcLen, dst, dstLen, count);
  if (type == STR_TYPE_8BIT) {
    detail::CopyBounded(static_cast<char*>(dst), src, dstLen);
    return 0;
  }
  return OMVL_E_UNDEFINED;
}

inline uint32_t CStrings::ConvertToOEM(uint32_t type, const void* src, int32_t srcLen, char* dst,
                                       uint32_t dstLen, uint32_t* count, bool /*upper*/) {
  if (type == STR_TYPE_UTF16) return Convert(STR_TYPE_UTF16, src, srcLen, dst, dstLen, count);
  if (type == STR_TYPE_8BIT) {
    detail::CopyBounded(dst, static_cast<const char*>(src), dstLen);
    return 0;
  }
  return OMVL_E_UNDEFINED;
}

// Identifies the library family as the source of an error in CLog::AddError.
inline const _GUID OMVL_ERROR_SOURCE_ID = {{{0x6d, 0x76, 0x6c, 0x4f}},
                                           {{0x7e, 0x1a}},
                                           {{0x45, 0x4b}},
                                           {0x9c, 0x2f, 0x51, 0x8a, 0x0b, 0xd3, 0x64, 0x11}};

}  // namespace OMVL
