// SPDX-License-Identifier: GPL-2.0-or-later
// The Ketra stream cipher: its frozen tables, its keystream against a plain
// second implementation without the window fold-back, and the behaviour of
// the stream-cipher interface.
#include <gtest/gtest.h>

#include <set>

#include "engine/cryptolibs/src/stream.h"
#include "engine/cryptolibs/tests/crypto_test_util.h"
#include "ketra/ketra_generator.h"
#include "ketra/ketra_tables.h"
#include "testsupport/treepaths.h"

namespace ketra_test {

namespace {

using namespace cryptotest;
using CRYPTO::IStreamCipher;

// Tests the Ketra cipher at three levels: its constant tables, the generator state stepped
// directly, and the object behind the stream-cipher interface. The expected keystream comes from a
// Python program that reads the cases from a temporary file and prints one hex line for each. The
// fixture sets key and IV anew for every keystream it draws, so one object can serve many cases,
// and it checks for live allocations only after Destroy. The last test covers what the factory
// refuses and how it cleans up.
struct Made {
  Made() { EXPECT_EQ(CRYPTO::CreateStreamCipher(&log, &mem, 1, &cipher), 0u); }
  ~Made() {
    if (cipher) cipher->Destroy();
    EXPECT_EQ(mem.live, 0) << "memory left behind";
  }
  // An empty key or IV is passed as a null pointer, which is how the tests reach the defaults.
  // Running the cipher over zeros makes the result the keystream itself.
  Bytes Keystream(const Bytes& key, const Bytes& iv, size_t n) {
    EXPECT_EQ(cipher->SetKey(key.empty() ? nullptr : key.data()), 0u);
    EXPECT_EQ(cipher->SetIV(iv.empty() ? nullptr : iv.data()), 0u);
    Bytes b(n, 0);
    EXPECT_EQ(cipher->AddKeystream(b.data(), static_cast<unsigned>(n)), 0u);
    return b;
  }
  RecordingLog log;
  TestMemory mem;
  IStreamCipher* cipher = nullptr;
};

TEST(KetraTables, HaveTheShapesTheirRolesNeed) {
  std::set<int> sub(CRYPTO::g_pTabSub1, CRYPTO::g_pTabSub1 + 256);
  EXPECT_EQ(sub.size(), 256u) << "g_pTabSub1 is not a permutation";
  for (const uint16_t* pi : {CRYPTO::g_pPI1, CRYPTO::g_pPI2, CRYPTO::g_pPI3}) {
    std::set<int> seen(pi, pi + 1024);
    EXPECT_EQ(seen.size(), 1024u);
    // 1024 different unsigned values with the largest below 1024 must be exactly 0 to 1023; the
    // set is sorted, so rbegin is the largest.
    EXPECT_LT(*seen.rbegin(), 1024);
  }
  for (const uint8_t* gi : {CRYPTO::g_pGI1, CRYPTO::g_pGI2, CRYPTO::g_pGI3}) {
    int count[256] = {};
    for (int i = 0; i < 1024; ++i) ++count[gi[i]];
    // 1024 entries spread evenly over 256 byte values give four of each.
    for (int v = 0; v < 256; ++v) ASSERT_EQ(count[v], 4) << v;
  }
  for (int i = 1; i < 5; ++i) EXPECT_EQ(CRYPTO::g_KetraMixStart[i], CRYPTO::g_KetraMixStart[0]);
}

TEST(KetraTables, DataFileIsWhatTheGeneratorDraws) {
  int status = -1;
  const std::string said = Shell(
      std::string("python3 ") + vxtest::SourceDir() + "/tools/gen_ketra_tables.py --check 2>&1",
      &status);
  EXPECT_EQ(status, 0) << said;
}

TEST(Ketra, MatchesAPlainImplementationAcrossManyFolds) {
  struct Case {
    Bytes key, iv;
    size_t n;
  };
  // A step yields three bytes, so the lengths cover whole and broken steps: 301 is 100 steps and
  // one byte, 302 leaves two bytes, 3601 is 1200 steps and one, and 2 is less than a single step.
  const std::vector<Case> cases = {
      {Bytes(16, 0), Bytes(4, 0), 40},
      {FromHex("000102030405060708090a0b0c0d0e0f"), FromHex("00000001"), 301},
      {FromHex("ffffffffffffffffffffffffffffffff"), FromHex("ffffffff"), 302},
      {Pattern(16, 1), Pattern(4, 2), 1500},  // 500 steps: five fold-backs
      {Pattern(16, 3), FromHex("80000003"), 3601},
      {Pattern(16, 4), FromHex("deadbeef"), 2},
  };
  TempDir dir;
  {
    // The inner scope closes the stream, so the cases are on disk before the shell command reads
    // them.
    std::ofstream in(dir.file("cases"));
    for (const auto& c : cases) in << ToHex(c.key) << ' ' << ToHex(c.iv) << ' ' << c.n << '\n';
  }
  int status = -1;
  const std::string out = Shell(std::string("python3 ") + vxtest::SourceDir() +
                                    "/engine/cryptolibs/tests/ketra_reference.py " +
                                    vxtest::SourceDir() + " < " + dir.file("cases"),
                                &status);
  ASSERT_EQ(status, 0) << out;
  std::istringstream lines(out);
  Made m;
  for (const auto& c : cases) {
    std::string expected;
    // Lines are matched to cases by order alone, so a missing one ends the test.
    ASSERT_TRUE(std::getline(lines, expected)) << "python3 gave fewer lines";
    EXPECT_EQ(ToHex(m.Keystream(c.key, c.iv, c.n)), expected) << ToHex(c.key) << " n=" << c.n;
  }
}

TEST(Ketra, NoKeyAndNoIvAreZeros) {
  Made m;
  EXPECT_EQ(m.Keystream({}, {}, 64), m.Keystream(Bytes(16, 0), Bytes(4, 0), 64));
}

TEST(Ketra, ShortAndEmptyRunsArePrefixesOfTheKeystream) {
  Made m;
  const Bytes key = Pattern(16, 9), iv = Pattern(4, 10);
  const Bytes full = m.Keystream(key, iv, 3);
  // One and two bytes use only part of a three-byte step; the unused rest must not change what
  // comes out.
  for (size_t n : {1u, 2u})
    EXPECT_EQ(m.Keystream(key, iv, n), Bytes(full.begin(), full.begin() + n));
  Bytes data = {0x11, 0x22};
  EXPECT_EQ(m.cipher->AddKeystream(data.data(), 0), 0u);
  EXPECT_EQ(data, (Bytes{0x11, 0x22}));
}

TEST(Ketra, EveryCallStartsAfreshSoTwiceRestores) {
  Made m;
  ASSERT_EQ(m.cipher->SetKey(Pattern(16, 5).data()), 0u);
  ASSERT_EQ(m.cipher->SetIV(Pattern(4, 6).data()), 0u);
  const Bytes plain = Pattern(1000, 7);
  Bytes data = plain;
  ASSERT_EQ(m.cipher->AddKeystream(data.data(), 1000), 0u);
  // Without this check a cipher that left the data alone would pass the comparison below.
  EXPECT_NE(data, plain);
  ASSERT_EQ(m.cipher->AddKeystream(data.data(), 1000), 0u);
  EXPECT_EQ(data, plain);
}

TEST(Ketra, OnlyTheFirstThirteenKeyBytesCount) {
  Made m;
  Bytes a = Pattern(16, 11), b = a, c = a;
  // b differs from a only in bytes 13 and 15, past the thirteen that count; c differs in byte 12,
  // the last that does.
  b[13] ^= 0xFF;
  b[15] ^= 0x01;
  c[12] ^= 0x01;
  const Bytes iv = Pattern(4, 12);
  EXPECT_EQ(m.Keystream(a, iv, 90), m.Keystream(b, iv, 90));
  EXPECT_NE(m.Keystream(a, iv, 90), m.Keystream(c, iv, 90));
}

TEST(Ketra, EveryIvBitCounts) {
  // The registers take only the IV's upper 30 bits; its low two bits still
  // enter through the key set-up.
  Made m;
  const Bytes key = Pattern(16, 13);
  const Bytes base = m.Keystream(key, Bytes(4, 0), 30);
  for (int bit = 0; bit < 32; ++bit) {
    Bytes iv(4, 0);
    // Sets a single bit per round: bit 9, for example, gives byte 1 the value 0x02. Each IV thus
    // differs from the zero IV of base in one bit.
    iv[bit / 8] = static_cast<uint8_t>(1 << (bit % 8));
    EXPECT_NE(m.Keystream(key, iv, 30), base) << bit;
  }
}

TEST(Ketra, InterfaceSizesAndNullData) {
  Made m;
  EXPECT_EQ(m.cipher->GetKeySize(), 16u);
  EXPECT_EQ(m.cipher->GetIVSize(), 4u);
  EXPECT_EQ(m.cipher->AddKeystream(nullptr, 5), 0xA0000101u);
  EXPECT_TRUE(m.log.Has(0xA0000101u));
}

TEST(KetraGenerator, FoldKeepsTheWindowInBounds) {
  // The state is the whole memory the generator touches: 200 folds later it
  // still has produced exactly what the cipher object produces.
  CRYPTO::KetraState s;
  const Bytes key = Pattern(16, 21), iv = Pattern(4, 22);
  CRYPTO::CloudInit(&s, key.data(), iv.data());
  Bytes ks;
  for (int i = 0; i < 20000; ++i) {
    uint8_t out[3];
    CRYPTO::CloudStep(&s, out);
    ks.insert(ks.end(), out, out + 3);
    // Checked after each step, so a position outside 12 to 1212 stops the test at once. The 20000
    // steps give 60000 bytes, which are then compared with the cipher object's output in one
    // piece.
    ASSERT_GE(s.p, 12);
    ASSERT_LE(s.p, 1212);
  }
  Made m;
  EXPECT_EQ(m.Keystream(key, iv, ks.size()), ks);
}

TEST(StreamCipherFactory, RefusesWhatItCannotMake) {
  RecordingLog log;
  TestMemory mem;
  // A marker that is only compared, not dereferenced. Being neither null nor a real object, it
  // reveals any write to out on a failed call, even one that stores null.
  IStreamCipher* const sentinel = reinterpret_cast<IStreamCipher*>(0x1);
  IStreamCipher* out = sentinel;
  EXPECT_EQ(CRYPTO::CreateStreamCipher(&log, &mem, 2, &out), 0xA0000124u);
  EXPECT_EQ(CRYPTO::CreateStreamCipher(&log, &mem, 0, &out), 0xA0000124u);
  EXPECT_TRUE(log.Has(0xA0000124u));
  EXPECT_EQ(CRYPTO::CreateStreamCipher(nullptr, &mem, 1, &out), 0xA0000101u);
  EXPECT_EQ(CRYPTO::CreateStreamCipher(&log, nullptr, 1, &out), 0xA0000101u);
  EXPECT_EQ(CRYPTO::CreateStreamCipher(&log, &mem, 1, nullptr), 0xA0000101u);
  EXPECT_EQ(out, sentinel);
  // Allocations: the object, the key buffer, the IV buffer.
  for (int failAt = 1; failAt <= 3; ++failAt) {
    // A new memory manager each round starts the count at zero, so failAt = 2 lets the object
    // through and fails the key buffer; live must then be back at 0.
    TestMemory failing;
    failing.failAt = failAt;
    out = sentinel;
    EXPECT_EQ(CRYPTO::CreateStreamCipher(&log, &failing, 1, &out), 0xA0000107u) << failAt;
    EXPECT_EQ(out, sentinel);
    EXPECT_EQ(failing.live, 0) << failAt;
  }
}

}  // namespace

}  // namespace ketra_test
