// SPDX-License-Identifier: GPL-2.0-or-later
// The Ketra keystream generator: key set-up and one step of three bytes.
// Its own component below the engine's cipher library and the backup
// container library, which share it; it depends on nothing but the
// constant tables.
#pragma once
#include <cstdint>

namespace CRYPTO {

// A sliding window over the generator's byte sequence. It moves down 12
// bytes a step and is folded back to the top every 100 steps, so it stays
// this small however long the keystream runs.
struct KetraState {
  static constexpr uint16_t kTop = 1212;
  uint8_t W[kTop + 1];
  uint16_t p;
  uint16_t R1, R2, R3;  // 10-bit values
};

// Resets the state and seeds it from a 16-byte key (only the first 13 bytes
// count) and a 4-byte IV; null stands for all zeros.
void CloudInit(KetraState* s, const uint8_t* key, const uint8_t* iv);

// Advances one step and writes its three keystream bytes.
void CloudStep(KetraState* s, uint8_t out[3]);

}  // namespace CRYPTO
