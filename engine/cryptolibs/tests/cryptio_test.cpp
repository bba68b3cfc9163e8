// SPDX-License-Identifier: GPL-2.0-or-later
// The encryption service: the stored key blob, passwords, data keys and
// block encryption of every provider kind.
#include <gtest/gtest.h>

#include "engine/cryptolibs/src/cryptio.h"
#include "engine/cryptolibs/src/ketra_tables.h"
#include "engine/cryptolibs/src/stream.h"
#include "engine/cryptolibs/tests/crypto_test_util.h"

namespace {

using namespace cryptotest;

constexpr uint32_t kRefused = 0xFFFFFFFFu;

uint32_t KeySizeOf(uint32_t kind) {
  switch (kind & 0xFFFF) {
    case 1: return 16;
    case 2: return 16;
    case 3: return 24;
    default: return 32;
  }
}

// Bit by bit, independent of the library's table.
uint32_t Crc32(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

// The key material that the provider's generator makes from `state`.
Bytes Material(uint32_t state, uint32_t blobLen) {
  Bytes b(blobLen, 0);
  const uint32_t n = blobLen - 4;
  for (uint32_t o = 0; o < n; o += 2) {
    state = state * 1103515245u + 12345u;
    const uint32_t v = (state >> 16) & 0x7FFF;
    b[o] = static_cast<uint8_t>(v);
    if (o + 1 < n) b[o + 1] = static_cast<uint8_t>(v >> 8);
  }
  const uint32_t crc = Crc32(b.data(), n);
  for (int i = 0; i < 4; ++i) b[n + i] = static_cast<uint8_t>(crc >> (8 * i));
  return b;
}

Bytes PasswordKey(const std::string& pwd, uint32_t keySize) {
  Bytes k(keySize, 0);
  std::memcpy(k.data(), pwd.data(), std::min<size_t>(pwd.size(), keySize));
  return k;
}

// The keystream of the kind's cipher, computed outside the provider:
// openssl for AES counter mode, the stream-cipher factory for Ketra.
Bytes Keystream(uint32_t kind, const Bytes& key, const Bytes& iv, size_t n) {
  if ((kind & 0xFFFF) != 1) {
    Bytes iv16(16, 0);
    std::memcpy(iv16.data(), iv.data(), std::min<size_t>(iv.size(), 16));
    return OpensslCtrKeystream(key, iv16, n);
  }
  RecordingLog log;
  TestMemory mem;
  CRYPTO::IStreamCipher* k = nullptr;
  EXPECT_EQ(CRYPTO::CreateStreamCipher(&log, &mem, 1, &k), 0u);
  Bytes iv4(4, 0);
  std::memcpy(iv4.data(), iv.data(), std::min<size_t>(iv.size(), 4));
  k->SetKey(key.data());
  k->SetIV(iv4.data());
  Bytes ks(n, 0);
  k->AddKeystream(ks.data(), static_cast<unsigned>(n));
  k->Destroy();
  return ks;
}

class Service {
 public:
  Service() { EXPECT_EQ(CRYPTO::CreateCryptIo(&log, &mem, &io), 0u); }
  ~Service() {
    for (auto* p : providers) p->Destroy();
    if (io) io->Destroy();
    EXPECT_EQ(mem.live, 0) << "memory left behind";
  }
  OMVL::ICrypt* Make(uint32_t kind) {
    OMVL::ICrypt* p = nullptr;
    EXPECT_EQ(io->CreateProvider(kind, &p), 0u) << kind;
    if (p) providers.push_back(p);
    return p;
  }
  RecordingLog log;
  TestMemory mem;
  OMVL::ICryptIo* io = nullptr;
  std::vector<OMVL::ICrypt*> providers;
};

uint32_t Gen(OMVL::ICrypt* p, const std::string& pwd, uint32_t len = 100, uint32_t seed = 0) {
  return p->GenKey(pwd.data(), static_cast<uint32_t>(pwd.size()), len, seed);
}
uint32_t Check(OMVL::ICrypt* p, const std::string& pwd, const Bytes& blob) {
  return p->CheckBlobKey(pwd.data(), static_cast<uint32_t>(pwd.size()), blob.data(),
                         static_cast<uint32_t>(blob.size()));
}
Bytes Stored(OMVL::ICrypt* p, uint32_t len = 100) {
  Bytes b(len, 0);
  uint32_t got = 0;
  EXPECT_EQ(p->GetBlobKey(b.data(), len, &got), 0u);
  EXPECT_EQ(got, len);
  return b;
}
Bytes Enc(OMVL::ICrypt* p, const Bytes& iv, const Bytes& plain) {
  Bytes d = plain;
  EXPECT_EQ(p->SetIV(iv.data(), static_cast<uint32_t>(iv.size())), 0u);
  uint32_t done = 0;
  EXPECT_EQ(p->Encrypt(d.data(), static_cast<uint32_t>(d.size()), &done), 0u);
  EXPECT_EQ(done, d.size());
  return d;
}

const uint32_t kKinds[] = {1, 2, 3, 4};

TEST(KeyBlob, StoredFormAndDataKeyOfEveryKind) {
  const std::string pwd = "correct horse battery staple, long";
  for (uint32_t kind : kKinds) {
    Service s;
    OMVL::ICrypt* p = s.Make(kind);
    ASSERT_EQ(Gen(p, pwd, 100, 0x1234), 0u);
    const Bytes plain = Material(0x1234, 100);
    const Bytes stored = Stored(p);
    // Bytes 96 to 99: the CRC-32 of the plain material, in clear.
    EXPECT_EQ(ToHex(stored.data() + 96, 4), ToHex(plain.data() + 96, 4)) << kind;
    // Bytes 0 to 95: the material under the password key and a zero IV.
    const Bytes ks = Keystream(kind, PasswordKey(pwd, KeySizeOf(kind)), Bytes(16, 0), 96);
    for (int i = 0; i < 96; ++i) ASSERT_EQ(stored[i], plain[i] ^ ks[i]) << kind << " at " << i;
    // The data key is the material's first key-size bytes; an 8-byte IV
    // per block is what the users give.
    const Bytes key(plain.begin(), plain.begin() + KeySizeOf(kind));
    const Bytes iv = FromHex("0102030405060708");
    const Bytes data = Pattern(1000, kind);
    const Bytes out = Enc(p, iv, data);
    const Bytes expect = Keystream(kind, key, iv, data.size());
    for (size_t i = 0; i < data.size(); ++i) ASSERT_EQ(out[i], data[i] ^ expect[i]) << kind;
  }
}

TEST(KeyBlob, FreshProvidersStartFromTheOneFixedState) {
  // With seed 0 every new provider makes the same material: the generator
  // state is a constant of the stored format.
  for (uint32_t kind : kKinds) {
    Service s;
    OMVL::ICrypt* a = s.Make(kind);
    OMVL::ICrypt* b = s.Make(kind);
    Bytes ba(100), bb(100);
    ASSERT_EQ(a->MakeBlobKey("pw", 2, ba.data(), 100), 0u);
    ASSERT_EQ(b->MakeBlobKey("pw", 2, bb.data(), 100), 0u);
    EXPECT_EQ(ba, bb);
    const Bytes plain = Material(CRYPTO::g_KeyBlobRandomStart, 100);
    EXPECT_EQ(ToHex(ba.data() + 96, 4), ToHex(plain.data() + 96, 4));
    // A second GenKey on the same provider continues the generator.
    ASSERT_EQ(Gen(a, "pw"), 0u);
    EXPECT_NE(Stored(a), ba);
  }
}

TEST(KeyBlob, Lengths) {
  Service s;
  OMVL::ICrypt* p = s.Make(2);
  ASSERT_EQ(Gen(p, "pw", 0), 0u);
  uint32_t len = 0;
  EXPECT_EQ(p->GetBlobKey(nullptr, 0, &len), 0u);
  EXPECT_EQ(len, 100u);
  EXPECT_EQ(p->GetBlobKey(nullptr, 0, nullptr), 0u);
  EXPECT_EQ(Gen(p, "pw", 99), 0xA0000101u);
  EXPECT_TRUE(s.log.Has(0xA0000101u));
  EXPECT_EQ(p->GenKey(nullptr, 2, 100, 0), 0xA0000101u);
  EXPECT_EQ(p->GenKey("pw", 0, 100, 0), 0xA0000101u);
  // The failures above kept the 100-byte blob.
  EXPECT_EQ(p->GetBlobKey(nullptr, 0, &len), 0u);
  EXPECT_EQ(len, 100u);

  // An odd material length: the check value overwrites the last word's
  // high byte.
  OMVL::ICrypt* odd = s.Make(1);
  ASSERT_EQ(Gen(odd, "pw", 101, 77), 0u);
  const Bytes stored = Stored(odd, 101);
  EXPECT_EQ(ToHex(stored.data() + 97, 4), ToHex(Material(77, 101).data() + 97, 4));
  EXPECT_EQ(Check(s.Make(1), "pw", stored), 0u);
}

TEST(KeyBlob, WritesExactlyItsLengthIntoALargerBuffer) {
  for (uint32_t kind : kKinds) {
    Service s;
    OMVL::ICrypt* p = s.Make(kind);
    ASSERT_EQ(Gen(p, "secret"), 0u);
    Bytes big(160, 0xEE);
    uint32_t got = 0;
    ASSERT_EQ(p->GetBlobKey(big.data(), 160, &got), 0u);
    EXPECT_EQ(got, 100u);
    for (size_t i = 100; i < 160; ++i) ASSERT_EQ(big[i], 0xEE);
    big.resize(100);
    EXPECT_EQ(Check(s.Make(kind), "secret", big), 0u);
    Bytes small(99, 0xEE);
    EXPECT_EQ(p->GetBlobKey(small.data(), 99, &got), 0xA0000101u);
    EXPECT_EQ(small, Bytes(99, 0xEE));
  }
}

TEST(KeyBlob, PasswordsCountUpToTheKeySize) {
  for (uint32_t kind : kKinds) {
    const uint32_t ks = KeySizeOf(kind);
    // Ketra keys take only 13 of their 16 bytes.
    const uint32_t counted = kind == 1 ? 13 : ks;
    const std::string pwd(40, 'p');
    Service s;
    OMVL::ICrypt* maker = s.Make(kind);
    Bytes blob(100);
    ASSERT_EQ(maker->MakeBlobKey(pwd.data(), 40, blob.data(), 100), 0u);

    OMVL::ICrypt* same = s.Make(kind);
    ASSERT_EQ(Check(same, pwd, blob), 0u);
    const Bytes plain = Pattern(64, 3);
    const Bytes iv = FromHex("1122334455667788");
    EXPECT_EQ(Enc(maker, iv, plain), Enc(same, iv, plain)) << kind;

    std::string wrong = pwd;
    wrong[counted - 1] = 'q';
    EXPECT_EQ(Check(s.Make(kind), wrong, blob), kRefused) << kind;
    EXPECT_EQ(Check(s.Make(kind), pwd.substr(0, counted - 1), blob), kRefused) << kind;

    std::string longer = pwd.substr(0, ks) + "anything after the key size";
    EXPECT_EQ(Check(s.Make(kind), longer, blob), 0u) << kind;
    EXPECT_TRUE(s.log.Has(kRefused));
  }
}

TEST(KeyBlob, ChangedPasswordRewrapsTheSameDataKey) {
  for (uint32_t kind : kKinds) {
    Service s;
    OMVL::ICrypt* p = s.Make(kind);
    ASSERT_EQ(Gen(p, "old password"), 0u);
    const Bytes oldBlob = Stored(p);
    const Bytes iv = FromHex("0000000000000001");
    const Bytes before = Enc(p, iv, Pattern(50, 1));
    ASSERT_EQ(p->ChangePwd("new password", 12), 0u);
    const Bytes newBlob = Stored(p);
    EXPECT_NE(newBlob, oldBlob);
    EXPECT_EQ(Check(s.Make(kind), "old password", newBlob), kRefused);
    OMVL::ICrypt* reopened = s.Make(kind);
    ASSERT_EQ(Check(reopened, "new password", newBlob), 0u);
    EXPECT_EQ(Enc(reopened, iv, Pattern(50, 1)), before) << kind;
    EXPECT_EQ(p->ChangePwd(nullptr, 3), 0xA0000101u);
    EXPECT_EQ(p->ChangePwd("x", 0), 0xA0000101u);
  }
}

TEST(KeyBlob, ARefusedBlobKeepsTheHeldOne) {
  for (uint32_t kind : kKinds) {
    Service s;
    OMVL::ICrypt* p = s.Make(kind);
    ASSERT_EQ(Gen(p, "mine"), 0u);
    const Bytes mine = Stored(p);
    const Bytes iv = FromHex("0a0b0c0d0e0f1011");
    const Bytes before = Enc(p, iv, Pattern(40, 2));

    OMVL::ICrypt* other = s.Make(kind);
    ASSERT_EQ(Gen(other, "theirs", 100, 999), 0u);
    const Bytes theirs = Stored(other);
    EXPECT_EQ(Check(p, "mine", theirs), kRefused) << kind;
    Bytes tampered = mine;
    tampered[5] ^= 1;
    EXPECT_EQ(Check(p, "mine", tampered), kRefused) << kind;

    EXPECT_EQ(Stored(p), mine);
    EXPECT_EQ(Enc(p, iv, Pattern(40, 2)), before) << kind;
    EXPECT_EQ(p->SetBlobKey("mine", 4, nullptr, 100), 0xA0000101u);
    EXPECT_EQ(p->SetBlobKey("mine", 4, mine.data(), 99), 0xA0000101u);
    EXPECT_EQ(p->SetBlobKey(nullptr, 4, mine.data(), 100), 0xA0000101u);
  }
}

TEST(KeyBlob, OnlyTheKindThatMadeABlobOpensIt) {
  Service s;
  for (uint32_t made : kKinds) {
    OMVL::ICrypt* maker = s.Make(made + 0x10000);
    ASSERT_EQ(Gen(maker, "pw", 100, 4242 + made), 0u);
    const Bytes blob = Stored(maker);
    for (uint32_t tried : kKinds)
      EXPECT_EQ(Check(s.Make(tried + 0x10000), "pw", blob), tried == made ? 0u : kRefused)
          << "made by " << made << ", tried " << tried;
  }
}

TEST(KeyBlob, NothingToWriteBeforeAKey) {
  Service s;
  OMVL::ICrypt* p = s.Make(3);
  Bytes b(100, 0x5A);
  uint32_t len = 7;
  EXPECT_EQ(p->GetBlobKey(b.data(), 100, &len), 0xA0000101u);
  EXPECT_EQ(p->GetBlobKey(nullptr, 0, &len), 0xA0000101u);
  EXPECT_EQ(b, Bytes(100, 0x5A));
  EXPECT_EQ(len, 7u);
}

TEST(Provider, EncryptDecryptAndIvRules) {
  for (uint32_t kind : kKinds) {
    Service s;
    OMVL::ICrypt* p = s.Make(kind);
    ASSERT_EQ(Gen(p, "pw", 100, 5), 0u);
    const Bytes plain = Pattern(333, kind);
    const Bytes iv = FromHex("a0a1a2a3a4a5a6a7");
    Bytes d = Enc(p, iv, plain);
    EXPECT_NE(d, plain);
    uint32_t done = 0;
    ASSERT_EQ(p->Decrypt(d.data(), static_cast<uint32_t>(d.size()), &done), 0u);
    EXPECT_EQ(d, plain);
    EXPECT_EQ(p->Encrypt(d.data(), 0, &done), 0xA0000101u);
    EXPECT_EQ(p->Encrypt(nullptr, 4, &done), 0xA0000101u);
    EXPECT_EQ(p->Encrypt(d.data(), 5, nullptr), 0u);

    // A longer IV is cut to the cipher's IV size, a shorter one padded.
    const Bytes longIv = FromHex("a0a1a2a3a4a5a6a700000000000000009999");
    EXPECT_EQ(Enc(p, longIv, plain), Enc(p, iv, plain)) << kind;
    EXPECT_NE(Enc(p, FromHex("a0a1a2a3"), plain), Enc(p, FromHex("a0a1a2a4"), plain));
    // A null IV is the zero IV.
    const Bytes withZero = Enc(p, Bytes(8, 0), plain);
    Bytes viaNull = plain;
    ASSERT_EQ(p->SetIV(nullptr, 0), 0u);
    ASSERT_EQ(p->Encrypt(viaNull.data(), static_cast<uint32_t>(viaNull.size()), nullptr), 0u);
    EXPECT_EQ(viaNull, withZero);
  }
}

TEST(Provider, TheBlobWrapUsesAZeroIvAndLeavesTheDataIv) {
  Service s;
  OMVL::ICrypt* p = s.Make(2);
  ASSERT_EQ(Gen(p, "pw", 100, 31), 0u);
  const Bytes iv = FromHex("5555555555555555");
  const Bytes first = Enc(p, iv, Pattern(48, 9));
  const Bytes stored = Stored(p);  // runs the cipher with the password key
  Bytes again = Pattern(48, 9);
  ASSERT_EQ(p->Encrypt(again.data(), 48, nullptr), 0u);
  EXPECT_EQ(again, first);
  EXPECT_EQ(Check(p, "pw", stored), 0u);
  Bytes third = Pattern(48, 9);
  ASSERT_EQ(p->Encrypt(third.data(), 48, nullptr), 0u);
  EXPECT_EQ(third, first);
}

TEST(CryptIo, KindsAndArguments) {
  Service s;
  OMVL::ICrypt* const sentinel = reinterpret_cast<OMVL::ICrypt*>(0x1);
  for (uint32_t kind : {0u, 5u, 0x10005u, 0xFFFFu}) {
    OMVL::ICrypt* out = sentinel;
    EXPECT_EQ(s.io->CreateProvider(kind, &out), 0xA0000124u) << kind;
    EXPECT_EQ(out, sentinel);
  }
  EXPECT_EQ(s.io->CreateProvider(1, nullptr), 0xA0000101u);
  EXPECT_TRUE(s.log.Has(0xA0000124u));
  // 0x10002 is AES-128 in counter mode: the same blob as kind 2.
  OMVL::ICrypt* a = s.Make(0x10002);
  OMVL::ICrypt* b = s.Make(2);
  ASSERT_EQ(Gen(a, "pw", 100, 8), 0u);
  ASSERT_EQ(Gen(b, "pw", 100, 8), 0u);
  EXPECT_EQ(Stored(a), Stored(b));

  RecordingLog log;
  TestMemory mem;
  OMVL::ICryptIo* io = nullptr;
  EXPECT_EQ(CRYPTO::CreateCryptIo(nullptr, &mem, &io), 0xA0000101u);
  EXPECT_EQ(CRYPTO::CreateCryptIo(&log, nullptr, &io), 0xA0000101u);
  EXPECT_EQ(CRYPTO::CreateCryptIo(&log, &mem, nullptr), 0xA0000101u);
  mem.failAt = 1;
  EXPECT_EQ(CRYPTO::CreateCryptIo(&log, &mem, &io), 0xA0000107u);
  EXPECT_EQ(io, nullptr);
  EXPECT_TRUE(log.Has(0xA0000107u));
}

TEST(CryptIo, ProvidersOutliveTheFactory) {
  RecordingLog log;
  TestMemory mem;
  OMVL::ICryptIo* io = nullptr;
  ASSERT_EQ(CRYPTO::CreateCryptIo(&log, &mem, &io), 0u);
  OMVL::ICrypt* p = nullptr;
  ASSERT_EQ(io->CreateProvider(4, &p), 0u);
  io->Destroy();
  ASSERT_EQ(Gen(p, "pw"), 0u);
  Enc(p, FromHex("00"), Pattern(10, 1));
  p->Destroy();
  EXPECT_EQ(mem.live, 0);
}

TEST(CryptIo, RunningOutOfMemoryLeavesNothingBehind) {
  for (uint32_t kind : kKinds) {
    // Find how many allocations a provider takes, then fail each in turn.
    int needed;
    {
      TestMemory probe;
      RecordingLog log;
      OMVL::ICryptIo* io = nullptr;
      ASSERT_EQ(CRYPTO::CreateCryptIo(&log, &probe, &io), 0u);
      const int before = probe.calls;
      OMVL::ICrypt* p = nullptr;
      ASSERT_EQ(io->CreateProvider(kind, &p), 0u);
      needed = probe.calls - before;
      p->Destroy();
      io->Destroy();
    }
    for (int k = 1; k <= needed; ++k) {
      TestMemory mem;
      RecordingLog log;
      OMVL::ICryptIo* io = nullptr;
      ASSERT_EQ(CRYPTO::CreateCryptIo(&log, &mem, &io), 0u);
      mem.failAt = mem.calls + k;
      OMVL::ICrypt* p = nullptr;
      EXPECT_EQ(io->CreateProvider(kind, &p), 0xA0000107u) << kind << " " << k;
      EXPECT_EQ(p, nullptr);
      io->Destroy();
      EXPECT_EQ(mem.live, 0) << kind << " " << k;
    }
  }
}

TEST(Provider, RunningOutOfMemoryKeepsTheHeldState) {
  Service s;
  OMVL::ICrypt* p = s.Make(1);
  ASSERT_EQ(Gen(p, "pw", 100, 3), 0u);
  const Bytes stored = Stored(p);
  for (int k = 1; k <= 2; ++k) {
    s.mem.failAt = s.mem.calls + k;
    EXPECT_EQ(Gen(p, "other"), 0xA0000107u);
    s.mem.failAt = s.mem.calls + k;
    EXPECT_EQ(Check(p, "pw", stored), 0xA0000107u);
    s.mem.failAt = s.mem.calls + 1;
    EXPECT_EQ(p->ChangePwd("other", 5), 0xA0000107u);
    s.mem.failAt = 0;
    EXPECT_EQ(Stored(p), stored);
  }
  s.mem.failAt = s.mem.calls + 1;
  EXPECT_EQ(p->SetIV("12345678", 8), 0xA0000107u);
  s.mem.failAt = 0;
  EXPECT_TRUE(s.log.Has(0xA0000107u));
}

}  // namespace
