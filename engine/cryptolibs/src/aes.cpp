// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/cryptolibs/src/aes.h"

#include <array>
#include <cstring>
#include <initializer_list>

#include "compat/omvl/services/omvl_errors.h"
#include "engine/cryptolibs/src/cryptofail.h"
#include "prim/byteorder.h"

namespace CRYPTO {

namespace {

// All tables follow from arithmetic in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1,
// computed by the compiler; the known-answer tests pin them down.
constexpr uint8_t XTime(uint8_t x) {
  // A set top bit would become x^8, so it is folded back with 0x1B, the low byte of the
  // polynomial: 0x80 gives 0x100 ^ 0x1B, cut to 0x1B.
  return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0));
}

// Shift and add: a is doubled for each bit of b and added in where that bit is set, so Mul(s, 3)
// is s ^ XTime(s).
constexpr uint8_t Mul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  while (b) {
    if (b & 1) r ^= a;
    a = XTime(a);
    b >>= 1;
  }
  return r;
}

constexpr uint8_t Inverse(uint8_t x) {  // x^254, and 0 for 0
  uint8_t r = 1, base = x;
  // Square and multiply. 254 is 11111110 in binary, so x^2, x^4 and so on up to x^128 are
  // multiplied together. As x^255 is 1 for a nonzero x, the product is the inverse.
  for (int e = 254; e; e >>= 1) {
    if (e & 1) r = Mul(r, base);
    base = Mul(base, base);
  }
  return x ? r : 0;
}

constexpr uint8_t Rotl8(uint8_t x, int n) {
  return static_cast<uint8_t>((x << n) | (x >> (8 - n)));
}

// MakeTables asks for n = 0 when k is 0; a shift by 32 would then be undefined, so that case
// returns x as it is.
constexpr uint32_t Ror32(uint32_t x, int n) { return n ? (x >> n) | (x << (32 - n)) : x; }

// S and Si undo each other. Te and Td join the substitution with the column mixing for one byte
// position each; table k is table 0 rotated right by 8 * k bits.
struct Tables {
  uint8_t S[256];
  uint8_t Si[256];
  uint32_t Te[4][256];
  uint32_t Td[4][256];
};

constexpr Tables MakeTables() {
  Tables t{};
  for (int i = 0; i < 256; ++i) {
    uint8_t b = Inverse(static_cast<uint8_t>(i));
    // The affine step of the S-box. For i = 0 the inverse is 0 and s is 0x63, so Si[0x63] becomes
    // 0, which the static_assert below checks.
    uint8_t s = b ^ Rotl8(b, 1) ^ Rotl8(b, 2) ^ Rotl8(b, 3) ^ Rotl8(b, 4) ^ 0x63;
    t.S[i] = s;
    t.Si[s] = static_cast<uint8_t>(i);
  }
  // This needs a loop of its own: Si is filled in the order of the S values and is complete only
  // when the first loop has ended.
  for (int i = 0; i < 256; ++i) {
    uint8_t s = t.S[i], si = t.Si[i];
    // One MixColumns column, factors 2, 1, 1, 3 from the top byte down. For i = 0, s is 0x63 and e
    // is 0xC66363A5.
    uint32_t e = uint32_t(Mul(s, 2)) << 24 | uint32_t(s) << 16 | uint32_t(s) << 8 | Mul(s, 3);
    uint32_t d = uint32_t(Mul(si, 14)) << 24 | uint32_t(Mul(si, 9)) << 16 |
                 uint32_t(Mul(si, 13)) << 8 | Mul(si, 11);
    for (int k = 0; k < 4; ++k) {
      t.Te[k][i] = Ror32(e, 8 * k);
      t.Td[k][i] = Ror32(d, 8 * k);
    }
  }
  return t;
}

constexpr Tables T = MakeTables();
static_assert(T.S[0x00] == 0x63 && T.S[0x53] == 0xED && T.Si[0x63] == 0x00);

// Indexed by i / nk - 1 in ReinitKey. A 16-byte key reaches furthest: i = 40 with nk = 4 uses
// entry 9, the last.
constexpr uint8_t kRcon[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1B, 0x36};

