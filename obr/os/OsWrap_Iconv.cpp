// SPDX-License-Identifier: GPL-2.0-or-later
// Code-set conversion between the library's wide strings and the locale's
// code set, through the C library's iconv. Wide strings are in host order,
// so the converter is named for the host's UTF-16 byte order: text without
// a byte-order mark is then never read the wrong way round.
#include <iconv.h>

#include <bit>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>

#include "obr/os/OsWrap.h"
#include "obr/os/obri_Trace.h"

namespace {

constexpr const char* kHostUtf16 =
    std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

// Narrow results hold at most this many bytes before their terminator.
constexpr size_t kNarrowRoom = 255;
// Wide results hold at most this many units before their terminator.
constexpr size_t kWideUnits = 127;

bool IsUnset(const char* value) { return !value || !*value || std::strcmp(value, "C") == 0; }

// What iconv_open answers when it fails.
const iconv_t kIconvNoConverter =
    reinterpret_cast<iconv_t>(-1);  // NOLINT(performance-no-int-to-ptr): iconv's own value

// Opens a converter; on failure errno tells why (also when no code set is
// known at all).
iconv_t OpenConverter(const char* to, const char* from) {
  if (!to || !from) {
    errno = EINVAL;
    return kIconvNoConverter;
  }
  return ::iconv_open(to, from);
}

int Failure() { return errno ? errno : OBR_STATUS_INVALID; }

}  // namespace

const char* GetLocaleName() {
  const char* value = std::setlocale(LC_CTYPE, nullptr);
  if (IsUnset(value)) {
    value = std::getenv("LC_ALL");
    if (IsUnset(value)) {
      value = std::getenv("LC_CTYPE");
      if (IsUnset(value)) value = std::getenv("LANG");
    }
  }
  if (!value) return nullptr;
  const char* dot = std::strrchr(value, '.');
  return dot ? dot + 1 : value;
}

extern "C" {

int OsWrap_WideStringToString(char* destination, const char16_t* source) {
  if (!destination || !source) return OBR_STATUS_INVALID;
  destination[0] = 0;
  iconv_t cd = OpenConverter(GetLocaleName(), kHostUtf16);
  if (cd == kIconvNoConverter) {
    const int status = Failure();
    obri_TraceLine("OsWrap_WideStringToString() : iconv_open() failed with status = %d <%s>\n",
                   status, std::strerror(status));
    return status;
  }
  char* in = reinterpret_cast<char*>(const_cast<char16_t*>(source));
  size_t inLeft = OsWrap_WideStringLength(source) * sizeof(char16_t);
  char* out = destination;
  size_t outLeft = kNarrowRoom;
  int status = 0;
  if (::iconv(cd, &in, &inLeft, &out, &outLeft) == static_cast<size_t>(-1) ||
      ::iconv(cd, nullptr, nullptr, &out, &outLeft) == static_cast<size_t>(-1))
    status = Failure();
  *out = 0;
  if (status)
    obri_TraceLine("OsWrap_WideStringToString() : iconv(%d,<%s>,%d) failed with status = %d, %s\n",
                   static_cast<int>(inLeft), destination, static_cast<int>(outLeft), status,
                   std::strerror(status));
  ::iconv_close(cd);
  return status;
}

int OsWrap_StringToWideString(char16_t* destination, const char* source) {
  if (!destination || !source) return OBR_STATUS_INVALID;
  iconv_t cd = OpenConverter(kHostUtf16, GetLocaleName());
  if (cd == kIconvNoConverter) return Failure();
  char16_t work[kWideUnits + 2] = {};
  char* in = const_cast<char*>(source);
  size_t inLeft = std::strlen(source);
  char* out = reinterpret_cast<char*>(work);
  // One byte beyond the last whole unit: a unit that does not fit whole is
  // refused by the converter, never cut.
  size_t outLeft = kWideUnits * sizeof(char16_t) + 1;
  int status = 0;
  if (::iconv(cd, &in, &inLeft, &out, &outLeft) == static_cast<size_t>(-1) ||
      ::iconv(cd, nullptr, nullptr, &out, &outLeft) == static_cast<size_t>(-1))
    status = Failure();
  ::iconv_close(cd);
  if (status) return status;
  const size_t units = static_cast<size_t>(out - reinterpret_cast<char*>(work)) / sizeof(char16_t);
  std::memcpy(destination, work, units * sizeof(char16_t));
  destination[units] = 0;
  return 0;
}

}  // extern "C"
