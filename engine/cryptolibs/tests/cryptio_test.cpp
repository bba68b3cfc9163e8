// SPDX-License-Identifier: GPL-2.0-or-later
// The encryption service: the stored key blob, passwords, data keys and
// block encryption of every provider kind.
#include <gtest/gtest.h>

#include "engine/cryptolibs/src/cryptio.h"
#include "engine/cryptolibs/src/stream.h"
#include "engine/cryptolibs/tests/crypto_test_util.h"

namespace {

using namespace cryptotest;

// Drives the encryption service through ICryptIo and ICrypt and compares it with values computed
// outside the provider: a bitwise CRC-32, openssl keystreams for AES and, for Ketra, the bare
// stream cipher. Service owns the factory, the providers made from it, the log and the memory
// counter. Gen makes a key, Stored reads its blob, Check opens a blob and Enc enciphers, while
// Plain unwraps a stored blob independently. A provider needs a key from Gen, MakeBlobKey or Check
// before the tests store from it or encipher with it.
constexpr uint32_t kRefused = 0xFFFFFFFFu;

uint32_t KeySizeOf(uint32_t kind) {
  // The high bits are masked off as in the service, so 0x10002 gives 16; kind 4 takes the default
  // branch.
  switch (kind & 0xFFFF) {
    case 1:
      return 16;
    case 2:
      return 16;
    case 3:
      return 24;
    default:
      return 32;
  }
}

// Bit by bit, independent of the library's table.
uint32_t Crc32(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    // 0u - (c & 1) is all ones when the bit about to be shifted out is set and 0 otherwise, so the
    // polynomial is XORed in only for a set bit, without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

// The key material that the earlier generator made from `state` (the C
// standard's example rand() from a fixed start), with its check value.
Bytes Material(uint32_t state, uint32_t blobLen) {
  Bytes b(blobLen, 0);
  const uint32_t n = blobLen - 4;
  for (uint32_t o = 0; o < n; o += 2) {
    // Unsigned arithmetic wraps modulo 2^32, which this sequence relies on.
    state = state * 1103515245u + 12345u;
    // Each step gives 15 bits, so the second byte of a pair is at most 0x7F.
    const uint32_t v = (state >> 16) & 0x7FFF;
    b[o] = static_cast<uint8_t>(v);
    // An odd n leaves room for the low byte only: for blobLen 101, n is 97 and the step at o = 96
    // writes b[96] alone. The check value then starts at 97.
    if (o + 1 < n) b[o + 1] = static_cast<uint8_t>(v >> 8);
  }
  const uint32_t crc = Crc32(b.data(), n);
  for (int i = 0; i < 4; ++i) b[n + i] = static_cast<uint8_t>(crc >> (8 * i));
  return b;
}

Bytes PasswordKey(const std::string& pwd, uint32_t keySize) {
  Bytes k(keySize, 0);
  // A password of two characters with a 16-byte key leaves 14 zero bytes; one of 40 characters is
  // cut to the key size.
  std::memcpy(k.data(), pwd.data(), std::min<size_t>(pwd.size(), keySize));
  return k;
}

// The keystream of the kind's cipher, computed outside the provider:
// openssl for AES counter mode, the stream-cipher factory for Ketra.
Bytes Keystream(uint32_t kind, const Bytes& key, const Bytes& iv, size_t n) {
  if ((kind & 0xFFFF) != 1) {
    // The IV is padded or cut to the cipher's size: 8 given bytes fill the first half of the AES
    // counter block, while Ketra below takes just the first 4.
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
  // XORing the keystream into zeros leaves the keystream itself.
  Bytes ks(n, 0);
  k->AddKeystream(ks.data(), static_cast<unsigned>(n));
  k->Destroy();
  return ks;
}

// Holds one factory and the providers made through Make. A test must not destroy a provider it got
// from Make, because the destructor does so.
class Service {
 public:
  Service() { EXPECT_EQ(CRYPTO::CreateCryptIo(&log, &mem, &io), 0u); }
  ~Service() {
    for (auto* p : providers) p->Destroy();
    if (io) io->Destroy();
    // Read after the Destroy calls, since the factory and the providers live in this memory.
    EXPECT_EQ(mem.live, 0) << "memory left behind";
  }
  OMVL::ICrypt* Make(uint32_t kind) {
    OMVL::ICrypt* p = nullptr;
    EXPECT_EQ(io->CreateProvider(kind, &p), 0u) << kind;
    // A failed creation is reported above and returns null; keeping that null in the list would
    // crash the destructor.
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
// Success does more than confirm the password: the provider then holds the blob's data key, and
// later Enc calls use it.
uint32_t Check(OMVL::ICrypt* p, const std::string& pwd, const Bytes& blob) {
  return p->CheckBlobKey(pwd.data(), static_cast<uint32_t>(pwd.size()), blob.data(),
                         static_cast<uint32_t>(blob.size()));
}
// The buffer has exactly the expected length, and the reported length must match it, so a blob of
// another size fails here.
Bytes Stored(OMVL::ICrypt* p, uint32_t len = 100) {
  Bytes b(len, 0);
  uint32_t got = 0;
  EXPECT_EQ(p->GetBlobKey(b.data(), len, &got), 0u);
  EXPECT_EQ(got, len);
  return b;
}
// Works on a copy, so callers can still compare with the plain data. The IV is set on each call
// because a provider keeps the one it was last given.
Bytes Enc(OMVL::ICrypt* p, const Bytes& iv, const Bytes& plain) {
  Bytes d = plain;
  EXPECT_EQ(p->SetIV(iv.data(), static_cast<uint32_t>(iv.size())), 0u);
  uint32_t done = 0;
  EXPECT_EQ(p->Encrypt(d.data(), static_cast<uint32_t>(d.size()), &done), 0u);
  EXPECT_EQ(done, d.size());
  return d;
}

const uint32_t kKinds[] = {1, 2, 3, 4};

// The plain form of a stored blob: the material deciphered with the
// password key's keystream (computed outside the provider), then the check
// value as stored.
Bytes Plain(uint32_t kind, const std::string& pwd, const Bytes& stored) {
  // The last four bytes are in clear and stay out of the XOR: for a 100-byte blob n is 96.
  const size_t n = stored.size() - 4;
  const Bytes ks = Keystream(kind, PasswordKey(pwd, KeySizeOf(kind)), Bytes(16, 0), n);
  Bytes plain = stored;
  for (size_t i = 0; i < n; ++i) plain[i] ^= ks[i];
  return plain;
}

uint32_t StoredCheck(const Bytes& blob) {
  const size_t n = blob.size() - 4;
  // The casts come before the shifts: a uint8_t would be promoted to int, and a byte above 0x7F
  // shifted by 24 would not fit its positive range.
  return uint32_t(blob[n]) | uint32_t(blob[n + 1]) << 8 | uint32_t(blob[n + 2]) << 16 |
         uint32_t(blob[n + 3]) << 24;
}

TEST(KeyBlob, StoredFormAndDataKeyOfEveryKind) {
  // 34 characters, longer than the largest key size of 32, so the password is cut for each kind.
  const std::string pwd = "correct horse battery staple, long";
  for (uint32_t kind : kKinds) {
    Service s;
    OMVL::ICrypt* p = s.Make(kind);
    ASSERT_EQ(Gen(p, pwd, 100, 0x1234), 0u);
    const Bytes stored = Stored(p);
    // Bytes 0 to 95: the material under the password key and a zero IV;
    // bytes 96 to 99: the CRC-32 of the plain material, in clear.
    const Bytes plain = Plain(kind, pwd, stored);
    // This also checks the unwrapping: a wrong password key or IV would give other material, whose
    // CRC-32 would not match the stored one.
    EXPECT_EQ(StoredCheck(stored), Crc32(plain.data(), 96)) << kind;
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

TEST(KeyBlob, FreshBlobsHoldDifferentDataKeysAndEachOpensWithItsPassword) {
  for (uint32_t kind : kKinds) {
    SCOPED_TRACE(kind);
    Service s;
    OMVL::ICrypt* a = s.Make(kind);
    OMVL::ICrypt* b = s.Make(kind);
    Bytes ba(100), bb(100);
    // Makes and stores the blob in one call, where other tests use Gen and Stored.
    ASSERT_EQ(a->MakeBlobKey("pw", 2, ba.data(), 100), 0u);
    ASSERT_EQ(b->MakeBlobKey("pw", 2, bb.data(), 100), 0u);
    const Bytes pa = Plain(kind, "pw", ba), pb = Plain(kind, "pw", bb);
    const size_t ks = KeySizeOf(kind);
    // Compares only the part of the material that serves as the data key, 16, 24 or 32 bytes.
    EXPECT_NE(Bytes(pa.begin(), pa.begin() + ks), Bytes(pb.begin(), pb.begin() + ks));
    // A seed given by the caller does not make the material repeat either.
    OMVL::ICrypt* c = s.Make(kind);
    OMVL::ICrypt* d = s.Make(kind);
    ASSERT_EQ(Gen(c, "pw", 100, 0x1234), 0u);
    ASSERT_EQ(Gen(d, "pw", 100, 0x1234), 0u);
    // The stored forms can be compared directly: both are wrapped with the same password and a
    // zero IV, so equal material would give equal blobs.
    EXPECT_NE(Stored(c), Stored(d));

    // Each blob opens with its password in a fresh provider, which then
    // enciphers as its maker does; the other blob's maker does not.
    const Bytes iv = FromHex("1122334455667788");
    const Bytes data = Pattern(64, 9);
    OMVL::ICrypt* ra = s.Make(kind);
    OMVL::ICrypt* rb = s.Make(kind);
    ASSERT_EQ(Check(ra, "pw", ba), 0u);
    ASSERT_EQ(Check(rb, "pw", bb), 0u);
    EXPECT_EQ(Enc(ra, iv, data), Enc(a, iv, data));
    EXPECT_EQ(Enc(rb, iv, data), Enc(b, iv, data));
    EXPECT_NE(Enc(ra, iv, data), Enc(b, iv, data));
    // The wrong password differs in its second character, which counts for every kind.
    EXPECT_EQ(Check(s.Make(kind), "px", ba), kRefused);
  }
}

// Blobs and data enciphered before key material came from the system's
// random source: they open and decipher as they always did.
TEST(KeyBlob, BlobsOfTheEarlierGeneratorStillOpen) {
  // The 17 characters are cut to 16 for kinds 1 and 2 and zero-padded to 24 and 32 for kinds 3 and
  // 4, so the fixed blobs cover both cases.
  const std::string pwd = "blob made in 2026";
  const struct {
    uint32_t kind;
    const char* blob;
    const char* data;  // 48 bytes "ABC...", enciphered with IV 0102030405060708
  } made[] = {
      {1,
       "cc8ff89b536f420c7f73c8b25d3fff778742757923ea166106ee1e9a24a5487b4efce0652ae1afc1a205c9fd"
       "a022fb05027667cade049697d57e3aa04e88a92ab9b9d821333365ab74f09c18d4a6f0a56222d9447b3aefb7"
       "1eb318f93783ce0998d4147b",
       "0023056bde9f59e6ebfd897b4803609623b8fc04479554d22d02cbfc98d72bc34bf2aa015c70037fd6ee1985"
       "ae4ed673"},
      {2,
       "46a2819fd43c1434a03fd5f20337730760cdcf5181b105a2b2cac6b6ab28149dc7d7e23eab28026a32cf7648"
       "5683b6eef2151c52e1dc7f6c5c7c5e1f00e8e653fdf6a6d50c7d6d43898fd4b1149edacacb2f2d983f90bd12"
       "44cbcfca8d17255698d4147b",
       "41de3b60ada120a1e58ae402c2a37f145c8775e30e472686d09dcb6b96ea85f93180860fc597250966b9c21b"
       "dc7ed650"},
      {3,
       "2c41c72a051f1053bd6048f5a91ea3307c452c6bb73ca21b0d1ef79cc543da90a934d982949abc780c7b2dbd"
       "9282bf3331217793bc9a7ccfab0aab3649e4794380015897f91d9601db4e1e8a08d88d41be0d66f9526d9a2f"
       "2e0b821cbdca3faf98d4147b",
       "8d18b1d6258c638dce74ae25a55340a1a70665390cce31a3435a450026fac265cc7d0149043b5edac6dc3c36"
       "9926818e"},
      {4,
       "6f941c4612dac7cb8accf015eb65a673ad504f1b397f96892cee71547375ae0cfcd7e47c555ab83c2e1e69f0"
       "ff91a486992fd4f56418bd5828ec7827b0c2bda7bf8b1b5c0f46682413a56b3c24875e75407ed74f400ecb12"
       "ff5e67731f6f465a98d4147b",
       "bef6873db2c8a409cf34ce79bff8c402f69cec6b608a8e4fbfabafd034c5eec15f0b1c4f94530d4a62b5d071"
       "81fcdfe6"},
  };
  Bytes letters(48);
  // The letters start again after Z: the 48 bytes are A to Z followed by A to V.
  for (size_t i = 0; i < letters.size(); ++i) letters[i] = static_cast<uint8_t>('A' + i % 26);
  // The four blobs end in the same four bytes: they wrap the same material under different
  // ciphers, and the check value of the plain form is stored in clear.
  for (const auto& m : made) {
    SCOPED_TRACE(m.kind);
    const Bytes blob = FromHex(m.blob);
    ASSERT_EQ(blob.size(), 100u);
    // The material is what the earlier generator made from its fixed start.
    EXPECT_EQ(Plain(m.kind, pwd, blob), Material(0x569E2EF0, 100));
    Service s;
    OMVL::ICrypt* p = s.Make(m.kind);
    ASSERT_EQ(Check(p, pwd, blob), 0u);
    Bytes data = FromHex(m.data);
    ASSERT_EQ(p->SetIV(FromHex("0102030405060708").data(), 8), 0u);
    ASSERT_EQ(p->Decrypt(data.data(), static_cast<uint32_t>(data.size()), nullptr), 0u);
    EXPECT_EQ(data, letters);
    // Stored again (after a password change, say), the blob keeps its form.
    EXPECT_EQ(Stored(p), blob);
    // Only the case of the first letter differs, which is enough to give another password key.
    EXPECT_EQ(Check(s.Make(m.kind), "Blob made in 2026", blob), kRefused);
  }
}

TEST(KeyBlob, Lengths) {
  Service s;
  OMVL::ICrypt* p = s.Make(2);
  // A length of 0 asks for the default, which the query below shows to be 100 bytes.
  ASSERT_EQ(Gen(p, "pw", 0), 0u);
  uint32_t len = 0;
  // With a null target the call only reports the length, and even the length pointer may be null.
  EXPECT_EQ(p->GetBlobKey(nullptr, 0, &len), 0u);
  EXPECT_EQ(len, 100u);
  EXPECT_EQ(p->GetBlobKey(nullptr, 0, nullptr), 0u);
  // One byte below the smallest blob length.
  EXPECT_EQ(Gen(p, "pw", 99), 0xA0000101u);
  EXPECT_TRUE(s.log.Has(0xA0000101u));
  EXPECT_EQ(p->GenKey(nullptr, 2, 100, 0), 0xA0000101u);
  EXPECT_EQ(p->GenKey("pw", 0, 100, 0), 0xA0000101u);
  // The failures above kept the 100-byte blob.
  EXPECT_EQ(p->GetBlobKey(nullptr, 0, &len), 0u);
  EXPECT_EQ(len, 100u);

  // An odd material length: the check value covers the 97 bytes before it.
  OMVL::ICrypt* odd = s.Make(1);
  ASSERT_EQ(Gen(odd, "pw", 101), 0u);
  const Bytes stored = Stored(odd, 101);
  EXPECT_EQ(StoredCheck(stored), Crc32(Plain(1, "pw", stored).data(), 97));
  // The blob must also open in another provider, so making and opening agree on where an odd-sized
  // blob keeps its check value.
  EXPECT_EQ(Check(s.Make(1), "pw", stored), 0u);
}

TEST(KeyBlob, WritesExactlyItsLengthIntoALargerBuffer) {
  for (uint32_t kind : kKinds) {
    Service s;
    OMVL::ICrypt* p = s.Make(kind);
    ASSERT_EQ(Gen(p, "secret"), 0u);
    // The filler shows any byte written past the blob's 100.
    Bytes big(160, 0xEE);
    uint32_t got = 0;
    ASSERT_EQ(p->GetBlobKey(big.data(), 160, &got), 0u);
    EXPECT_EQ(got, 100u);
    for (size_t i = 100; i < 160; ++i) ASSERT_EQ(big[i], 0xEE);
    big.resize(100);
    EXPECT_EQ(Check(s.Make(kind), "secret", big), 0u);
    Bytes small(99, 0xEE);
    // One byte too small: the call is refused as a whole, and the filler shows that no part of the
    // blob was written.
    EXPECT_EQ(p->GetBlobKey(small.data(), 99, &got), 0xA0000101u);
    EXPECT_EQ(small, Bytes(99, 0xEE));
  }
}

TEST(KeyBlob, PasswordsCountUpToTheKeySize) {
  for (uint32_t kind : kKinds) {
    const uint32_t ks = KeySizeOf(kind);
    // Ketra keys take only 13 of their 16 bytes.
    const uint32_t counted = kind == 1 ? 13 : ks;
    // 40 equal characters, more than any key size here, so the tests below can change a single
    // position and know that it alone matters.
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
    // Changes the last character that counts: index 12 for Ketra, 15, 23 and 31 for the AES kinds.
    wrong[counted - 1] = 'q';
    EXPECT_EQ(Check(s.Make(kind), wrong, blob), kRefused) << kind;
    // One character short, so zero padding stands where the last counted character was.
    EXPECT_EQ(Check(s.Make(kind), pwd.substr(0, counted - 1), blob), kRefused) << kind;

    // The first key-size characters are the same, so the password key is the same and the blob
    // must open.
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
    // The key material stays the same, but the new password gives another keystream over it.
    EXPECT_NE(newBlob, oldBlob);
    EXPECT_EQ(Check(s.Make(kind), "old password", newBlob), kRefused);
    OMVL::ICrypt* reopened = s.Make(kind);
    ASSERT_EQ(Check(reopened, "new password", newBlob), 0u);
    // Equal output under the same IV shows that data enciphered before the password change stays
    // readable through the new blob.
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
    // The password key of this provider unwraps the foreign blob into other bytes, and their
    // CRC-32 does not match the stored one.
    EXPECT_EQ(Check(p, "mine", theirs), kRefused) << kind;
    Bytes tampered = mine;
    // In a stream cipher a flipped stored bit flips just the same bit of the plain material, and
    // CRC-32 detects every single-bit change, so this refusal does not depend on chance.
    tampered[5] ^= 1;
    EXPECT_EQ(Check(p, "mine", tampered), kRefused) << kind;

    // Wrapping is deterministic, so an equal blob shows that both the held material and the held
    // password key survived the refusals.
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
    // The added 0x10000 lies in the ignored high half, so 0x10001 still makes a Ketra provider.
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
  // A value that no blob length has, to show that a refused call leaves the length alone as well.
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
    // 333 bytes are 20 AES blocks and 13 bytes more, so the last piece is a short one.
    const Bytes plain = Pattern(333, kind);
    const Bytes iv = FromHex("a0a1a2a3a4a5a6a7");
    Bytes d = Enc(p, iv, plain);
    EXPECT_NE(d, plain);
    uint32_t done = 0;
    // No SetIV is needed first: the provider still holds the IV from Enc, and each call starts the
    // keystream again.
    ASSERT_EQ(p->Decrypt(d.data(), static_cast<uint32_t>(d.size()), &done), 0u);
    EXPECT_EQ(d, plain);
    EXPECT_EQ(p->Encrypt(d.data(), 0, &done), 0xA0000101u);
    EXPECT_EQ(p->Encrypt(nullptr, 4, &done), 0xA0000101u);
    // The count pointer is optional. This call changes d, which is not used after it.
    EXPECT_EQ(p->Encrypt(d.data(), 5, nullptr), 0u);

    // A longer IV is cut to the cipher's IV size, a shorter one padded.
    const Bytes longIv = FromHex("a0a1a2a3a4a5a6a700000000000000009999");
    // For AES the 18 bytes are cut to 16, which equal the 8-byte IV with its padding; for Ketra
    // both are cut to a0a1a2a3.
    EXPECT_EQ(Enc(p, longIv, plain), Enc(p, iv, plain)) << kind;
    // The two IVs differ in the fourth byte, the last one that Ketra takes.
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
  // The IV is deliberately not set again here or before the third run: if storing or opening a
  // blob left the password key or the zero IV in the cipher, the output would differ.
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
  // 0x10005 is refused like 5, since the high bits neither select a kind nor rescue an unknown
  // one.
  for (uint32_t kind : {0u, 5u, 0x10005u, 0xFFFFu}) {
    OMVL::ICrypt* out = sentinel;
    EXPECT_EQ(s.io->CreateProvider(kind, &out), 0xA0000124u) << kind;
    EXPECT_EQ(out, sentinel);
  }
  EXPECT_EQ(s.io->CreateProvider(1, nullptr), 0xA0000101u);
  EXPECT_TRUE(s.log.Has(0xA0000124u));
  // 0x10002 is AES-128 in counter mode, as kind 2: each opens the other's
  // blob and enciphers alike.
  OMVL::ICrypt* a = s.Make(0x10002);
  OMVL::ICrypt* b = s.Make(2);
  ASSERT_EQ(Gen(a, "pw", 100, 8), 0u);
  ASSERT_EQ(Check(b, "pw", Stored(a)), 0u);
  const Bytes iv = FromHex("0000000000000009");
  EXPECT_EQ(Enc(a, iv, Pattern(40, 2)), Enc(b, iv, Pattern(40, 2)));

  RecordingLog log;
  TestMemory mem;
  OMVL::ICryptIo* io = nullptr;
  EXPECT_EQ(CRYPTO::CreateCryptIo(nullptr, &mem, &io), 0xA0000101u);
  EXPECT_EQ(CRYPTO::CreateCryptIo(&log, nullptr, &io), 0xA0000101u);
  EXPECT_EQ(CRYPTO::CreateCryptIo(&log, &mem, nullptr), 0xA0000101u);
  // Fails the first allocation, which is the factory object itself.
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
  // The provider has its own pointers to the log and the memory manager, so it does not need the
  // factory; those two must outlive it.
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
      // Taken after the factory exists, so that its own allocation is left out of the count.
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
      // The allocations made so far plus k, so the k-th one inside CreateProvider fails and not
      // one of the factory's.
      mem.failAt = mem.calls + k;
      OMVL::ICrypt* p = nullptr;
      EXPECT_EQ(io->CreateProvider(kind, &p), 0xA0000107u) << kind << " " << k;
      // The output pointer must stay null however late the failure comes.
      EXPECT_EQ(p, nullptr);
      io->Destroy();
      // Checked after the factory is gone, so whatever remains was left by the failed provider.
      EXPECT_EQ(mem.live, 0) << kind << " " << k;
    }
  }
}

TEST(Provider, RunningOutOfMemoryKeepsTheHeldState) {
  Service s;
  OMVL::ICrypt* p = s.Make(1);
  ASSERT_EQ(Gen(p, "pw", 100, 3), 0u);
  const Bytes stored = Stored(p);
  // Gen and Check are each failed at their first and at their second allocation. Neither may give
  // up the held key before everything it needs is there.
  for (int k = 1; k <= 2; ++k) {
    s.mem.failAt = s.mem.calls + k;
    EXPECT_EQ(Gen(p, "other"), 0xA0000107u);
    s.mem.failAt = s.mem.calls + k;
    EXPECT_EQ(Check(p, "pw", stored), 0xA0000107u);
    // ChangePwd is failed at its first allocation in both rounds.
    s.mem.failAt = s.mem.calls + 1;
    EXPECT_EQ(p->ChangePwd("other", 5), 0xA0000107u);
    // Turns the failure off, so that Stored below runs normally and an equal blob proves that key
    // and password are unchanged.
    s.mem.failAt = 0;
    EXPECT_EQ(Stored(p), stored);
  }
  s.mem.failAt = s.mem.calls + 1;
  // Setting an IV allocates too, so it can fail for lack of memory and its result has to be
  // checked.
  EXPECT_EQ(p->SetIV("12345678", 8), 0xA0000107u);
  s.mem.failAt = 0;
  EXPECT_TRUE(s.log.Has(0xA0000107u));
}

}  // namespace