// State words are read and written most significant byte first.
uint32_t GetBE(const uint8_t* b) { return be::u32(b); }
void PutBE(uint8_t* b, uint32_t v) { be::put<uint32_t>(b, v); }

uint32_t SubWord(uint32_t w) {
  return uint32_t(T.S[w >> 24]) << 24 | uint32_t(T.S[(w >> 16) & 0xFF]) << 16 |
         uint32_t(T.S[(w >> 8) & 0xFF]) << 8 | T.S[w & 0xFF];
}

// Td already holds the inverse S-box, so feeding it S[b] leaves only
// InvMixColumns.
uint32_t InvMixColumn(uint32_t w) {
  return T.Td[0][T.S[w >> 24]] ^ T.Td[1][T.S[(w >> 16) & 0xFF]] ^ T.Td[2][T.S[(w >> 8) & 0xFF]] ^
         T.Td[3][T.S[w & 0xFF]];
}

// Byte 0 is the most significant, to match GetBE: B(0x11223344, 1) is 0x22.
uint8_t B(uint32_t w, int byte) { return static_cast<uint8_t>(w >> (24 - 8 * byte)); }

}  // namespace

CAesCipher::CAesCipher(OMVL::CLog* log, OMVL::CMemoryManager* mm, uint32_t keySize)
    : CBlockCipher(log, mm, 16, keySize) {}

CAesCipher::~CAesCipher() { FreeSchedules(); }

// Round keys reveal the key, so they are wiped before they are freed. The size comes from
// m_Rounds, which must still be the value used for the allocation. Nulling the pointers lets the
// destructor call this again after a failed InternalInit.
void CAesCipher::FreeSchedules() {
  const size_t bytes = (m_Rounds + 1) * 16;
  for (uint32_t** k : {&m_pEncKey, &m_pDecKey}) {
    if (*k) {
      std::memset(*k, 0, bytes);
      m_pMemMgr->Free(*k);
      *k = nullptr;
    }
  }
}

uint32_t CAesCipher::InternalInit() {
  switch (m_KeySize) {
    case 16:
      m_Rounds = 10;
      break;
    case 24:
      m_Rounds = 12;
      break;
    case 32:
      m_Rounds = 14;
      break;
    default:
      return CRYPTO_FAIL(m_pLog, kCryptoFailed);
  }
  // One 16-byte round key for each round and one more for the XOR before the first: 176 bytes for
  // 10 rounds, 240 for 14.
  const size_t bytes = (m_Rounds + 1) * 16;
  m_pEncKey = static_cast<uint32_t*>(m_pMemMgr->Malloc(bytes));
  m_pDecKey = static_cast<uint32_t*>(m_pMemMgr->Malloc(bytes));
  if (!m_pEncKey || !m_pDecKey) {
    FreeSchedules();
    return CRYPTO_FAIL(m_pLog, OMVL::OMVL_E_NO_MEMORY);
  }
  std::memset(m_pEncKey, 0, bytes);
  std::memset(m_pDecKey, 0, bytes);
  return 0;
}

// Expands m_pKey into the encryption schedule, then derives the decryption schedule from it.
// InternalInit must have succeeded, since m_Rounds and both buffers come from there.
uint32_t CAesCipher::ReinitKey() {
  const uint32_t nk = m_KeySize / 4;
  const uint32_t words = 4 * (m_Rounds + 1);
  uint32_t* w = m_pEncKey;
  for (uint32_t i = 0; i < nk; ++i) w[i] = GetBE(m_pKey + 4 * i);
  // Each word is the one nk places back XORed with its predecessor, which is first rotated,
  // substituted and given a round constant at multiples of nk. Only 32-byte keys (nk = 8) get the
  // extra substitution halfway, as at i = 12.
  for (uint32_t i = nk; i < words; ++i) {
    uint32_t t = w[i - 1];
    if (i % nk == 0)
      t = SubWord((t << 8) | (t >> 24)) ^ (uint32_t(kRcon[i / nk - 1]) << 24);
    else if (nk > 6 && i % nk == 4)
      t = SubWord(t);
    w[i] = w[i - nk] ^ t;
  }

  uint32_t* d = m_pDecKey;
  // Decryption uses the round keys backwards: with 10 rounds, r = 0 takes w[40] to w[43]. The
  // inner ones go through InvMixColumns because Decrypt adds them after the Td lookups have
  // already mixed the columns. The first and last meet no mixing and are copied.
  for (uint32_t r = 0; r <= m_Rounds; ++r) {
    const uint32_t* src = w + 4 * (m_Rounds - r);
    for (int c = 0; c < 4; ++c)
      d[4 * r + c] = (r == 0 || r == m_Rounds) ? src[c] : InvMixColumn(src[c]);
  }
  return 0;
}

