// SPDX-License-Identifier: GPL-2.0-or-later
// Conversions of the strings service between the DOS code page and UTF-16,
// both by way of UTF-8 through libunitext. A conversion never fails: when a
// step does, the text is copied unconverted instead.
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "compat/omvl/services/omvl_errors.h"
#include "engine/platform/omvl/hostservices.h"
#include "unitext/unitext.h"

namespace {

constexpr uint32_t kMaxSource = 1024;  // characters converted at most

// Copies at most n characters, stopping at the terminator (the caller's
// length may exceed the text), into a new zero-ended buffer.
template <typename Ch>
Ch* CopySource(const Ch* src, uint32_t n) {
  auto* buf = static_cast<Ch*>(std::malloc((n + 1) * sizeof(Ch)));
  if (!buf) return nullptr;
  uint32_t i = 0;
  for (; i < n && src[i]; ++i) buf[i] = src[i];
  buf[i] = 0;
  return buf;
}

// DOS code page text to UTF-8; null when a step fails.
char* DosToUtf8(const char* dos) {
  int m = dosstoutf8s(nullptr, dos, 0);
  if (m < 0) return nullptr;
  auto* u8 = static_cast<char*>(std::malloc(static_cast<size_t>(m) + 1));
  if (!u8) return nullptr;
  if (dosstoutf8s(u8, dos, static_cast<uint32_t>(m) + 1) < 0) {
    std::free(u8);
    return nullptr;
  }
  u8[m] = 0;
  return u8;
}

char* Utf16ToUtf8(const char16_t* s) {
  int m = utf16stoutf8s(nullptr, s, 0);
  if (m < 0) return nullptr;
  auto* u8 = static_cast<char*>(std::malloc(static_cast<size_t>(m) + 1));
  if (!u8) return nullptr;
  if (utf16stoutf8s(u8, s, static_cast<uint32_t>(m) + 1) < 0) {
    std::free(u8);
    return nullptr;
  }
  u8[m] = 0;
  return u8;
}

uint32_t DosToUtf16(const char* src, uint32_t n, char16_t* dst, uint32_t dstLen) {
  char* dos = CopySource(src, n);
  if (!dos) return 0;
  char* u8 = DosToUtf8(dos);
  std::free(dos);
  if (!u8) return 0;
  int r = utf8stoutf16s(dst, u8, dstLen);
  std::free(u8);
  if (r <= 0) return 0;
  if (dst && static_cast<uint32_t>(r) < dstLen) dst[r] = 0;
  return static_cast<uint32_t>(r);
}

uint32_t Utf16ToDos(const char16_t* src, uint32_t n, char* dst, uint32_t dstLen) {
  char16_t* wide = CopySource(src, n);
  if (!wide) return 0;
  char* u8 = Utf16ToUtf8(wide);
  std::free(wide);
  if (!u8) return 0;
  int r = utf8stodoss(dst, u8, dstLen);
  std::free(u8);
  if (r <= 0) return 0;
  if (dst && static_cast<uint32_t>(r) < dstLen) dst[r] = 0;
  return static_cast<uint32_t>(r);
}

// The fallback: bytes widened to units, or units cut to their low byte.
template <typename From, typename To>
uint32_t PlainCopy(const From* src, uint32_t n, To* dst, uint32_t dstLen) {
  uint32_t i = 0;
  for (; i < dstLen && i < n && src[i]; ++i)
    dst[i] = static_cast<To>(static_cast<std::make_unsigned_t<From>>(src[i]) & 0xFF);
  if (i < dstLen) dst[i] = 0;
  return i;
}

}  // namespace

uint32_t OMVL_Strings::Convert(uint32_t type, const void* src, int32_t srcLen, void* dst,
                               uint32_t dstLen, uint32_t* count) {
  uint32_t n = srcLen < 0 ? 0x7FFFFFFFu : static_cast<uint32_t>(srcLen);
  uint32_t taken = n < kMaxSource ? n : kMaxSource;
  uint32_t done = 0;
  if (src) {
    if (type == OMVL::STR_TYPE_8BIT) {
      const auto* s = static_cast<const char*>(src);
      done = DosToUtf16(s, taken, static_cast<char16_t*>(dst), dstLen);
      if (done == 0 && dst && dstLen != 0)
        done = PlainCopy(s, n, static_cast<char16_t*>(dst), dstLen);
    } else {
      const auto* s = static_cast<const char16_t*>(src);
      done = Utf16ToDos(s, taken, static_cast<char*>(dst), dstLen);
      if (done == 0 && dst && dstLen != 0) done = PlainCopy(s, n, static_cast<char*>(dst), dstLen);
    }
  }
  if (count) *count = done;
  return 0;
}

uint32_t OMVL_Strings::ConvertToOEM(uint32_t type, const void* src, int32_t srcLen, char* dst,
                                    uint32_t dstLen, uint32_t* count, bool upper) {
  if (type == OMVL::STR_TYPE_8BIT) {
    // Bounded by the destination: the source may be a name read from a
    // volume and longer than the caller's buffer.
    const auto* s = static_cast<const char*>(src);
    if (dst && dstLen) {
      uint32_t i = 0;
      for (; i + 1 < dstLen && s[i]; ++i) dst[i] = s[i];
      dst[i] = 0;
      if (upper) {
        for (uint32_t k = 0; k < i && (srcLen < 0 || k < static_cast<uint32_t>(srcLen)); ++k)
          dst[k] = static_cast<char>(toupper(static_cast<unsigned char>(dst[k])));
      }
    }
    if (count) *count = static_cast<uint32_t>(srcLen);
    return 0;
  }

  // The copy stops at the terminator so a generous length reads nothing
  // beyond the text.
  uint32_t n = srcLen < 0 ? 0x7FFFFFFFu : static_cast<uint32_t>(srcLen);
  const auto* s = static_cast<const char16_t*>(src);
  uint32_t len = 0;
  while (len < n && s[len]) ++len;
  auto* buf =
      static_cast<char16_t*>(std::malloc((static_cast<size_t>(len) + 1) * sizeof(char16_t)));
  if (!buf) return OMVL::OMVL_E_NO_MEMORY;
  for (uint32_t i = 0; i < len; ++i) buf[i] = upper ? toupper(s[i]) : s[i];
  buf[len] = 0;
  uint32_t rc = Convert(OMVL::STR_TYPE_UTF16, buf, srcLen, dst, dstLen, count);
  std::free(buf);
  return rc;
}
