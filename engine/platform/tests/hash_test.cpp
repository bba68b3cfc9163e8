// SPDX-License-Identifier: GPL-2.0-or-later
// The hash service: CRC-32 and MD5 against their standards and md5sum, and
// one MD5 computation per caller context.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include "engine/platform/hash/hash.h"
#include "engine/platform/hash/hash_crc.h"
#include "engine/platform/hash/hash_md5.h"
#include "engine/platform/tests/compress_guard.h"

namespace hash_test {

namespace {

using namespace compresstest;

std::string Hex(const uint8_t* d, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", d[i]);
    s += b;
  }
  return s;
}

std::string Md5Sum(const Bytes& data) {
  TempDir dir;
  WriteFile(dir.file("data"), data);
  int status = -1;
  const std::string out = Shell("md5sum " + dir.file("data"), &status);
  EXPECT_EQ(status, 0);
  return out.substr(0, 32);
}

// Middle pieces of the given whole-block sizes, then the rest as the final.
std::string Md5InPieces(const Bytes& data, const std::vector<size_t>& middles) {
  OMVL_Md5 md5;
  md5.Init();
  size_t at = 0;
  for (size_t m : middles) {
    EXPECT_EQ(md5.AddBuff(data.data() + at, static_cast<uint32_t>(m), false), 0);
    at += m;
  }
  EXPECT_EQ(md5.AddBuff(data.data() + at, static_cast<uint32_t>(data.size() - at), true), 0);
  uint8_t d[16];
  EXPECT_EQ(md5.get(d), 0);
  return Hex(d, 16);
}

TEST(Crc32, StandardCheckValueAndChaining) {
  const char* check = "123456789";
  EXPECT_EQ(CRCget(check, 9, 0), 0xCBF43926u);
  const Bytes text = Text(10000);
  const uint32_t whole = CRCget(text.data(), 10000, 0);
  for (uint32_t cut : {0u, 1u, 4999u, 9999u, 10000u})
    EXPECT_EQ(CRCget(text.data() + cut, 10000 - cut, CRCget(text.data(), cut, 0)), whole) << cut;
  EXPECT_EQ(CRCget(check, 0, 0x12345678u), 0x12345678u);
  EXPECT_EQ(OMVL_GetHash(nullptr)->Crc32(nullptr, check, 9, 0), 0xCBF43926u);
  EXPECT_EQ(CRCinit()[1], 0x77073096u);
}

TEST(Crc32, AgreesWithPythonsBinascii) {
  TempDir dir;
  const Bytes data = Pattern(100000, 8);
  WriteFile(dir.file("d"), data);
  int status = -1;
  const std::string out = Shell(
      "python3 -c \"import sys,binascii; print(binascii.crc32(open(sys.argv[1],'rb').read()))\" " +
          dir.file("d"),
      &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(CRCget(data.data(), 100000, 0), static_cast<uint32_t>(std::stoul(out)));
}

TEST(Md5, Rfc1321TestSuite) {
  const struct {
    const char* text;
    const char* digest;
  } suite[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : suite) {
    const Bytes data(c.text, c.text + std::strlen(c.text));
    OMVL_Md5 whole(data.data(), static_cast<uint32_t>(data.size()));
    uint8_t d[16];
    ASSERT_EQ(whole.get(d), 0);
    EXPECT_EQ(Hex(d, 16), c.digest) << c.text;
    if (data.size() >= 64) {
      EXPECT_EQ(Md5InPieces(data, {64}), c.digest);
    }
  }
}

TEST(Md5, AgreesWithMd5sumForEveryTailLength) {
  // Final pieces of 0 to 130 bytes, so that both padding forms (one or two
  // closing blocks, r + 1 > 56 or not) come round twice.
  TempDir dir;
  std::vector<std::string> ours;
  std::string names;
  for (size_t n = 0; n <= 130; ++n) {
    const Bytes data = Pattern(192 + n, static_cast<uint32_t>(n));
    ours.push_back(Md5InPieces(data, {64, 128}));
    WriteFile(dir.file(std::to_string(n)), data);
    names += " " + dir.file(std::to_string(n));
  }
  const Bytes big = Pattern(1 << 20, 99);
  ours.push_back(Md5InPieces(big, {64 * 1000, 64, 64 * 7000}));
  WriteFile(dir.file("big"), big);
  names += " " + dir.file("big");
  int status = -1;
  std::istringstream sums(Shell("md5sum" + names, &status));
  ASSERT_EQ(status, 0);
  for (size_t i = 0; i < ours.size(); ++i) {
    std::string line;
    ASSERT_TRUE(std::getline(sums, line));
    EXPECT_EQ(ours[i], line.substr(0, 32)) << i;
  }
}

TEST(Md5, MisuseIsRefused) {
  OMVL_Md5 md5;
  uint8_t d[16];
  const Bytes data = Pattern(200, 1);
  EXPECT_EQ(md5.AddBuff(data.data(), 64, false), MD5_E_STATE) << "not started";
  md5.Init();
  EXPECT_EQ(md5.get(d), MD5_E_STATE) << "not finished";
  // A middle piece of 65 bytes: its first block is taken, the byte over is
  // refused, and the state keeps running.
  EXPECT_EQ(md5.AddBuff(data.data(), 65, false), MD5_E_STATE);
  EXPECT_EQ(md5.AddBuff(data.data() + 65, 0, true), 0);
  ASSERT_EQ(md5.get(d), 0);
  // The digest counts 65 bytes but has seen only 64 of them.
  EXPECT_NE(Hex(d, 16), Md5Sum(Bytes(data.begin(), data.begin() + 64)));
  EXPECT_EQ(md5.AddBuff(data.data(), 1, true), MD5_E_STATE) << "already finished";
}

TEST(UHash, EachContextHasItsOwnComputation) {
  OMVL::IHash* h = OMVL_GetHash(nullptr);
  EXPECT_EQ(h, OMVL_GetHash(nullptr));
  const Bytes a = Pattern(64 * 3 + 10, 1), b = Pattern(64 * 2 + 60, 2);
  int ctxA = 0, ctxB = 0;
  ASSERT_EQ(h->Md5_Init(&ctxA), 0u);
  ASSERT_EQ(h->Md5_Init(&ctxB), 0u);
  // Interleaved pieces of two messages.
  ASSERT_EQ(h->Md5_AddBuff(&ctxA, a.data(), 64, 0, nullptr), 0u);
  ASSERT_EQ(h->Md5_AddBuff(&ctxB, b.data(), 128, 0, nullptr), 0u);
  ASSERT_EQ(h->Md5_AddBuff(&ctxA, a.data() + 64, 128, 0, nullptr), 0u);
  uint8_t db[16], da[16];
  ASSERT_EQ(h->Md5_AddBuff(&ctxB, b.data() + 128, 60, 1, db), 0u);
  ASSERT_EQ(h->Md5_AddBuff(&ctxA, a.data() + 192, 10, 0x100000000ull, da), 0u);
  EXPECT_EQ(Hex(da, 16), Md5Sum(a));
  EXPECT_EQ(Hex(db, 16), Md5Sum(b));

  // A finished computation takes nothing more until it is started again.
  EXPECT_EQ(h->Md5_AddBuff(&ctxA, a.data(), 1, 1, da), 0xA0000101u);
  EXPECT_EQ(h->Md5_AddBuff(&ctxA, a.data(), 65, 0, nullptr), 0xA0000101u);
  ASSERT_EQ(h->Md5_Init(&ctxA), 0u);
  EXPECT_EQ(h->Md5_AddBuff(&ctxA, a.data(), 65, 0, nullptr), 0xA0000101u);  // not whole blocks
  EXPECT_EQ(h->Md5_AddBuff(&ctxA, a.data(), 1, 1, nullptr), 0xA0000101u);   // nowhere to write
  ASSERT_EQ(h->Md5_Init(&ctxA), 0u);
  uint8_t empty[16];
  ASSERT_EQ(h->Md5_AddBuff(&ctxA, nullptr, 0, 1, empty), 0u);
  EXPECT_EQ(Hex(empty, 16), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(UHash, ContextsOnSeveralThreadsAtOnce) {
  OMVL::IHash* h = OMVL_GetHash(nullptr);
  constexpr int kThreads = 4;
  std::vector<Bytes> data;
  for (int t = 0; t < kThreads; ++t) data.push_back(Pattern(64 * 4000 + t, 50 + t));
  std::vector<std::string> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      void* ctx = &got[t];
      h->Md5_Init(ctx);
      for (int i = 0; i < 4000; ++i) h->Md5_AddBuff(ctx, data[t].data() + 64 * i, 64, 0, nullptr);
      uint8_t d[16];
      if (h->Md5_AddBuff(ctx, data[t].data() + 64 * 4000, t, 1, d) == 0) got[t] = Hex(d, 16);
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(got[t], Md5Sum(data[t])) << t;
}

// More than 4 GiB through one computation (a length above 32 bits in the
// padding) takes too long for this suite: tools/bench_md5.sh checks it
// against md5sum.

}  // namespace

}  // namespace hash_test