// Enciphers one 16-byte block. The whole input is loaded into s before anything is written, so in
// and out may be the same buffer.
uint32_t CAesCipher::Encrypt(const void* in, void* out) {
  if (!in || !out) return CRYPTO_FAIL(m_pLog, OMVL::OMVL_E_BAD_PARAMETER);
  const auto* src = static_cast<const uint8_t*>(in);
  const uint32_t* rk = m_pEncKey;
  uint32_t s[4], t[4];
  for (int c = 0; c < 4; ++c) s[c] = GetBE(src + 4 * c) ^ rk[c];
  for (uint32_t r = 1; r < m_Rounds; ++r) {
    rk += 4;
    // Row k of new column c comes from old column c + k, wrapping at 4; this is ShiftRows done by
    // indexing. The result goes to t because all four old columns are still being read.
    for (int c = 0; c < 4; ++c)
      t[c] = T.Te[0][B(s[c], 0)] ^ T.Te[1][B(s[(c + 1) & 3], 1)] ^ T.Te[2][B(s[(c + 2) & 3], 2)] ^
             T.Te[3][B(s[(c + 3) & 3], 3)] ^ rk[c];
    std::memcpy(s, t, sizeof s);
  }
  rk += 4;
  auto* dst = static_cast<uint8_t*>(out);
  // The last round has no MixColumns, so it takes plain S-box bytes instead of Te entries.
  for (int c = 0; c < 4; ++c) {
    uint32_t v = uint32_t(T.S[B(s[c], 0)]) << 24 | uint32_t(T.S[B(s[(c + 1) & 3], 1)]) << 16 |
                 uint32_t(T.S[B(s[(c + 2) & 3], 2)]) << 8 | T.S[B(s[(c + 3) & 3], 3)];
    PutBE(dst + 4 * c, v ^ rk[c]);
  }
  return 0;
}

// Runs the same steps as Encrypt with the inverse tables and m_pDecKey, which ReinitKey has
// already put in the order used here.
uint32_t CAesCipher::Decrypt(const void* in, void* out) {
  if (!in || !out) return CRYPTO_FAIL(m_pLog, OMVL::OMVL_E_BAD_PARAMETER);
  const auto* src = static_cast<const uint8_t*>(in);
  const uint32_t* rk = m_pDecKey;
  uint32_t s[4], t[4];
  for (int c = 0; c < 4; ++c) s[c] = GetBE(src + 4 * c) ^ rk[c];
  for (uint32_t r = 1; r < m_Rounds; ++r) {
    rk += 4;
    // The rows shift the other way here: row 1 of column 0 comes from column 3, where Encrypt
    // takes it from column 1.
    for (int c = 0; c < 4; ++c)
      t[c] = T.Td[0][B(s[c], 0)] ^ T.Td[1][B(s[(c + 3) & 3], 1)] ^ T.Td[2][B(s[(c + 2) & 3], 2)] ^
             T.Td[3][B(s[(c + 1) & 3], 3)] ^ rk[c];
    std::memcpy(s, t, sizeof s);
  }
  rk += 4;
  auto* dst = static_cast<uint8_t*>(out);
  for (int c = 0; c < 4; ++c) {
    uint32_t v = uint32_t(T.Si[B(s[c], 0)]) << 24 | uint32_t(T.Si[B(s[(c + 3) & 3], 1)]) << 16 |
                 uint32_t(T.Si[B(s[(c + 2) & 3], 2)]) << 8 | T.Si[B(s[(c + 1) & 3], 3)];
    PutBE(dst + 4 * c, v ^ rk[c]);
  }
  return 0;
}

}  // namespace CRYPTO
