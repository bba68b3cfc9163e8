// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/wiper/wipemasks.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "mirel/errorcodes.h"
#include "mirel/mirel.h"
#include "prim/byteorder.h"

namespace WIPER::WIPEMASKS {

namespace {
constexpr uint32_t kComplementDescriptionMessage = 1027;

std::string Format(const char* format, uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, format, value);
  return text;
}
}  // namespace

CRepeatedMask::CRepeatedMask(uint8_t byte) : m_pattern(new (std::nothrow) uint8_t[1]), m_length(1) {
  if (m_pattern) {
    m_pattern[0] = byte;
    m_description = Format("0x%0x", byte);
  }
  Reset();
}

CRepeatedMask::CRepeatedMask(uint32_t word)
    : m_pattern(new (std::nothrow) uint8_t[4]), m_length(4) {
  if (m_pattern) {
    le::put<uint32_t>(m_pattern.get(), word);
    m_description = Format("0x%08x", word);
  }
  Reset();
}

CRepeatedMask::CRepeatedMask(const uint8_t* bytes, uint32_t length)
    : m_pattern(length ? new (std::nothrow) uint8_t[length] : nullptr),
      m_length(length),
      m_changes(true) {
  if (m_pattern) {
    for (uint32_t i = 0; i < length; ++i) {
      m_pattern[i] = bytes[i];
      m_description += Format("0x%0X,", bytes[i]);
    }
  }
  Reset();
}

uint32_t CRepeatedMask::Reset() {
  m_cursor = 0;
  return 0;
}

uint32_t CRepeatedMask::GetMask(char* buffer, const uint32_t& length) {
  if (!m_pattern || m_length == 0) return JRV_E_NO_MEMORY;
  // Finish the pattern begun by the last call, then lay whole patterns by
  // doubling what is already written: a 4 MiB buffer of one byte is filled
  // in a few dozen copies rather than byte by byte.
  const uint32_t head = std::min(m_length - m_cursor, length);
  std::memcpy(buffer, m_pattern.get() + m_cursor, head);
  m_cursor = (m_cursor + head) % m_length;
  char* periodic = buffer + head;
  const uint32_t rest = length - head;
  if (rest == 0) return 0;
  uint32_t written = std::min(m_length, rest);
  std::memcpy(periodic, m_pattern.get(), written);
  while (written < rest) {
    const uint32_t n = std::min(written, rest - written);
    std::memcpy(periodic + written, periodic, n);
    written += n;
  }
  m_cursor = rest % m_length;
  return 0;
}

uint32_t CComplementMask::GetMask(char* buffer, const uint32_t& length) {
  for (uint32_t i = 0; i < length; ++i) buffer[i] = static_cast<char>(~buffer[i]);
  return 0;
}

const char* CComplementMask::GetDescription() { return getMessage(kComplementDescriptionMessage); }

}  // namespace WIPER::WIPEMASKS
