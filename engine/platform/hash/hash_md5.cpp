// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/platform/hash/hash_md5.h"

#include <cstring>

#include "prim/byteorder.h"

namespace {

// Computes MD5 with one 64-byte block buffer and four chaining words. Init sets the starting
// words, AddBuff copies each block in and runs Transform on it, and its final call pads the
// message and marks the state finished. Only then does get write the digest, and Init must run
// again before more data is accepted.
enum : uint32_t { kUnset = 0, kRunning = 1, kFinished = 2 };

// floor(abs(sin(i + 1)) x 2^32)
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// n must lie between 1 and 31, since a shift by 32 is undefined; kShift stays within 4 to 23.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

OMVL_Md5::OMVL_Md5(const void* data, uint32_t length) {
  Init();
  AddBuff(data, length, true);
}

void OMVL_Md5::Init() {
  m_A = 0x67452301;
  m_B = 0xEFCDAB89;
  m_C = 0x98BADCFE;
  m_D = 0x10325476;
  m_Length = 0;
  m_Status = kRunning;
}

void OMVL_Md5::Transform() {
  uint32_t X[16];
  for (int i = 0; i < 16; ++i) X[i] = le::u32(m_Block + 4 * i);
  uint32_t a = m_A, b = m_B, c = m_C, d = m_D;
  for (int i = 0; i < 64; ++i) {
    const int round = i / 16;
    uint32_t f;
    int g;
    switch (round) {
      case 0:
        f = (b & c) | (~b & d);
        g = i;
        break;
      case 1:
        f = (d & b) | (~d & c);
        // Step 17, for example, takes word (5 * 17 + 1) % 16 = 6 and rotates by kShift[1][1] = 9.
        g = (5 * i + 1) % 16;
        break;
      case 2:
        f = b ^ c ^ d;
        g = (3 * i + 5) % 16;
        break;
      default:
        f = c ^ (b | ~d);
        g = (7 * i) % 16;
        break;
    }
    // The old d becomes the new a, so it is saved before c overwrites it.
    const uint32_t t = d;
    d = c;
    c = b;
    b = b + Rotl(a + f + kSine[i] + X[g], kShift[round][i % 4]);
    a = t;
  }
  m_A += a;
  m_B += b;
  m_C += c;
  m_D += d;
}

int OMVL_Md5::AddBuff(const void* data, uint32_t length, bool final) {
  if (m_Status != kRunning) return MD5_E_STATE;
  if (!data && length) return MD5_E_STATE;
  const auto* p = static_cast<const uint8_t*>(data);
  m_Length += length;
  uint32_t left = length;
  while (left >= 64) {
    std::memcpy(m_Block, p, 64);
    Transform();
    p += 64;
    left -= 64;
  }
  // Bytes left over from a middle piece are not kept for the next call, so only the final piece
  // may end inside a block.
  if (!final) return left ? MD5_E_STATE : 0;

  if (left) std::memcpy(m_Block, p, left);
  m_Block[left] = 0x80;
  // The 0x80 byte must leave the last 8 bytes for the length. With 55 bytes left it just fits and
  // no zeros are needed; with 56 the block is filled up and hashed, and the length goes into a
  // second block of zeros.
  if (left + 1 > 56) {
    std::memset(m_Block + left + 1, 0, 64 - (left + 1));
    Transform();
    std::memset(m_Block, 0, 56);
  } else {
    std::memset(m_Block + left + 1, 0, 56 - (left + 1));
  }
  le::put<uint64_t>(m_Block + 56, m_Length << 3);
  Transform();
  m_Status = kFinished;
  return 0;
}

int OMVL_Md5::get(uint8_t digest[16]) const {
  if (m_Status != kFinished) return MD5_E_STATE;
  le::put<uint32_t>(digest, m_A);
  le::put<uint32_t>(digest + 4, m_B);
  le::put<uint32_t>(digest + 8, m_C);
  le::put<uint32_t>(digest + 12, m_D);
  return 0;
}
