// SPDX-License-Identifier: GPL-2.0-or-later
// RLEP, the engine's run-length format: the worked examples, the size rules
// of compression, and decompression that never writes past its capacity.
#include <gtest/gtest.h>

#include "compat/omvl/services/omvl_compress.h"
#include "engine/platform/compress/compress.h"
#include "engine/platform/tests/compress_guard.h"

namespace rlep_test {

namespace {

using namespace compresstest;

// Checks the RLEP provider through its ICompress interface. A byte unlike its successor is stored
// as itself, and a run is stored as the byte twice followed by a count of up to 255. Rlep owns one
// provider per test, and its Pack and Unpack run it on guarded buffers of an exact capacity,
// returning the bytes and setting *rc. An empty result can mean failure or no output, so callers
// look at *rc before trusting the bytes.
constexpr uint32_t kFailed = 0xFFFFFFFFu;

// A real address even for no bytes: null is refused.
const uint8_t* At(const Bytes& b) {
  // Static, so that the address stays valid after At returns.
  static const uint8_t none = 0;
  return b.empty() ? &none : b.data();
}

struct Rlep {
  Rlep() { EXPECT_EQ(OMVL_GetCompressIo()->CreateProvider(OMVL::COMPRESS_RLEP, &p), 0u); }
  // The provider is released through its own Destroy rather than delete.
  ~Rlep() { p->Destroy(); }
  // The compressed bytes, or nothing with *rc set on failure.
  Bytes Pack(const Bytes& in, uint32_t* rc, uint32_t cap = 0) {
    // A cap of 0 stands for the input's size, so Pack cannot ask for a capacity of zero unless the
    // input is empty.
    if (!cap) cap = static_cast<uint32_t>(in.size());
    GuardedBuffer dst(cap);
    // Starts non-zero, so a provider that reports success without storing a length is not mistaken
    // for one that produced no bytes.
    uint32_t n = 0xDEAD;
    *rc = p->Compress(At(in), static_cast<uint32_t>(in.size()), dst.data(), cap, &n);
    return *rc ? Bytes() : dst.Take(n);
  }
  // Unlike in Pack, a cap of 0 here really is a capacity of zero.
  Bytes Unpack(const Bytes& in, uint32_t cap, uint32_t* rc) {
    GuardedBuffer dst(cap);
    uint32_t n = 0xDEAD;
    *rc = p->Decompress(At(in), static_cast<uint32_t>(in.size()), dst.data(), cap, &n);
    return *rc ? Bytes() : dst.Take(n);
  }
  OMVL::ICompress* p = nullptr;
};

Bytes Repeat(uint8_t b, size_t n) { return Bytes(n, b); }

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& b : parts) out.insert(out.end(), b.begin(), b.end());
  return out;
}

TEST(Rlep, CompressionCases) {
  // Success needs output shorter than the input, except for empty input. The worked example packs
  // to 41 41 04, 42, 43 43 02, 00 00 03, which is ten bytes for ten and so fails; two equal bytes
  // would need three. out is not looked at when ok is false.
  const struct {
    const char* what;
    Bytes in;
    bool ok;
    Bytes out;
  } cases[] = {
      {"worked example: would fill all ten bytes",
       {0x41, 0x41, 0x41, 0x41, 0x42, 0x43, 0x43, 0x00, 0x00, 0x00},
       false,
       {}},
      {"twelve equal bytes", Repeat(0x41, 12), true, {0x41, 0x41, 0x0C}},
      {"300 equal bytes: counts 255 and 45",
       Repeat(0x41, 300),
       true,
       {0x41, 0x41, 0xFF, 0x41, 0x41, 0x2D}},
      {"256 equal bytes: a run and a literal", Repeat(0x07, 256), true, {0x07, 0x07, 0xFF, 0x07}},
      {"257 equal bytes: two runs", Repeat(0x07, 257), true, {0x07, 0x07, 0xFF, 0x07, 0x07, 0x02}},
      {"no equal neighbours", {1, 2, 3, 4, 5, 6, 7, 8}, false, {}},
      {"one byte", {9}, false, {}},
      {"empty", {}, true, {}},
      {"two equal bytes", {5, 5}, false, {}},
      {"literals around a run", Cat({{1}, Repeat(0, 20), {2}}), true, {1, 0, 0, 20, 2}},
  };
  Rlep r;
  for (const auto& c : cases) {
    uint32_t rc = 0;
    const Bytes out = r.Pack(c.in, &rc);
    if (c.ok) {
      EXPECT_EQ(rc, 0u) << c.what;
      EXPECT_EQ(out, c.out) << c.what;
    } else {
      EXPECT_EQ(rc, kFailed) << c.what;
    }
  }
}

