// SPDX-License-Identifier: GPL-2.0-or-later
// AES through the block-cipher factory: the standard's known answers, openssl
// over many blocks, and the factory's failures.
#include <gtest/gtest.h>

#include "engine/cryptolibs/src/block.h"
#include "engine/cryptolibs/tests/crypto_test_util.h"

namespace aes_test {

namespace {

using namespace cryptotest;
using CRYPTO::IBlockCipher;

// Checks AES through CreateBlockCipher and IBlockCipher: fixed vectors, comparison with openssl,
// null arguments, unknown types and failed allocations. Made bundles a log, a counting memory
// manager and one cipher, which the tests fill in through the factory. The two factory tests use
// plain locals instead, as they expect no cipher to come out.
struct Made {
  RecordingLog log;
  TestMemory mem;
  IBlockCipher* cipher = nullptr;
  // Runs also when an ASSERT leaves the test early, so the leak check covers that path too. The
  // cipher must go first, since its own memory is in the count.
  ~Made() {
    if (cipher) cipher->Destroy();
    EXPECT_EQ(mem.live, 0) << "memory left behind";
  }
};

TEST(Aes, KnownAnswersOfTheStandardBothWays) {
  const struct {
    unsigned type;
    const char* key;
    const char* plain;
    const char* cipher;
  } cases[] = {
      // FIPS-197 appendix C.1 to C.3
      {1, "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
       "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {2, "000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
       "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {3, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
      // FIPS-197 appendix B
      {1, "2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
       "3925841d02dc09fbdc118597196a0b32"},
  };
  for (const auto& c : cases) {
    // A new object for each case, so no key schedule carries over and the memory check applies to
    // one case at a time.
    Made m;
    ASSERT_EQ(CRYPTO::CreateBlockCipher(&m.log, &m.mem, c.type, &m.cipher), 0u);
    const Bytes key = FromHex(c.key);
    // The vector itself sets the expected size: the 48 hex digits of the type 2 key are 24 bytes.
    EXPECT_EQ(m.cipher->GetKeySize(), key.size());
    EXPECT_EQ(m.cipher->GetBlockSize(), 16u);
    ASSERT_EQ(m.cipher->SetKey(key.data()), 0u);
    const Bytes plain = FromHex(c.plain);
    Bytes out(16);
    ASSERT_EQ(m.cipher->Encrypt(plain.data(), out.data()), 0u);
    EXPECT_EQ(ToHex(out), c.cipher) << c.key;
    Bytes back(16);
    ASSERT_EQ(m.cipher->Decrypt(out.data(), back.data()), 0u);
    EXPECT_EQ(ToHex(back), c.plain) << c.key;
    // In place, as counter mode does not need but callers may.
    ASSERT_EQ(m.cipher->Decrypt(out.data(), out.data()), 0u);
    EXPECT_EQ(ToHex(out), c.plain);
  }
}

TEST(Aes, AgreesWithOpensslOverManyBlocksAndRekeys) {
  for (unsigned type = 1; type <= 3; ++type) {
    Made m;
    ASSERT_EQ(CRYPTO::CreateBlockCipher(&m.log, &m.mem, type, &m.cipher), 0u);
    for (uint32_t round = 0; round < 2; ++round) {  // a second key replaces the first fully
      // The second argument changes with type and round, 77 and 78 for type 1 and 154 and 155 for
      // type 2, so the two rounds ask for different keys.
      const Bytes key = Pattern(m.cipher->GetKeySize(), 77 * type + round);
      ASSERT_EQ(m.cipher->SetKey(key.data()), 0u);
      // 64 blocks, 1024 bytes in all. The interface takes one block at a time, and in ECB mode
      // blocks do not depend on each other, so the joined output can be compared with a single
      // openssl run.
      const Bytes plain = Pattern(16 * 64, 5 + type + round);
      Bytes ours(plain.size());
      for (size_t i = 0; i < plain.size(); i += 16)
        ASSERT_EQ(m.cipher->Encrypt(plain.data() + i, ours.data() + i), 0u);
      EXPECT_EQ(ToHex(ours), ToHex(OpensslEcb(key, plain))) << "type " << type;
      Bytes back(plain.size());
      for (size_t i = 0; i < plain.size(); i += 16)
        ASSERT_EQ(m.cipher->Decrypt(ours.data() + i, back.data() + i), 0u);
      EXPECT_EQ(back, plain);
    }
  }
}

TEST(Aes, NullKeyIsTheZeroKey) {
  Made m;
  ASSERT_EQ(CRYPTO::CreateBlockCipher(&m.log, &m.mem, 1, &m.cipher), 0u);
  // Compared with a fixed answer below, not with a second cipher given sixteen zero bytes, so a
  // mistake shared by both ways of setting the key would still show.
  ASSERT_EQ(m.cipher->SetKey(nullptr), 0u);
  const Bytes zero(16, 0);
  Bytes out(16);
  ASSERT_EQ(m.cipher->Encrypt(zero.data(), out.data()), 0u);
  EXPECT_EQ(ToHex(out), "66e94bd4ef8a2c3b884cfa59ca342b2e");  // AES-128, zero key and block
}

TEST(Aes, NullBlocksAreRefusedAndLogged) {
  Made m;
  ASSERT_EQ(CRYPTO::CreateBlockCipher(&m.log, &m.mem, 1, &m.cipher), 0u);
  Bytes b(16);
  // One call lacks its input and the other its output, so both pointers are covered. No key is
  // set, as the arguments alone must cause the refusal.
  EXPECT_EQ(m.cipher->Encrypt(nullptr, b.data()), 0xA0000101u);
  EXPECT_EQ(m.cipher->Decrypt(b.data(), nullptr), 0xA0000101u);
  EXPECT_TRUE(m.log.Has(0xA0000101u));
}

TEST(BlockCipherFactory, RefusesWhatItCannotMake) {
  RecordingLog log;
  TestMemory mem;
  // A marker that is compared but never dereferenced. Starting from null would hide a factory that
  // writes null on failure.
  IBlockCipher* const sentinel = reinterpret_cast<IBlockCipher*>(0x1);
  for (unsigned type : {0u, 4u, 99u}) {
    IBlockCipher* out = sentinel;
    EXPECT_EQ(CRYPTO::CreateBlockCipher(&log, &mem, type, &out), 0xA0000124u) << type;
    EXPECT_EQ(out, sentinel);
  }
  EXPECT_TRUE(log.Has(0xA0000124u));
  IBlockCipher* out = sentinel;
  EXPECT_EQ(CRYPTO::CreateBlockCipher(nullptr, &mem, 1, &out), 0xA0000101u);
  EXPECT_EQ(CRYPTO::CreateBlockCipher(&log, nullptr, 1, &out), 0xA0000101u);
  EXPECT_EQ(CRYPTO::CreateBlockCipher(&log, &mem, 1, nullptr), 0xA0000101u);
  EXPECT_EQ(out, sentinel);
  EXPECT_EQ(mem.live, 0);
}

TEST(BlockCipherFactory, FailedAllocationsLeaveNothingBehind) {
  // Allocations: the object, the key buffer, the two key schedules.
  for (int failAt = 1; failAt <= 4; ++failAt) {
    RecordingLog log;
    TestMemory mem;
    // At 3, for example, the object and the key buffer already exist when the first key schedule
    // fails, and both must be released for live to return to 0.
    mem.failAt = failAt;
    IBlockCipher* out = nullptr;
    EXPECT_EQ(CRYPTO::CreateBlockCipher(&log, &mem, 3, &out), 0xA0000107u) << failAt;
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(mem.live, 0) << failAt;
    EXPECT_TRUE(log.Has(0xA0000107u));
  }
}

}  // namespace

}  // namespace aes_test
