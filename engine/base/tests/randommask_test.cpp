// SPDX-License-Identifier: GPL-2.0-or-later
// The random wipe mask: its stream against an independent model in Python
// over the very same C library generator (glibc's srand/rand through
// ctypes), and its reproducibility.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/randommask.h"
#include "engine/base/timehelpers.h"
#include "prim/byteorder.h"
#include "testsupport/command.h"

using WIPER::WIPEMASKS::CRandomMask;

namespace {

// The first n values of the stream for seed, as Python computes them.
std::vector<uint32_t> PythonStream(uint32_t seed, int n) {
  const std::string script =
      "import ctypes,sys\n"
      "c=ctypes.CDLL('libc.so.6'); c.rand.restype=ctypes.c_int\n"
      "seed,n=int(sys.argv[1]),int(sys.argv[2]); c.srand(ctypes.c_uint(seed))\n"
      "r=[c.rand()&0xFFFF for _ in range(112)]\n"
      "s=[r[2*i]|(r[2*i+1]<<16) for i in range(56)]\n"
      "def reload():\n"
      "  for k in range(55,-1,-1): s[k]=(s[(k+32)%56]+s[(k+1)%56])&0xFFFFFFFF\n"
      "reload(); out=[]; i=0\n"
      "while len(out)<n:\n"
      "  if i>=56: reload(); i=0\n"
      "  out.append(s[i]); i+=1\n"
      "print(' '.join(map(str,out)))\n";
  const std::string cmd =
      "python3 -c \"" + script + "\" " + std::to_string(seed) + " " + std::to_string(n);
  std::vector<uint32_t> v;
  std::istringstream out(vxtest::RunShell(cmd));
  for (unsigned long x; out >> x;) v.push_back(static_cast<uint32_t>(x));
  return v;
}

}  // namespace

TEST(CRandomMask, StreamMatchesTheModelAcrossTwoReloads) {
  for (uint32_t seed : {1u, 12345u, 0xDEADBEEFu}) {
    const auto expected = PythonStream(seed, 120);
    ASSERT_EQ(expected.size(), 120u);
    CRandomMask mask(seed);
    for (size_t i = 0; i < expected.size(); ++i)
      ASSERT_EQ(mask.GetRandomValue(), expected[i]) << "seed " << seed << " value " << i;
  }
}

TEST(CRandomMask, GetMaskWritesWordsThenLowBytes) {
  const auto expected = PythonStream(99, 3);
  ASSERT_EQ(expected.size(), 3u);
  CRandomMask mask(99);
  char buf[8];
  std::memset(buf, 0x5A, sizeof buf);
  const uint32_t len = 6;
  ASSERT_EQ(mask.GetMask(buf, len), 0u);
  EXPECT_EQ(le::u32(buf), expected[0]);
  EXPECT_EQ(static_cast<uint8_t>(buf[4]), expected[1] & 0xFF);
  EXPECT_EQ(static_cast<uint8_t>(buf[5]), expected[2] & 0xFF);
  EXPECT_EQ(buf[6], 0x5A);  // nothing past the length
}

TEST(CRandomMask, ResetRestartsAndSameSeedRepeats) {
  CRandomMask a(4242), b(4242);
  char first[200], again[200], other[200];
  const uint32_t len = sizeof first;
  a.GetMask(first, len);
  a.GetMask(again, len);  // moves on
  EXPECT_NE(std::memcmp(first, again, len), 0);
  a.Reset();
  a.GetMask(again, len);
  EXPECT_EQ(std::memcmp(first, again, len), 0);
  b.GetMask(other, len);
  EXPECT_EQ(std::memcmp(first, other, len), 0);
}

TEST(CRandomMask, SeedZeroTakesTheTimeInSeconds) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const uint32_t before = static_cast<uint32_t>(GetTime());
    CRandomMask timed(0);
    const uint32_t after = static_cast<uint32_t>(GetTime());
    if (before != after) continue;  // the second turned over; try again
    CRandomMask byHand(before);
    for (int i = 0; i < 60; ++i) ASSERT_EQ(timed.GetRandomValue(), byHand.GetRandomValue());
    return;
  }
  FAIL() << "the clock kept turning over";
}