TEST(Rlep, RoundTrips) {
  Rlep r;
  std::vector<Bytes> inputs = {Repeat(0, 4096), Cat({Repeat(1, 3), {2, 3}, Repeat(4, 600), {5}}),
                               Cat({Pattern(100, 1), Repeat(0xFF, 1000), Pattern(50, 2)})};
  // Runs of every length from 2 to 600 between literals.
  Bytes runs;
  // The lengths go 2, 9, 16 and so on up to 597, so they pass 255 and 510 and need one, two or
  // three run items. The literal k differs from the run byte k + 1, which keeps it out of the run.
  for (uint32_t k = 2; k <= 600; k += 7) {
    runs.push_back(static_cast<uint8_t>(k));
    runs.insert(runs.end(), k, static_cast<uint8_t>(k + 1));
  }
  inputs.push_back(runs);
  for (const Bytes& in : inputs) {
    uint32_t rc = 0;
    const Bytes packed = r.Pack(in, &rc);
    ASSERT_EQ(rc, 0u);
    EXPECT_LT(packed.size(), in.size());
    // No literal is followed by an equal byte unless it opens a run item.
    const Bytes back = r.Unpack(packed, static_cast<uint32_t>(in.size()), &rc);
    ASSERT_EQ(rc, 0u);
    EXPECT_EQ(back, in);
  }
}

TEST(Rlep, CompressionStopsAtTheCapacity) {
  Rlep r;
  // Two runs with literals between them, so that the rising capacity cuts the output inside run
  // items as well as among literals.
  const Bytes in = Cat({Repeat(3, 50), Pattern(20, 4), Repeat(6, 50)});
  uint32_t rc = 0;
  const Bytes full = r.Pack(in, &rc);
  ASSERT_EQ(rc, 0u);
  for (uint32_t cap = 1; cap < full.size(); ++cap) {
    r.Pack(in, &rc, cap);  // a write past cap would hit the guard page
    EXPECT_EQ(rc, kFailed) << cap;
  }
  // The exact packed size is enough. A failure would return no bytes and so differ from full.
  EXPECT_EQ(r.Pack(in, &rc, static_cast<uint32_t>(full.size())), full);
}

TEST(Rlep, DecompressionCases) {
  // In the case with counts below two, 7 7 0 gives no bytes and 8 8 1 gives a single 8, so the
  // output is {8}.
  const struct {
    const char* what;
    Bytes in;
    uint32_t cap;
    bool ok;
    Bytes out;
  } cases[] = {
      {"a run", {0x41, 0x41, 0x0C}, 12, true, Repeat(0x41, 12)},
      {"runs need more than the capacity", {0x41, 0x41, 0x0C}, 11, false, {}},
      {"literals beyond the capacity", {1, 2, 3}, 2, false, {}},
      {"run cut off after its pair", {1, 7, 7}, 10, false, {}},
      {"counts below two are read as written", {7, 7, 0, 8, 8, 1}, 10, true, {8}},
      {"nothing", {}, 0, true, {}},
      {"a count of 255", {9, 9, 0xFF}, 255, true, Repeat(9, 255)},
  };
  Rlep r;
  for (const auto& c : cases) {
    uint32_t rc = 0;
    const Bytes out = r.Unpack(c.in, c.cap, &rc);
    if (c.ok) {
      EXPECT_EQ(rc, 0u) << c.what;
      EXPECT_EQ(out, c.out) << c.what;
    } else {
      EXPECT_EQ(rc, kFailed) << c.what;
    }
  }
}

TEST(Rlep, DamagedInputNeverOverruns) {
  Rlep r;
  const Bytes in = Cat({Repeat(1, 300), Pattern(30, 5), Repeat(2, 90)});
  uint32_t rc = 0;
  const Bytes packed = r.Pack(in, &rc);
  ASSERT_EQ(rc, 0u);
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    // Seeds 1 to 200 damage a valid stream; 201 to 300 feed 64 pattern bytes that no compressor
    // produced.
    Bytes bad = seed <= 200 ? packed : Pattern(64, seed);
    if (seed <= 200) {
      const Bytes x = Pattern(2, seed);
      // The | 1 keeps the mask from being zero, so the chosen byte really changes.
      bad[x[0] % bad.size()] ^= static_cast<uint8_t>(x[1] | 1);
      // Each third seed also shortens the stream, to nothing when the seed is a multiple of its
      // size.
      if (seed % 3 == 0) bad.resize(seed % bad.size());
    }
    for (uint32_t cap : {0u, 1u, 100u, static_cast<uint32_t>(in.size())}) {
      const Bytes out = r.Unpack(bad, cap, &rc);
      // Damaged input may still decode to something, so either outcome is accepted; the bound and
      // the failure code are what must hold.
      if (rc == 0) {
        EXPECT_LE(out.size(), cap);
      } else {
        EXPECT_EQ(rc, kFailed);
      }
    }
  }
}

TEST(Rlep, NullBuffersFail) {
  Rlep r;
  uint8_t buf[8] = {};
  uint32_t n = 0;
  // Calls the provider directly, since Pack and Unpack go through At, which replaces a missing
  // buffer with a real address.
  EXPECT_EQ(r.p->Compress(nullptr, 4, buf, 8, &n), kFailed);
  EXPECT_EQ(r.p->Compress(buf, 4, nullptr, 8, &n), kFailed);
  EXPECT_EQ(r.p->Decompress(nullptr, 4, buf, 8, &n), kFailed);
  EXPECT_EQ(r.p->Decompress(buf, 4, nullptr, 8, &n), kFailed);
}

}  // namespace

}  // namespace rlep_test
