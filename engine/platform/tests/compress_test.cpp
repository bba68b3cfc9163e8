// SPDX-License-Identifier: GPL-2.0-or-later
// The compression service: the factory, the copy provider, deflate against
// Python's zlib, and LZ4; every decompression of damaged input stays inside
// its destination.
#include <gtest/gtest.h>

#include "compat/omvl/services/omvl_compress.h"
#include "engine/platform/compress/compress.h"
#include "engine/platform/tests/compress_guard.h"

namespace compress_test {

namespace {

using namespace compresstest;

// Answer to null pointers from deflate and LZ4, and to LZ4's own failures; zlib's errors keep
// their own codes.
constexpr uint32_t kFailed = 0xFFFFFFFFu;
// zlib's negative codes come back as unsigned 32-bit values, so -5 is seen as 0xFFFFFFFB.
constexpr uint32_t kZBufError = static_cast<uint32_t>(-5);
constexpr uint32_t kZStreamError = static_cast<uint32_t>(-2);
constexpr uint32_t kZDataError = static_cast<uint32_t>(-3);

// Owns one provider for the length of a test and destroys it at scope end, also when an ASSERT
// returns early. The null check covers a creation that failed.
struct Provider {
  explicit Provider(uint32_t type) {
    EXPECT_EQ(OMVL_GetCompressIo()->CreateProvider(type, &p), 0u) << type;
  }
  ~Provider() {
    if (p) p->Destroy();
  }
  OMVL::ICompress* operator->() { return p; }
  OMVL::ICompress* p = nullptr;
};

// Damaged forms of a compressed block: cut short, bytes flipped, garbage.
std::vector<Bytes> Damaged(const Bytes& good) {
  // Needs a block that is not empty, because the flip position is taken modulo its size. For
  // blocks of two bytes or more the result holds 3 + 40 + 20 = 63 forms.
  std::vector<Bytes> out;
  for (size_t cut : {size_t(1), good.size() / 2, good.size() - 1})
    if (cut < good.size()) out.emplace_back(good.begin(), good.begin() + cut);
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    Bytes b = good;
    const Bytes r = Pattern(3, seed);
    // Two pattern bytes choose the position and the third the mask. The `| 1` keeps the mask from
    // being 0, which would leave the block undamaged.
    b[(r[0] << 8 | r[1]) % b.size()] ^= static_cast<uint8_t>(r[2] | 1);
    out.push_back(b);
  }
  for (uint32_t seed = 1; seed <= 20; ++seed) out.push_back(Pattern(good.size(), 1000 + seed));
  return out;
}

TEST(CompressIo, MakesTheFourTypesAndRefusesOthers) {
  OMVL::ICompressIo* io = OMVL_GetCompressIo();
  // The factory is one shared object: a second call returns the same pointer.
  EXPECT_EQ(io, OMVL_GetCompressIo());
  for (uint32_t type = 0; type <= 3; ++type) {
    OMVL::ICompress* p = nullptr;
    ASSERT_EQ(io->CreateProvider(type, &p), 0u);
    ASSERT_NE(p, nullptr);
    // All four types accept a level, the copy provider included.
    EXPECT_EQ(p->SetCompressLevel(5), 0u);
    p->Destroy();
  }
  // Starts from a non-null value so the check below proves that a refused type resets the pointer.
  // It must not be used as an object.
  OMVL::ICompress* p = reinterpret_cast<OMVL::ICompress*>(0x1);
  EXPECT_EQ(io->CreateProvider(4, &p), 0xA0000124u);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(io->CreateProvider(0, nullptr), 0xA0000101u);
}

TEST(CompressNone, CopiesWhatFits) {
  Provider none(OMVL::COMPRESS_NONE);
  const Bytes src = Pattern(100, 1);
  // Copying is the same in both directions, so both must behave alike on a short destination.
  for (bool decompress : {false, true}) {
    GuardedBuffer small(60);
    uint32_t out = 0;
    const uint32_t rc = decompress ? none->Decompress(src.data(), 100, small.data(), 60, &out)
                                   : none->Compress(src.data(), 100, small.data(), 60, &out);
    // A short destination is no error here: 60 of 100 bytes are copied, the call returns 0, and
    // the cut shows in `out` alone.
    EXPECT_EQ(rc, 0u);
    EXPECT_EQ(out, 60u);
    EXPECT_EQ(small.Take(60), Bytes(src.begin(), src.begin() + 60));
  }
  GuardedBuffer big(200);
  uint32_t out = 0;
  EXPECT_EQ(none->Compress(src.data(), 100, big.data(), 200, &out), 0u);
  EXPECT_EQ(out, 100u);
  // The length pointer is optional for this provider, unlike source and destination.
  EXPECT_EQ(none->Compress(src.data(), 100, big.data(), 200, nullptr), 0u);
  EXPECT_EQ(none->Compress(nullptr, 100, big.data(), 200, &out), 0xA0000101u);
  EXPECT_EQ(none->Decompress(src.data(), 100, nullptr, 200, &out), 0xA0000101u);
}

TEST(CompressDeflate, PythonZlibReadsItAndItReadsPythonZlib) {
  Provider deflate(OMVL::COMPRESS_DEFLATE);
  TempDir dir;
  // Covers long compressible text, noise that does not shrink, a single byte and no bytes at all.
  const std::vector<Bytes> inputs = {Text(70000), Pattern(5000, 2), Bytes(1, 'x'), Bytes()};
  std::vector<Bytes> expected;
  int files = 0;
  for (uint32_t level : {0u, 1u, 6u, 9u}) {
    ASSERT_EQ(deflate->SetCompressLevel(level), 0u);
    for (const Bytes& in : inputs) {
      static const uint8_t none = 0;  // null is refused even for no bytes
      // Leaves room for data that grows when packed: 5000 bytes of noise get 5000 + 50 + 64 =
      // 5114, and empty input still gets 64.
      Bytes packed(in.size() + in.size() / 100 + 64);
      uint32_t out = 0;
      ASSERT_EQ(deflate->Compress(in.empty() ? &none : in.data(), static_cast<uint32_t>(in.size()),
                                  packed.data(), static_cast<uint32_t>(packed.size()), &out),
                0u);
      packed.resize(out);
      // The file number must stay equal to the index in `expected`, as the final comparison pairs
      // them by it. Four levels times four inputs make 16 files.
      WriteFile(dir.file("packed" + std::to_string(files++)), packed);
      expected.push_back(in);
    }
  }
  const Bytes text = Text(30000);
  WriteFile(dir.file("plain"), text);
  // One interpreter for everything: it unpacks ours and packs its own.
  int status = -1;
  // The script gets the directory and the file count as arguments. Its error output joins the
  // captured text, so a Python traceback appears in the assertion message.
  const std::string said = Shell(
      "python3 -c \"import sys,zlib\n"
      "d=sys.argv[1]\n"
      "for i in range(int(sys.argv[2])):\n"
      "  open(d+'/unpacked%d'%i,'wb').write(zlib.decompress(open(d+'/packed%d'%i,'rb').read()))\n"
      "open(d+'/py','wb').write(zlib.compress(open(d+'/plain','rb').read(), 9))\" " +
          dir.file("") + " " + std::to_string(files) + " 2>&1",
      &status);
  ASSERT_EQ(status, 0) << said;
  for (int i = 0; i < files; ++i)
    EXPECT_EQ(ReadFile(dir.file("unpacked" + std::to_string(i))), expected[i]) << i;

  const Bytes py = ReadFile(dir.file("py"));
  // Exactly the size of the text, so one byte too many would hit the inaccessible page.
  GuardedBuffer back(text.size());
  uint32_t out = 0;
  ASSERT_EQ(deflate->Decompress(py.data(), static_cast<uint32_t>(py.size()), back.data(),
                                back.capacity(), &out),
            0u);
  EXPECT_EQ(out, text.size());
  EXPECT_EQ(back.Take(out), text);
}

TEST(CompressDeflate, LevelsAndZlibsOwnErrors) {
  Provider deflate(OMVL::COMPRESS_DEFLATE);
  const Bytes in = Text(50000);
  // Returns the output cut to the reported length and passes the result code through `rc`, so a
  // failing level can be checked too.
  auto pack = [&](uint32_t level, uint32_t* rc) {
    deflate->SetCompressLevel(level);
    Bytes out(60000);
    uint32_t n = 0;
    *rc = deflate->Compress(in.data(), static_cast<uint32_t>(in.size()), out.data(),
                            static_cast<uint32_t>(out.size()), &n);
    out.resize(n);
    return out;
  };
  uint32_t rc0, rc1, rc9, rc10;
  const Bytes l0 = pack(0, &rc0), l1 = pack(1, &rc1), l9 = pack(9, &rc9);
  // Levels above 9 are outside zlib's range. The lambda ignores what SetCompressLevel returns, so
  // the error checked below is the one from Compress.
  pack(10, &rc10);
  EXPECT_EQ(rc0, 0u);
  EXPECT_EQ(rc1, 0u);
  EXPECT_EQ(rc9, 0u);
  EXPECT_EQ(l0, l1) << "level 0 compresses at level 1";
  // Different output shows that the chosen level really reaches zlib.
  EXPECT_NE(l1, l9);
  EXPECT_EQ(rc10, kZStreamError);

  // Too small a destination: zlib's buffer error, and the length it made.
  deflate->SetCompressLevel(1);
  GuardedBuffer tiny(10);
  // The start value is above the capacity, so the check for at most 10 proves the length was
  // written despite the error.
  uint32_t n = 12345;
  EXPECT_EQ(deflate->Compress(in.data(), static_cast<uint32_t>(in.size()), tiny.data(), 10, &n),
            kZBufError);
  EXPECT_LE(n, 10u);
  EXPECT_EQ(deflate->Compress(nullptr, 1, tiny.data(), 10, &n), kFailed);
  EXPECT_EQ(deflate->Decompress(l1.data(), 1, nullptr, 10, &n), kFailed);
}

TEST(CompressDeflate, DamagedOrOversizedInputStaysInBounds) {
  Provider deflate(OMVL::COMPRESS_DEFLATE);
  const Bytes in = Text(20000);
  Bytes packed(25000);
  uint32_t n = 0;
  ASSERT_EQ(deflate->Compress(in.data(), 20000, packed.data(), 25000, &n), 0u);
  packed.resize(n);

  // One byte less than the text needs, so decompression must stop at the very end with the buffer
  // error.
  GuardedBuffer shortOut(19999);
  uint32_t out = 0;
  EXPECT_EQ(deflate->Decompress(packed.data(), n, shortOut.data(), 19999, &out), kZBufError);
  EXPECT_LE(out, 19999u);

  int failures = 0;
  for (const Bytes& bad : Damaged(packed)) {
    GuardedBuffer dst(20000);
    uint32_t got = 0;
    const uint32_t rc =
        deflate->Decompress(bad.data(), static_cast<uint32_t>(bad.size()), dst.data(), 20000, &got);
    // The reported length must respect the capacity even when the call fails.
    EXPECT_LE(got, 20000u);
    // Counts the damaged forms that were refused; more than 45 of the 63 have to be.
    failures += rc != 0;
  }
  // A flip in the final padding bits may go unnoticed; little else does.
  EXPECT_GT(failures, 45);
  GuardedBuffer dst(100);
  // Random bytes are reported as bad data, not as a lack of room.
  EXPECT_EQ(deflate->Decompress(Pattern(64, 9).data(), 64, dst.data(), 100, &out), kZDataError);
}

TEST(CompressLZ4, RoundTripsAndStaysInBounds) {
  Provider lz4(OMVL::COMPRESS_LZ4);
  const std::vector<Bytes> inputs = {Text(65536), Pattern(4096, 3), Bytes(100000, 0), Bytes(1, 7)};
  for (const Bytes& in : inputs) {
    const uint32_t size = static_cast<uint32_t>(in.size());
    // LZ4's worst-case size for a block. For 65536 bytes it is 65536 + 257 + 16 = 65809, so
    // compression into it must succeed even for noise.
    const uint32_t bound = size + size / 255 + 16;
    GuardedBuffer packed(bound);
    uint32_t n = 0;
    ASSERT_EQ(lz4->Compress(in.data(), size, packed.data(), bound, &n), 0u);
    ASSERT_GT(n, 0u);
    ASSERT_LE(n, bound);
    const Bytes block = packed.Take(n);

    GuardedBuffer back(size);
    uint32_t out = 0;
    ASSERT_EQ(lz4->Decompress(block.data(), n, back.data(), size, &out), 0u);
    EXPECT_EQ(out, size);
    EXPECT_EQ(back.Take(out), in);

    // Skipped for the one-byte input, which would leave a destination of no bytes.
    if (size > 1) {
      GuardedBuffer shortOut(size - 1);
      EXPECT_EQ(lz4->Decompress(block.data(), n, shortOut.data(), size - 1, &out), kFailed);
    }
    for (const Bytes& bad : Damaged(block)) {
      GuardedBuffer dst(size);
      uint32_t got = 0;
      const uint32_t rc =
          lz4->Decompress(bad.data(), static_cast<uint32_t>(bad.size()), dst.data(), size, &got);
      // An LZ4 block has no checksum, so a flipped byte may still decode, to other content.
      // Success is therefore allowed as long as the length fits; a refusal must be kFailed.
      if (rc == 0) {
        EXPECT_LE(got, size);
      } else {
        EXPECT_EQ(rc, kFailed);
      }
    }
  }
}

TEST(CompressLZ4, RefusesRatherThanOverrun) {
  Provider lz4(OMVL::COMPRESS_LZ4);
  const Bytes noise = Pattern(4096, 5);
  GuardedBuffer small(4000);  // below the worst case, and noise does not shrink
  uint32_t n = 777;
  EXPECT_EQ(lz4->Compress(noise.data(), 4096, small.data(), 4000, &n), kFailed);
  // A failed compression leaves the caller's length alone, unlike deflate, which writes it on a
  // buffer error.
  EXPECT_EQ(n, 777u);
  EXPECT_EQ(lz4->Compress(nullptr, 1, small.data(), 4000, &n), kFailed);
  // Nothing decompressed is a failure.
  const uint8_t emptyBlock[] = {0x00};
  // A lone zero token means no literals and no match, so it decodes to zero bytes.
  EXPECT_EQ(lz4->Decompress(emptyBlock, 1, small.data(), 4000, &n), kFailed);
  EXPECT_EQ(lz4->Decompress(emptyBlock, 1, nullptr, 4000, &n), kFailed);
}

}  // namespace

}  // namespace compress_test
