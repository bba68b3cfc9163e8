// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/base/randommask.h"

#include <cstdlib>

#include "engine/base/timehelpers.h"
#include "mirel/mirel.h"
#include "prim/byteorder.h"

namespace WIPER::WIPEMASKS {

namespace {
constexpr uint32_t kRandomDescriptionMessage = 1026;
}  // namespace

CRandomMask::CRandomMask(uint32_t seed) : m_seed(seed ? seed : static_cast<uint32_t>(GetTime())) {
  Reset();
}

uint32_t CRandomMask::Reset() {
  std::srand(m_seed);
  for (uint32_t i = 0; i < kStateSize; ++i) {
    const uint32_t low = static_cast<uint32_t>(std::rand()) & 0xFFFF;
    const uint32_t high = static_cast<uint32_t>(std::rand()) & 0xFFFF;
    m_state[i] = low | (high << 16);
  }
  Reload();
  return 0;
}

// Each value is the sum of two others as they stand at that moment, walking
// down from the top, so the lags see a mix of old and new values.
void CRandomMask::Reload() {
  for (uint32_t k = kStateSize; k-- > 0;)
    m_state[k] = m_state[(k + 32) % kStateSize] + m_state[(k + 1) % kStateSize];
  m_index = 0;
}

uint32_t CRandomMask::GetRandomValue() {
  if (m_index >= kStateSize) Reload();
  return m_state[m_index++];
}

uint32_t CRandomMask::GetMask(char* buffer, const uint32_t& length) {
  const uint32_t words = length / 4;
  for (uint32_t i = 0; i < words; ++i) le::put<uint32_t>(buffer + 4 * i, GetRandomValue());
  for (uint32_t i = words * 4; i < length; ++i)
    buffer[i] = static_cast<char>(GetRandomValue() & 0xFF);
  return 0;
}

const char* CRandomMask::GetDescription() { return getMessage(kRandomDescriptionMessage); }

}  // namespace WIPER::WIPEMASKS
