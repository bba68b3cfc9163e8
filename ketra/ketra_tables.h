// SPDX-License-Identifier: GPL-2.0-or-later
// Constants of the Ketra keystream generator, shared by the engine's cipher
// library and the backup container library, which both link this component:
// one copy of the data, below both. Deliberately free of engine headers.
//
// The values were drawn once by tools/gen_ketra_tables.py from its fixed seed
// and are frozen: anything enciphered with them can only be read back with
// exactly these values.
#pragma once
#include <cstdint>

namespace CRYPTO {

// Byte substitution of the shift-register update; a permutation of 0..255.
extern const uint8_t g_pTabSub1[256];

// First register updates; permutations of 0..1023.
extern const uint16_t g_pPI1[1024];
extern const uint16_t g_pPI2[1024];
extern const uint16_t g_pPI3[1024];

// Nonlinear mixing of the three registers into a 32-bit word.
extern const uint32_t g_pPiA1[1024];
extern const uint32_t g_pPiA2[1024];
extern const uint32_t g_pPiA3[1024];

// Output bytes; every byte value occurs exactly four times in each.
extern const uint8_t g_pGI1[1024];
extern const uint8_t g_pGI2[1024];
extern const uint8_t g_pGI3[1024];

// Start of the five-byte mixing register of the key set-up (one byte value
// repeated in all five bytes).
extern const uint8_t g_KetraMixStart[5];

}  // namespace CRYPTO
