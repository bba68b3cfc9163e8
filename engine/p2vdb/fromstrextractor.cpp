// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/p2vdb/fromstrextractor.h"

#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <limits>

#include "engine/p2vdb/p2vdblog.h"

namespace {

constexpr const char* kUnit = "engine/p2vdb/fromstrextractor.cpp";

struct Reading {
  bool number;   // the text began with a number
  bool inRange;  // it fits a signed 64-bit value
  int64_t value;
};

// strtoll with base 0 reads exactly what "%i" reads, and says when the
// number is out of range instead of leaving it undefined.
Reading Read(const char* text) {
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text, &end, 0);
  return {end != text, errno != ERANGE, static_cast<int64_t>(v)};
}

bool Fail() {
  P2vDbPlacedLine(kUnit, __LINE__, "%s", kP2vDbDeserializationFailed);
  return false;
}

template <class Signed, class Unsigned>
bool ReadUnsigned(const char* text, Unsigned& value) {
  if (text == nullptr) return Fail();
  const Reading r = Read(text);
  if (!r.number) {
    value = 0;
    return true;
  }
  if (!r.inRange || r.value < 0 || r.value > std::numeric_limits<Signed>::max()) return Fail();
  value = static_cast<Unsigned>(r.value);
  return true;
}

template <class Signed>
bool ReadSigned(const char* text, Signed& value) {
  if (text == nullptr) return Fail();
  const Reading r = Read(text);
  if (!r.number) return true;
  if (!r.inRange || r.value < std::numeric_limits<Signed>::min() ||
      r.value > std::numeric_limits<Signed>::max())
    return Fail();
  value = static_cast<Signed>(r.value);
  return true;
}

}  // namespace

bool FromStrExtractor::operator()(const char* text, int32_t& value) const {
  return ReadSigned(text, value);
}
bool FromStrExtractor::operator()(const char* text, int64_t& value) const {
  return ReadSigned(text, value);
}
bool FromStrExtractor::operator()(const char* text, uint32_t& value) const {
  return ReadUnsigned<int32_t>(text, value);
}
bool FromStrExtractor::operator()(const char* text, uint64_t& value) const {
  return ReadUnsigned<int64_t>(text, value);
}

bool FromStrExtractor::operator()(const char* text, bool& value) const {
  if (text == nullptr) return Fail();
  if (strcasecmp(text, "true") == 0) {
    value = true;
    return true;
  }
  if (strcasecmp(text, "false") == 0) {
    value = false;
    return true;
  }
  return Fail();
}
