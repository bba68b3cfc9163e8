// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/base/isaac.h"

#include <initializer_list>

namespace {

// Stirs a 256-word state in place and yields one result per state word. A batch runs over the
// state in two halves, each word combined with its partner in the other half and with two words
// picked by lookup; the lookup masks its index, so it stays inside the state. Seeding fills the
// state and then produces the first batch.
inline uint32_t Ind(const uint32_t* mm, uint32_t x) { return mm[(x >> 2) & (RANDSIZ - 1)]; }

// One step of the generator, with `mixed` the shifted accumulator.
inline void Step(uint32_t mixed, uint32_t& a, uint32_t& b, uint32_t* mm, uint32_t*& m,
                 uint32_t*& m2, uint32_t*& r) {
  // Saved first, because the slot is overwritten with y before the old value is needed for b.
  const uint32_t x = *m;
  a = mixed + *m2++;
  const uint32_t y = Ind(mm, x) + a + b;
  *m++ = y;
  // With the shift inside Ind this picks bits 10 to 17 of y, while the lookup above uses bits 2 to
  // 9 of x.
  b = Ind(mm, y >> RANDSIZL) + x;
  *r++ = b;
}

// Each line uses values changed by the lines before it, so the order is part of the algorithm.
inline void Mix(uint32_t* v) {
  uint32_t &a = v[0], &b = v[1], &c = v[2], &d = v[3], &e = v[4], &f = v[5], &g = v[6], &h = v[7];
  a ^= b << 11;
  d += a;
  b += c;
  b ^= c >> 2;
  e += b;
  c += d;
  c ^= d << 8;
  f += c;
  d += e;
  d ^= e >> 16;
  g += d;
  e += f;
  e ^= f << 10;
  h += e;
  f += g;
  f ^= g >> 4;
  a += f;
  g += h;
  g ^= h << 8;
  b += g;
  h += a;
  h ^= a >> 9;
  c += h;
  a += b;
}

// Advances four words per pass, so the distance from m to end must be a multiple of 4; here it is
// 128.
void Quarter(uint32_t& a, uint32_t& b, uint32_t* mm, uint32_t*& m, uint32_t*& m2, uint32_t*& r,
             const uint32_t* end) {
  while (m < end) {
    Step(a ^ (a << 13), a, b, mm, m, m2, r);
    Step(a ^ (a >> 6), a, b, mm, m, m2, r);
    Step(a ^ (a << 2), a, b, mm, m, m2, r);
    Step(a ^ (a >> 16), a, b, mm, m, m2, r);
  }
}

}  // namespace

void isaac(_randctx* ctx) {
  uint32_t* mm = ctx->randmem;
  uint32_t* r = ctx->randrsl;
  uint32_t a = ctx->randa;
  // The batch counter is raised before use, so the first batch after seeding adds 1.
  uint32_t b = ctx->randb + (++ctx->randc);
  uint32_t* mid = mm + RANDSIZ / 2;
  uint32_t* m = mm;
  uint32_t* m2 = mid;
  Quarter(a, b, mm, m, m2, r, mid);
  // Only the partner pointer goes back to the start. m stands at the middle and r at result 128,
  // and both carry on from there.
  m2 = mm;
  Quarter(a, b, mm, m, m2, r, mm + RANDSIZ);
  ctx->randb = b;
  ctx->randa = a;
}

void randinit(_randctx* ctx, int flag) {
  uint32_t* m = ctx->randmem;
  const uint32_t* r = ctx->randrsl;
  ctx->randa = ctx->randb = ctx->randc = 0;
  uint32_t v[8];
  for (uint32_t& x : v) x = 0x9e3779b9;  // the golden ratio
  for (int i = 0; i < 4; ++i) Mix(v);

  if (flag) {
    // Two passes, so that every seed word affects every state word.
    for (const uint32_t* src : {r, static_cast<const uint32_t*>(m)}) {
      for (int i = 0; i < RANDSIZ; i += 8) {
        // The second pass reads the state it is rewriting; each block of eight is added to v
        // before it is overwritten.
        for (int k = 0; k < 8; ++k) v[k] += src[i + k];
        Mix(v);
        for (int k = 0; k < 8; ++k) m[i + k] = v[k];
      }
    }
  } else {
    for (int i = 0; i < RANDSIZ; i += 8) {
      Mix(v);
      for (int k = 0; k < 8; ++k) m[i + k] = v[k];
    }
  }
  isaac(ctx);
  // isaac does not touch the count, so it is set here.
  ctx->randcnt = RANDSIZ;
}
