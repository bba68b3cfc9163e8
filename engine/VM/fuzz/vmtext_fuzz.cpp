// SPDX-License-Identifier: GPL-2.0-or-later
// The text parsers of the configuration library over any bytes: a number
// read never takes more characters than it was given and stays within its
// width; a path's name and extension lie inside the path; a counting call
// of each conversion sizes the converting call exactly, and the converting
// call never writes past the size it was given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/VM/src/base/vmnumber.h"
#include "engine/VM/src/base/vmpath.h"
#include "engine/VM/src/base/vmunicode.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

void Numbers(const std::string& text, uint8_t base, uint8_t width) {
  uint64_t value = 1;
  const auto length = static_cast<uint32_t>(text.size());
  const uint32_t taken = VM::Str2Num(text.c_str(), length, &value, base, width);
  Require(taken <= length);
  if (taken == 0) Require(value == 0);
  if (taken == 0) return;
  if (width < 8) Require(value <= (uint64_t{1} << (8 * width)) - 1);
  // The value spells the digits taken: nothing wrapped around.
  char digits[80];
  Require(VM::Num2Str(value, digits, sizeof(digits), taken, base, false) == taken);
  for (uint32_t i = 0; i < taken; ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    Require(digits[i] == c);
  }
}

void Paths(const std::string& path, const std::string& base) {
  const char* name = nullptr;
  const char* ext = nullptr;
  VM::ParsePath(path.c_str(), &name, &ext);
  const char* end = path.c_str() + path.size();
  Require(name >= path.c_str() && name <= end && ext >= name && ext <= end);
  for (bool keep : {false, true}) {
    using Convert = uint32_t (*)(const char*, const char*, char*, uint32_t, bool, char);
    for (Convert convert : {Convert{VM::FullPathToRelative}, Convert{VM::RelativePathToFull}}) {
      const uint32_t n = convert(path.c_str(), base.c_str(), nullptr, 0, keep, '/');
      std::vector<char> out(size_t{n} + 1, '\x7f');
      Require(convert(path.c_str(), base.c_str(), out.data(), n, keep, '/') == n || n == 0);
      Require(out[n] == '\x7f');
    }
  }
}

void Unicode(const std::string& text) {
  const auto length = static_cast<uint32_t>(text.size());
  const uint32_t units = VM::UTF8ToUTF16(text.data(), length, nullptr, 0, false);
  std::vector<char16_t> wide(size_t{units} + 1, 0x7f7f);
  Require(VM::UTF8ToUTF16(text.data(), length, wide.data(), units, false) == units);
  Require(wide[units] == 0x7f7f);
  const uint32_t bytes = VM::UTF16ToUTF8(wide.data(), units, nullptr, 0, false);
  std::vector<char> narrow(size_t{bytes} + 1, '\x7f');
  Require(VM::UTF16ToUTF8(wide.data(), units, narrow.data(), bytes, false) == bytes);
  Require(narrow[bytes] == '\x7f');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t base = data[0];
  const uint8_t width = data[1];
  const std::string rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  const size_t nul = rest.find('\0');
  const std::string path = rest.substr(0, nul);
  const std::string basePath = nul == std::string::npos ? std::string() : rest.substr(nul + 1);
  Numbers(rest, base, width);
  Paths(path, basePath.c_str());
  Unicode(rest);
  return 0;
}
