// SPDX-License-Identifier: GPL-2.0-or-later
// Frames written out by hand, byte by byte, for the codec tests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "compat/ipc/channel.h"

namespace wiretest {

// "0c000000 98220000" -> bytes; blanks are ignored.
inline std::vector<uint8_t> Hex(const std::string& text) {
  std::vector<uint8_t> out;
  std::string digits;
  for (char c : text)
    if (c != ' ') digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return out;
}

inline std::string ToHex(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i && i % 4 == 0) out += ' ';
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

inline vxipc::Frame FrameOf(std::vector<uint8_t> bytes) {
  vxipc::Frame f;
  f.bytes = std::move(bytes);
  return f;
}

}  // namespace wiretest
