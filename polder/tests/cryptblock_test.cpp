// SPDX-License-Identifier: GPL-2.0-or-later
// The container's cipher: positioned keystream, its symmetry, key blobs,
// the pseudo-random numbers and the CRC signer.
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "ketra/ketra_generator.h"
#include "polder/crc32sign.h"
#include "polder/cryptblock.h"

uint32_t ZlibCrc32(const uint8_t* data, size_t length);

namespace {

using Bytes = std::vector<uint8_t>;

const uint8_t kKey[16] = {'s', 'e', 'c', 'r', 'e', 't', '-', 'k', 'e', 'y', '-', '1', '3', 0, 0, 0};
const uint8_t kOtherKey[16] = {'s', 'e', 'c', 'r', 'e', 't', '-', 'k',
                               'e', 'y', '-', '1', '4', 0,   0,   0};

Bytes Plain(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 13 + 1);
  return b;
}

// The keystream straight from the shared generator, three bytes a step.
Bytes Keystream(size_t n) {
  CRYPTO::KetraState s;
  CRYPTO::CloudInit(&s, kKey, nullptr);
  Bytes k;
  uint8_t out[3];
  while (k.size() < n) {
    CRYPTO::CloudStep(&s, out);
    k.insert(k.end(), out, out + 3);
  }
  k.resize(n);
  return k;
}

TEST(CryptBlock, AnyRangeDeciphersFromItsPosition) {
  const Bytes plain = Plain(1000);
  Bytes c = plain;
  ASSERT_EQ(olEncryptBlock(c.data(), 1000, kKey, 0), 1000u);
  const Bytes ks = Keystream(1000);
  for (size_t i = 0; i < c.size(); ++i) ASSERT_EQ(c[i], plain[i] ^ ks[i]) << i;
  struct Range {
    uint32_t from, length;
  };
  for (const Range r :
       {Range{4, 6}, Range{0, 1}, Range{1, 2}, Range{2, 3}, Range{3, 997}, Range{998, 2}}) {
    Bytes part(c.begin() + r.from, c.begin() + r.from + r.length);
    olDecryptBlock(part.data(), r.length, kKey, r.from, nullptr);
    EXPECT_TRUE(std::equal(part.begin(), part.end(), plain.begin() + r.from))
        << r.from << "+" << r.length;
  }
  // Twice restores; a null IV is four zero bytes; another IV another stream.
  olEncryptBlock(c.data(), 1000, kKey, 0);
  EXPECT_EQ(c, plain);
  const uint8_t zeroIv[4] = {};
  const uint8_t iv[4] = {1, 2, 3, 4};
  Bytes a = plain, b = plain, d = plain;
  olDecryptBlock(a.data(), 1000, kKey, 0, zeroIv);
  olEncryptBlock(b.data(), 1000, kKey, 0);
  olDecryptBlock(d.data(), 1000, kKey, 0, iv);
  EXPECT_EQ(a, b);
  EXPECT_NE(d, b);
  // CryptBlock2 zero-pads a short key to the same stream as its padded form.
  Bytes e = plain;
  CryptBlock2(e.data(), 1000, nullptr, kKey, 13, 0);
  EXPECT_EQ(e, b);
}

TEST(KeyBlob, ValidatesWithItsKeyOnly) {
  uint8_t blob[polder::kKeyBlobBytes];
  ASSERT_EQ(olMakeKeyBlob(blob, kKey), polder::kKeyBlobBytes);
  EXPECT_EQ(olIsKeyBlobValid(blob, kKey), 1);
  EXPECT_EQ(olIsKeyBlobValid(blob, kOtherKey), 0);
  for (size_t i = 0; i < sizeof blob; i += 9) {
    uint8_t bad[sizeof blob];
    std::memcpy(bad, blob, sizeof blob);
    bad[i] ^= 0x40;
    EXPECT_EQ(olIsKeyBlobValid(bad, kKey), 0) << i;
  }
  // Its plain form: 96 bytes and their CRC-32, as zlib computes it.
  olDecryptBlock(blob, sizeof blob, kKey, 0, nullptr);
  uint32_t stored = 0;
  for (int i = 0; i < 4; ++i) stored |= uint32_t{blob[96 + i]} << (8 * i);
  EXPECT_EQ(stored, ZlibCrc32(blob, 96));
  EXPECT_EQ(Hash2(blob, 96), stored);
}

TEST(RandomNumber, FollowsTheStandardExampleGenerator) {
  SetRandomNumber2(0xABCD1234);
  EXPECT_EQ(SetRandomNumber2(0x12345), 0x1234) << "the low 16 bits of the old state";
  const uint32_t next = 0x12345u * 1103515245u + 12345u;
  EXPECT_EQ(GetRandomNumber2(), (next >> 16) & 0x7FFF);
}

TEST(Crc32Sign, SignsAndCatchesAChangedByte) {
  polder::CCrc32Sign signer;
  Bytes data = Plain(300);
  polder::_SIGNATURE_DESCRIPTOR d{};
  ASSERT_EQ(signer.SignBlock(&d, data.data(), 300), JRV_OK);
  ASSERT_EQ(d.length, 4u);
  EXPECT_EQ(signer.CheckSignature(&d, data.data(), 300), JRV_OK);
  data[0] ^= 1;
  EXPECT_EQ(signer.CheckSignature(&d, data.data(), 300), JRV_E_ARCHIVE_SIGNATURE);
  EXPECT_EQ(signer.SignBlock(nullptr, data.data(), 300), JRV_E_ARCHIVE_BAD_PARAM);
  EXPECT_EQ(signer.CheckSignature(&d, nullptr, 300), JRV_E_ARCHIVE_BAD_PARAM);
}

}  // namespace
