// SPDX-License-Identifier: GPL-2.0-or-later
// Counter mode over AES against openssl over the same counter blocks, and
// the set-up rules of the counter-mode cipher.
#include <gtest/gtest.h>

#include "compat/omvl/services/omvl_errors.h"
#include "engine/cryptolibs/src/block.h"
#include "engine/cryptolibs/src/ctrstream.h"
#include "engine/cryptolibs/tests/crypto_test_util.h"

namespace {

using namespace cryptotest;
using CRYPTO::IBlockCipher;
using CRYPTO::IStreamCipher;

// Checks the counter-mode cipher from two sides. The fixture pairs a real AES block cipher with
// the mode, so its output can be compared with openssl, while a fake block cipher with a chosen
// block size and result drives the set-up and failure paths. Ownership runs through both: a
// successful create hands the block cipher to the stream cipher, whose Destroy ends both, and a
// failed one leaves it with the caller. The fixture therefore calls Destroy first and only then
// checks that no allocation is live.
struct Ctr {
  explicit Ctr(unsigned type) {
    IBlockCipher* block = nullptr;
    EXPECT_EQ(CRYPTO::CreateBlockCipher(&log, &mem, type, &block), 0u);
    EXPECT_EQ(CRYPTO::CreateCtrModeStreamCipher(&log, &mem, block, &cipher), 0u);
  }
  ~Ctr() {
    if (cipher) cipher->Destroy();  // destroys the block cipher too
    EXPECT_EQ(mem.live, 0) << "memory left behind";
  }
  RecordingLog log;
  TestMemory mem;
  IStreamCipher* cipher = nullptr;
};

TEST(CtrMode, AgreesWithOpensslOverTheSameCounterBlocks) {
  const struct {
    const char* iv;
    size_t n;
  } cases[] = {
      {"000102030405060708090a0b0c0d0e0f", 16},
      {"f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff", 100},  // a short last piece
      {"0123456789abcdef00000000fdffffff", 81},   // the counter wraps inside the run
      {"00000000000000000000000000000000", 1},
      {"ffffffffffffffffffffffffffffffff", 4096},
  };
  // Types 1 to 3 take keys of 16, 24 and 32 bytes. One cipher object serves all five IVs of a
  // type, so SetIV must fully replace the previous counter.
  for (unsigned type = 1; type <= 3; ++type) {
    Ctr c(type);
    const Bytes key = Pattern(c.cipher->GetKeySize(), 100 + type);
    ASSERT_EQ(c.cipher->SetKey(key.data()), 0u);
    for (const auto& k : cases) {
      const Bytes iv = FromHex(k.iv);
      ASSERT_EQ(c.cipher->SetIV(iv.data()), 0u);
      const Bytes plain = Pattern(k.n, static_cast<uint32_t>(k.n));
      Bytes data = plain;
      ASSERT_EQ(c.cipher->AddKeystream(data.data(), static_cast<unsigned>(k.n)), 0u);
      const Bytes ks = OpensslCtrKeystream(key, iv, k.n);
      // XORing openssl's keystream over the ciphertext must give the plaintext back. In the third
      // case the tail fd ff ff ff is 0xFFFFFFFD, so the blocks use 0xFFFFFFFE, 0xFFFFFFFF, then 0;
      // 81 bytes need six blocks, the last for a single byte.
      for (size_t i = 0; i < k.n; ++i) data[i] ^= ks[i];
      EXPECT_EQ(data, plain) << "type " << type << " iv " << k.iv << " n " << k.n;
    }
  }
}

TEST(CtrMode, AllOnesCounterStartsAtZeroWithoutCarry) {
  Ctr c(1);
  const Bytes key = Pattern(16, 1);
  ASSERT_EQ(c.cipher->SetKey(key.data()), 0u);
  const Bytes iv = FromHex("a1a2a3a4a5a6a7a8a9aaabacffffffff");
  ASSERT_EQ(c.cipher->SetIV(iv.data()), 0u);
  Bytes data(16, 0);
  ASSERT_EQ(c.cipher->AddKeystream(data.data(), 16), 0u);
  // The data was all zeros, so it now holds the bare keystream: the cipher of the first counter
  // block. Adding 1 to ffffffff gives 00000000, and the byte ac before it must not become ad.
  EXPECT_EQ(ToHex(data), ToHex(OpensslEcb(key, FromHex("a1a2a3a4a5a6a7a8a9aaabac00000000"))));
}

TEST(CtrMode, EveryCallStartsFromTheIvAgain) {
  Ctr c(2);
  // The key and IV vectors are temporaries that die with their statements, so the later calls pass
  // only if the cipher no longer reads through these pointers.
  ASSERT_EQ(c.cipher->SetKey(Pattern(24, 2).data()), 0u);
  ASSERT_EQ(c.cipher->SetIV(Pattern(16, 3).data()), 0u);
  Bytes a(70, 0), b(70, 0);
  ASSERT_EQ(c.cipher->AddKeystream(a.data(), 70), 0u);
  ASSERT_EQ(c.cipher->AddKeystream(b.data(), 70), 0u);
  EXPECT_EQ(a, b);
  // A third run puts the same keystream over a once more and cancels it, leaving zeros.
  ASSERT_EQ(c.cipher->AddKeystream(a.data(), 70), 0u);
  EXPECT_EQ(a, Bytes(70, 0));
  // A null IV is the zero counter block.
  ASSERT_EQ(c.cipher->SetIV(nullptr), 0u);
  Bytes z1(20, 0);
  ASSERT_EQ(c.cipher->AddKeystream(z1.data(), 20), 0u);
  const Bytes zeros(16, 0);
  ASSERT_EQ(c.cipher->SetIV(zeros.data()), 0u);
  Bytes z2(20, 0);
  ASSERT_EQ(c.cipher->AddKeystream(z2.data(), 20), 0u);
  EXPECT_EQ(z1, z2);
}

TEST(CtrMode, SizesComeFromTheBlockCipher) {
  for (unsigned type = 1; type <= 3; ++type) {
    Ctr c(type);
    EXPECT_EQ(c.cipher->GetKeySize(), 8u + 8u * type);
    EXPECT_EQ(c.cipher->GetIVSize(), 16u);
  }
  Ctr c(1);
  EXPECT_EQ(c.cipher->AddKeystream(nullptr, 1), 0xA0000101u);
  EXPECT_TRUE(c.log.Has(0xA0000101u));
}

// A block cipher whose block size and Encrypt result the test chooses.
class FakeBlock final : public IBlockCipher {
 public:
  FakeBlock(uint32_t blockSize, int* destroyed) : size_(blockSize), destroyed_(destroyed) {}
  void Destroy() override {
    ++*destroyed_;
    delete this;
  }
  uint32_t GetKeySize() override { return 16; }
  uint32_t SetKey(const void*) override { return 0; }
  uint32_t GetBlockSize() override { return size_; }
  // The call is counted before the limit is tested: with failAfter = 2, calls 1 and 2 copy and
  // call 3 fails with out unwritten. Zero means no limit.
  uint32_t Encrypt(const void* in, void* out) override {
    ++encrypts;
    if (failAfter && encrypts > failAfter) return OMVL::OMVL_E_BAD_STATE;
    // Built with the other tests of its batch, g++ inlines this into a
    // caller it cannot prove passes a block, and warns of a null copy.
    if (in != nullptr) std::memcpy(out, in, size_);
    return 0;
  }
  uint32_t Decrypt(const void*, void*) override { return 0; }
  int encrypts = 0;
  int failAfter = 0;

