// SPDX-License-Identifier: GPL-2.0-or-later
#include "ketra/ketra_generator.h"

#include <cstring>

#include "ketra/ketra_tables.h"
#include "prim/byteorder.h"

namespace CRYPTO {

namespace {

constexpr int kKeyBytes = 13;

uint8_t Rotl1(uint8_t x) { return static_cast<uint8_t>((x << 1) | (x >> 7)); }

void SplitRegisters(KetraState* s, uint32_t g) {
  s->R1 = static_cast<uint16_t>(g >> 22);
  s->R2 = static_cast<uint16_t>((g >> 12) & 0x3FF);
  s->R3 = static_cast<uint16_t>((g >> 2) & 0x3FF);
}

// Four substituted bytes below `to`, then mixed with four older ones.
void Extend(uint8_t* W, int p, int to, int from, int with) {
  for (int i = 0; i < 4; ++i) W[p - to - i] = g_pTabSub1[W[p - from - i]];
  for (int i = 0; i < 4; ++i) W[p - to - i] ^= W[p - with - i];
}

}  // namespace

void CloudInit(KetraState* s, const uint8_t* key, const uint8_t* iv) {
  static const uint8_t kZeroKey[16] = {};
  static const uint8_t kZeroIv[4] = {};
  const uint8_t* K = key ? key : kZeroKey;
  const uint8_t* V = iv ? iv : kZeroIv;

  std::memset(s, 0, sizeof *s);
  s->p = KetraState::kTop;
  SplitRegisters(s, be::u32(V));

  uint8_t M[5];
  std::memcpy(M, g_KetraMixStart, sizeof M);
  uint8_t B[64] = {};
  std::memcpy(B, K, kKeyBytes);
  for (int i = 0; i < 64; ++i) {
    uint8_t c = M[0] ^ (V[0] & M[1]) ^ (V[1] & M[2]) ^ (V[2] & M[3]) ^ (V[3] & M[4]) ^ B[i];
    M[0] = Rotl1(M[1]);
    M[1] = M[2];
    M[2] = M[3];
    M[3] = M[4];
    M[4] = c;
  }
  for (int i = 0; i < kKeyBytes; ++i) s->W[KetraState::kTop - i] = K[i] ^ V[i % 4];
  for (int i = 8; i < kKeyBytes; ++i) s->W[KetraState::kTop - i] ^= M[i - 8];
}

void CloudStep(KetraState* s, uint8_t out[3]) {
  uint8_t* W = s->W;
  if (s->p == 12) {
    std::memmove(W + KetraState::kTop - 12, W, 13);
    s->p = KetraState::kTop;
  }
  const int p = s->p;
  Extend(W, p, 13, 0, 5);
  Extend(W, p, 17, 4, 9);
  Extend(W, p, 21, 8, 13);

  const uint16_t a = static_cast<uint16_t>((W[p - 1] | W[p] << 8) >> 6);
  const uint16_t b = static_cast<uint16_t>(((W[p - 2] | W[p - 1] << 8) >> 4) & 0x3FF);
  const uint16_t c = static_cast<uint16_t>(((W[p - 3] | W[p - 2] << 8) >> 2) & 0x3FF);
  s->R1 = g_pPI1[s->R1] ^ a;
  s->R2 = g_pPI2[s->R2] ^ b;
  s->R3 = g_pPI3[s->R3] ^ c;

  SplitRegisters(s, g_pPiA1[s->R1] ^ g_pPiA2[s->R2] ^ g_pPiA3[s->R3] ^ le::u32(W + p - 7));
  SplitRegisters(s, g_pPiA1[s->R1] ^ g_pPiA2[s->R2] ^ g_pPiA3[s->R3] ^ le::u32(W + p - 11));

  out[0] = g_pGI1[s->R1];
  out[1] = g_pGI2[s->R2];
  out[2] = g_pGI3[s->R3];
  s->p = static_cast<uint16_t>(p - 12);
}

}  // namespace CRYPTO
