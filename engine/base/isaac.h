// SPDX-License-Identifier: GPL-2.0-or-later
// The published 32-bit ISAAC generator with 256-word batches.
#pragma once
#include <cstdint>

inline constexpr int RANDSIZL = 8;
inline constexpr int RANDSIZ = 1 << RANDSIZL;

struct _randctx {
  uint32_t randcnt;           // results left in randrsl
  uint32_t randrsl[RANDSIZ];  // results; the seed on input to randinit
  uint32_t randmem[RANDSIZ];  // internal state
  uint32_t randa, randb, randc;
};

// Fills randrsl with the next 256 results.
void isaac(_randctx* ctx);

// With a non-zero flag the seed in randrsl is mixed into the state; with 0
// it is ignored. Ends with one isaac call and randcnt = 256.
void randinit(_randctx* ctx, int flag);
