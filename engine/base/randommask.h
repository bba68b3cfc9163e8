// SPDX-License-Identifier: GPL-2.0-or-later
// The random pattern of the wipe engine, which the disk RW blocks also draw
// new disk identifiers from.
#pragma once
#include <cstdint>

#include "engine/base/maskbuilder.h"

namespace WIPER::WIPEMASKS {

// A pseudo-random stream from an additive lagged generator seeded through
// the C library's srand/rand. Two masks with the same seed give the same
// stream, and Reset restarts it: a verification pass relies on that to
// expect exactly what the writing pass wrote.
class CRandomMask : public IMaskBuilder {
 public:
  // A seed of 0 takes the current time in seconds.
  explicit CRandomMask(uint32_t seed);

  uint32_t Reset() override;
  // Fills length bytes: whole 32-bit values as little-endian words, then
  // one value's low byte for each byte left over. Returns 0.
  uint32_t GetMask(char* buffer, const uint32_t& length) override;
  // "pseudo-random string" of the message table.
  const char* GetDescription() override;
  uint32_t GetRandomValue();

 private:
  static constexpr uint32_t kStateSize = 56;
  void Reload();

  uint32_t m_seed;
  uint32_t m_index = 0;
  uint32_t m_state[kStateSize] = {};
};

}  // namespace WIPER::WIPEMASKS