 private:
  // Private, so the object can only live on the heap and end through Destroy, which also counts
  // the end in the test's own variable.
  ~FakeBlock() = default;
  uint32_t size_;
  int* destroyed_;
};

TEST(CtrMode, SetUpFailuresLeaveTheBlockCipherToTheCaller) {
  RecordingLog log;
  TestMemory mem;
  int destroyed = 0;
  // Three bytes cannot hold the four-byte counter, so this size is refused; blocks of four bytes
  // are accepted in the tests below.
  auto* tiny = new FakeBlock(3, &destroyed);
  IStreamCipher* out = nullptr;
  EXPECT_EQ(CRYPTO::CreateCtrModeStreamCipher(&log, &mem, tiny, &out), 0xFFFFFFFFu);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(destroyed, 0);
  EXPECT_TRUE(log.Has(0xFFFFFFFFu));
  EXPECT_EQ(CRYPTO::CreateCtrModeStreamCipher(&log, &mem, nullptr, &out), 0xA0000101u);
  EXPECT_EQ(CRYPTO::CreateCtrModeStreamCipher(nullptr, &mem, tiny, &out), 0xA0000101u);
  // Allocations: the object, the counter block, the keystream block.
  auto* fit = new FakeBlock(16, &destroyed);
  // The same block cipher goes into all three rounds, which works only because a failed create
  // does not destroy it. With failAt = 3 the first two allocations succeed and must be given back,
  // hence the check on live.
  for (int failAt = 1; failAt <= 3; ++failAt) {
    TestMemory failing;
    failing.failAt = failAt;
    EXPECT_EQ(CRYPTO::CreateCtrModeStreamCipher(&log, &failing, fit, &out), 0xA0000107u);
    EXPECT_EQ(failing.live, 0);
  }
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(destroyed, 0);
  tiny->Destroy();
  fit->Destroy();
  EXPECT_EQ(mem.live, 0);
}

TEST(CtrMode, SecondInitIsRefused) {
  RecordingLog log;
  TestMemory mem;
  int destroyed = 0;
  IStreamCipher* out = nullptr;
  ASSERT_EQ(CRYPTO::CreateCtrModeStreamCipher(&log, &mem, new FakeBlock(4, &destroyed), &out), 0u);
  // The create call has already initialised the object, so a further Init must be refused, and
  // Destroy must still release everything exactly once.
  EXPECT_EQ(static_cast<CRYPTO::CCtrCipher*>(out)->Init(), 0xFFFFFFFFu);
  out->Destroy();
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(mem.live, 0);
}

TEST(CtrMode, FailingEncryptStopsAndRestoresTheCounter) {
  RecordingLog log;
  TestMemory mem;
  int destroyed = 0;
  auto* block = new FakeBlock(4, &destroyed);  // a four-byte "cipher" that copies
  IStreamCipher* out = nullptr;
  ASSERT_EQ(CRYPTO::CreateCtrModeStreamCipher(&log, &mem, block, &out), 0u);
  const uint8_t iv[4] = {0x10, 0, 0, 0};
  ASSERT_EQ(out->SetIV(iv), 0u);
  block->failAfter = 2;
  Bytes data(12, 0);
  EXPECT_EQ(out->AddKeystream(data.data(), 12), OMVL::OMVL_E_BAD_STATE);
  // Two pieces done with counters 0x11 and 0x12, the third untouched.
  EXPECT_EQ(ToHex(data), "110000001200000000000000");
  // The fake has counted three calls by now, so a limit of 2 would fail every further one; zero
  // lifts it. The next output starts at 0x11 again, not 0x13, because the failed run put the
  // counter back to the IV.
  block->failAfter = 0;
  Bytes again(4, 0);
  ASSERT_EQ(out->AddKeystream(again.data(), 4), 0u);
  EXPECT_EQ(ToHex(again), "11000000");
  out->Destroy();
  EXPECT_EQ(destroyed, 1);
}

}  // namespace
