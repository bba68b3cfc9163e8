// SPDX-License-Identifier: GPL-2.0-or-later
// QVHD block records: every stored form (whole, compacted, compressed,
// enciphered, with a packing header) unpacks to what was written, and an
// independent Python check (zlib.crc32, zlib.decompress) accepts the
// checksums and payloads; damaged records are refused with their codes,
// never read past what was read from the file.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "engine/imagemgm/src/qvhd/qvhdblock.h"
#include "engine/imagemgm/tests/vim_test_support.h"

namespace qvhdblock_test {

namespace {

using namespace vimtest;
using namespace VIM;

constexpr uint32_t kBlock = 65536, kSectors = kBlock / 512;

// A cipher stand-in: XOR with a byte, a key blob of a chosen size.
class XorCipher : public OMVL::ICrypt {
 public:
  explicit XorCipher(uint32_t blob) : m_blob(blob) {}
  void Destroy() override {}
  uint32_t GenKey(const void*, uint32_t, uint32_t, uint32_t) override { return 0; }
  uint32_t ChangePwd(const void*, uint32_t) override { return 0; }
  uint32_t SetBlobKey(const void*, uint32_t, const void*, uint32_t) override { return 0; }
  uint32_t GetBlobKey(void* target, uint32_t capacity, uint32_t* length) override {
    *length = m_blob;
    if (target) std::memset(target, 0x6B, std::min(capacity, m_blob));
    return 0;
  }
  uint32_t Encrypt(void* data, uint32_t length, uint32_t* done) override {
    return Xor(data, length, done);
  }
  uint32_t Decrypt(void* data, uint32_t length, uint32_t* done) override {
    return Xor(data, length, done);
  }

 private:
  static uint32_t Xor(void* data, uint32_t length, uint32_t* done) {
    auto* p = static_cast<uint8_t*>(data);
    for (uint32_t i = 0; i < length; ++i) p[i] ^= 0x5C;
    *done = length;
    return 0;
  }
  uint32_t m_blob;
};

// A compressor that claims to save exactly `saved` bytes.
class ClaimingCompressor : public OMVL::ICompress {
 public:
  explicit ClaimingCompressor(uint32_t saved) : m_saved(saved) {}
  uint32_t SetCompressLevel(uint32_t) override { return 0; }
  uint32_t Compress(const void* src, uint32_t n, void* dst, uint32_t, uint32_t* out) override {
    std::memcpy(dst, src, n - m_saved);
    *out = n - m_saved;
    return 0;
  }
  uint32_t Decompress(const void*, uint32_t, void*, uint32_t, uint32_t*) override { return 1; }
  void Destroy() override {}

 private:
  uint32_t m_saved;
};

class QvhdBlockTest : public VimTest {
 protected:
  void SetUp() override {
    VimTest::SetUp();
    ASSERT_EQ(param.compressIo->CreateProvider(OMVL::COMPRESS_DEFLATE, &deflate), 0u);
  }
  void TearDown() override {
    if (deflate) deflate->Destroy();
  }
  // Sectors that tell themselves apart and compress well, as disk data
  // often does.
  static std::vector<uint8_t> Compressible(uint64_t first, uint32_t count) {
    std::vector<uint8_t> data(size_t{count} * 512);
    for (size_t i = 0; i < data.size(); ++i)
      data[i] = static_cast<uint8_t>((first + i / 512) * 7 + (i % 512) / 64);
    return data;
  }
  // The block's expected bytes and a block holding them.
  std::vector<uint8_t> Fill(QvhdBlock& b, const std::vector<SectorRun>& runs) {
    std::vector<uint8_t> expected(kBlock, 0);
    for (const SectorRun& r : runs) {
      const std::vector<uint8_t> p = Compressible(r.sector, r.count);
      EXPECT_EQ(b.SetData(static_cast<uint32_t>(r.sector * 512), r.count * 512, p.data()), 0u);
      std::copy(p.begin(), p.end(), expected.begin() + static_cast<long>(r.sector * 512));
    }
    return expected;
  }
  std::vector<uint8_t> Pack(QvhdBlock& b) {
    std::vector<uint8_t> out(b.GetBuffSize());
    uint32_t packed = 0;
    EXPECT_EQ(b.PackBlock(out.data(), static_cast<uint32_t>(out.size()), &packed), 0u);
    out.resize(packed);
    CalcBlockCrc(out.data(), true);
    return out;
  }
  OMVL::ICompress* deflate = nullptr;
};

struct FormCase {
  const char* what;
  std::vector<SectorRun> runs;
  bool compress;
  uint32_t blobSize;  // with a cipher; ~0u: none
  uint32_t blockFlags;
  uint32_t storedFlags;  // the record flags expected in the stored form
};

TEST_F(QvhdBlockTest, EveryStoredFormReadsBackAsWritten) {
  VX_NEED_TOOLS("python3");
  const std::vector<SectorRun> all = {{0, kSectors}};
  const std::vector<SectorRun> some = {{0, 4}, {40, 1}, {100, 28}};
  const uint32_t none = ~0u;
  const std::vector<FormCase> cases = {
      {"whole, plain", all, false, none, 0, 0},
      {"compacted, plain", some, false, none, 0, 0x30},
      {"whole, deflate", all, true, none, 0, 0x40},
      {"compacted, deflate, packing header", some, true, none, QVHD_BLOCK_PACKING_HEADER, 0x70},
      {"compacted, deflate, enciphered, key blob", some, true, 64, QVHD_BLOCK_PACKING_HEADER, 0xF0},
      {"whole, enciphered", all, false, 16, 0, 0x80},
      {"raw", some, false, none, QVHD_BLOCK_RAW, 0x10},
  };
  std::string files;
  for (size_t i = 0; i < cases.size(); ++i) {
    const FormCase& c = cases[i];
    SCOPED_TRACE(c.what);
    XorCipher cipher(c.blobSize);
    OMVL::ICrypt* crypt = c.blobSize == none ? nullptr : &cipher;
    OMVL::ICompress* compressor = c.compress ? deflate : nullptr;
    QvhdBlock block(param.memoryManager, &log, compressor, crypt, 0, 0);
    ASSERT_EQ(block.Init(7, 512, kBlock, c.blockFlags, ~uint64_t{0}, true), 0u);
    const std::vector<uint8_t> expected = Fill(block, c.runs);
    std::vector<uint8_t> record = Pack(block);
    EXPECT_EQ(le::get<uint32_t>(record.data() + 48) & 0xFFFFFF, c.storedFlags);
    EXPECT_TRUE(CheckBlockCrc(record.data(), static_cast<uint32_t>(record.size()), true));
    const std::string name = "r" + std::to_string(i) + ".qbd";
    std::ofstream(Path(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(record.data()), static_cast<long>(record.size()));
    if (!crypt) files += " " + Quote(Path(name));
    QvhdBlock back(param.memoryManager, &log, compressor, crypt, 0, 0);
    ASSERT_EQ(back.Init(7, 512, kBlock, c.blockFlags, 0, false), 0u);
    ASSERT_EQ(back.UnpackBlock(record.data(), static_cast<uint32_t>(record.size())), 0u);
    std::vector<uint8_t> out(kBlock, 0xEE);
    ASSERT_EQ(back.GetData(0, kBlock, out.data(), false), 0u);
    EXPECT_TRUE(out == expected);
    EXPECT_EQ(back.GetBlockNumber(), 7u);
  }
  // An outside check of what the records say about themselves: both
  // checksums with zlib's CRC-32, the payload inflated by zlib where the
  // record says it is compressed, to the bitmap and sectors it must hold.
  const std::string script = R"PY(
import struct, sys, zlib
for path in sys.argv[1:]:
    r = open(path, "rb").read()
    sig, size, ordinal, _, dl, _, hc, dc = struct.unpack_from("<4sIIIIIII", r, 0)
    assert sig == b"Qbd:" and ordinal == 8, path
    assert hc == zlib.crc32(r[:24]) and dc == zlib.crc32(r[32:32 + dl]), path + ": checksum"
    flags = struct.unpack_from("<I", r, 48)[0] & 0xFFFFFF
    hl, pl = struct.unpack_from("<II", r, 88)
    payload = r[96 + hl:32 + dl]
    if flags & 0x40:
        payload = zlib.decompress(payload[:pl])
    if flags & 0x10:
        bits = payload[:16]
        present = sum(bin(b).count("1") for b in bits)
        want = 16 + present * 512 if flags & 0x20 else 16 + 65536
    else:
        want = 65536
    assert len(payload) >= want, "%s: %d bytes, %d wanted" % (path, len(payload), want)
print("ok")
)PY";
  std::ofstream(Path("check.py")) << script;
  int rc = -1;
  const std::string out =
      vxtest::RunShell("python3 " + Quote(Path("check.py")) + files + " 2>&1", &rc);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(out, "ok\n");
}

// A compressed form is kept only when it saves more than one sector.
TEST_F(QvhdBlockTest, CompressionMustSaveMoreThanASector) {
  for (const uint32_t saved : {512u, 513u}) {
    ClaimingCompressor compressor(saved);
    QvhdBlock block(param.memoryManager, &log, &compressor, nullptr, 0, 0);
    ASSERT_EQ(block.Init(1, 512, kBlock, 0, 0, true), 0u);
    Fill(block, {{0, kSectors}});
    const std::vector<uint8_t> record = Pack(block);
    const bool compressed = (le::get<uint32_t>(record.data() + 48) & QVHD_RECORD_COMPRESSED) != 0;
    EXPECT_EQ(compressed, saved > 512) << saved;
    EXPECT_EQ(record.size(), 96u + kBlock - (compressed ? saved : 0));
  }
}

TEST_F(QvhdBlockTest, KeyBlobsAreBounded) {
  for (const uint32_t blob : {2048u, 2049u}) {
    XorCipher cipher(blob);
    QvhdBlock block(param.memoryManager, &log, nullptr, &cipher, 0, 0);
    EXPECT_EQ(block.Init(1, 512, kBlock, QVHD_BLOCK_PACKING_HEADER, 0, true),
              blob > kQvhdMaxKeyBlob ? static_cast<uint32_t>(VIM_E_WRONG_KEY) : 0u);
  }
}

TEST_F(QvhdBlockTest, AllocatedRunsFollowTheBitmap) {
  QvhdBlock block(param.memoryManager, &log, nullptr, nullptr, 0, 0);
  ASSERT_EQ(block.Init(3, 512, kBlock, 0, 0, true), 0u);
  Fill(block, {{0, 4}});
  uint32_t count = 0;
  bool present = false;
  ASSERT_EQ(block.GetAllocRange(0, &count, &present), 0u);
  EXPECT_TRUE(present);
  EXPECT_EQ(count, 4u);
  ASSERT_EQ(block.GetAllocRange(4, &count, &present), 0u);
  EXPECT_FALSE(present);
  EXPECT_EQ(count, kSectors - 4);
  EXPECT_EQ(block.GetAllocRange(kSectors, &count, &present),
            static_cast<uint32_t>(VIM_E_CANNOT_OPEN));
  EXPECT_TRUE(block.IsSparsed(2, 4));
  EXPECT_FALSE(block.IsSparsed(0, 4));
}

// Damaged records: refused with their codes, never read past the bytes
// that were read.
TEST_F(QvhdBlockTest, DamagedRecordsAreRefused) {
  QvhdBlock block(param.memoryManager, &log, deflate, nullptr, 0, 0);
  ASSERT_EQ(block.Init(5, 512, kBlock, QVHD_BLOCK_PACKING_HEADER, 0, true), 0u);
  Fill(block, {{0, 8}, {64, 8}});
  const std::vector<uint8_t> good = Pack(block);
  // A compressed payload that would inflate past the block's buffer.
  std::vector<uint8_t> big(4 * kBlock, 0x41), deflated(4 * kBlock);
  uint32_t n = 0;
  ASSERT_EQ(deflate->Compress(big.data(), static_cast<uint32_t>(big.size()), deflated.data(),
                              static_cast<uint32_t>(deflated.size()), &n),
            0u);
  std::vector<uint8_t> bomb(96 + 32 + size_t{n});
  std::memcpy(bomb.data(), good.data(), 96 + 32);
  std::memcpy(bomb.data() + 96 + 32, deflated.data(), n);
  le::put<uint32_t>(bomb.data() + 16, static_cast<uint32_t>(bomb.size() - 32));
  le::put<uint32_t>(bomb.data() + 92, n);
  le::put<uint32_t>(bomb.data() + 48, QVHD_RECORD_COMPRESSED);

  struct Case {
    const char* what;
    std::vector<uint8_t> record;
    uint32_t length;  // bytes read; 0: the record's size
    bool compressor;
    uint32_t code;
  };
  auto patched = [&](size_t at, uint32_t value) {
    std::vector<uint8_t> r = good;
    le::put<uint32_t>(r.data() + at, value);
    return r;
  };
  const std::vector<Case> cases = {
      {"shorter than its header", good, 95, true, VIM_E_INVALID_IMAGE},
      {"data past the bytes read", good, static_cast<uint32_t>(good.size() - 1), true,
       VIM_E_INVALID_IMAGE},
      {"a packing header past the data", patched(88, 0x7FFFFFFF), 0, true, VIM_E_INVALID_IMAGE},
      {"a packing header of another kind", patched(96, 0x00201234), 0, true, VIM_E_INVALID_IMAGE},
      {"compressed without a compressor", good, 0, false, VIM_E_NO_COMPRESSION},
      {"enciphered without a cipher", patched(48, 0xF0), 0, true, VIM_E_WRONG_KEY},
      {"a payload shorter than its bitmap says", patched(48, 0x30), 0, true, VIM_E_INVALID_IMAGE},
      {"inflating past the block", bomb, 0, true, VIM_E_NO_COMPRESSION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QvhdBlock back(param.memoryManager, &log, c.compressor ? deflate : nullptr, nullptr, 0, 0);
    ASSERT_EQ(back.Init(5, 512, kBlock, QVHD_BLOCK_PACKING_HEADER, 0, false), 0u);
    // The record in a buffer of exactly the bytes read, so that a read past
    // them is caught by the sanitizers.
    const uint32_t length = c.length ? c.length : static_cast<uint32_t>(c.record.size());
    std::vector<uint8_t> exact(c.record.begin(), c.record.begin() + length);
    EXPECT_EQ(back.UnpackBlock(exact.data(), length), c.code);
  }
  // The checksums catch a change anywhere in the head or the data.
  std::vector<uint8_t> flipped = good;
  flipped[200] ^= 1;
  EXPECT_FALSE(CheckBlockCrc(flipped.data(), static_cast<uint32_t>(flipped.size()), true));
  flipped = good;
  flipped[9] ^= 1;
  EXPECT_FALSE(CheckBlockCrc(flipped.data(), static_cast<uint32_t>(flipped.size()), false));
  EXPECT_FALSE(CheckBlockCrc(good.data(), static_cast<uint32_t>(good.size() - 1), true));
}

}  // namespace

}  // namespace qvhdblock_test
