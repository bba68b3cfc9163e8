// SPDX-License-Identifier: GPL-2.0-or-later
// QVHD disks end to end, through the library's entry points: an image made
// plain, deflated, with LZ4 and enciphered, split into parts, reads back
// byte for byte (judged with cmp) and is accepted by the independent walker
// (tests/qvhd_walk.py); images that must not open give their codes; a
// damaged block is found by the block check; a child reads through its
// parent; a write cut off at any change of any file leaves every sector
// old or new; an image laid out by an independent script reads back; an
// image of several extents is laid out as its ranges say, and one cut
// while it is made and written opens whole or not at all; and services
// the caller does not pass are taken from its registry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "compat/omvl/services/omvl_interface.h"
#include "engine/api/imagemgm/vimerrors.h"
#include "engine/imagemgm/src/qvhd/imextentqvhd.h"
#include "engine/imagemgm/src/qvhd/qvhddisk.h"
#include "engine/imagemgm/tests/image_test_support.h"
#include "engine/imagemgm/tests/vhd_test_support.h"
#include "testsupport/command.h"
#include "testsupport/treepaths.h"

namespace {

using namespace vimtest;
using namespace VIM;

constexpr uint32_t kTestCipher = 7;

// A keyed test stream (not a real cipher): the key is random, the blob is
// the key masked by the pass phrase plus a check, the stream restarts at
// every IV. Enough to show that the image keeps, finds and checks its key
// and that every record has its own IV.
class TestCipher final : public OMVL::ICrypt {
 public:
  void Destroy() override { delete this; }
  uint32_t GenKey(const void* password, uint32_t length, uint32_t, uint32_t) override {
    std::random_device rd;
    m_key = (uint64_t{rd()} << 32) | rd();
    m_mask = Mask(password, length);
    return 0;
  }
  uint32_t ChangePwd(const void* password, uint32_t length) override {
    m_mask = Mask(password, length);
    return 0;
  }
  uint32_t SetBlobKey(const void* password, uint32_t length, const void* blob,
                      uint32_t blobLength) override {
    if (blobLength != 16) return 1;
    uint64_t masked = 0, check = 0;
    std::memcpy(&masked, blob, 8);
    std::memcpy(&check, static_cast<const uint8_t*>(blob) + 8, 8);
    const uint64_t key = masked ^ Mask(password, length);
    if (Mix(key) != check) return 1;  // another pass phrase
    m_key = key;
    m_mask = Mask(password, length);
    return 0;
  }
  uint32_t GetBlobKey(void* target, uint32_t capacity, uint32_t* length) override {
    if (length) *length = 16;
    if (!target) return 0;
    if (capacity < 16) return 1;
    const uint64_t masked = m_key ^ m_mask, check = Mix(m_key);
    std::memcpy(target, &masked, 8);
    std::memcpy(static_cast<uint8_t*>(target) + 8, &check, 8);
    return 0;
  }
  uint32_t Encrypt(void* data, uint32_t length, uint32_t* done) override {
    uint64_t state = m_key ^ Mix(m_iv[0]) ^ Mix(m_iv[1] + 1);
    auto* p = static_cast<uint8_t*>(data);
    for (uint32_t i = 0; i < length; ++i) {
      if (i % 8 == 0) state = Mix(state);
      p[i] ^= static_cast<uint8_t>(state >> (8 * (i % 8)));
    }
    if (done) *done = length;
    return 0;
  }
  uint32_t Decrypt(void* data, uint32_t length, uint32_t* done) override {
    return Encrypt(data, length, done);
  }
  uint32_t SetIV(const void* iv, uint32_t length) override {
    std::memset(m_iv, 0, sizeof m_iv);
    std::memcpy(m_iv, iv, std::min<uint32_t>(length, sizeof m_iv));
    ivs.emplace_back(static_cast<const uint8_t*>(iv), static_cast<const uint8_t*>(iv) + length);
    return 0;
  }
  static std::vector<std::vector<uint8_t>> ivs;

 private:
  static uint64_t Mix(uint64_t z) {
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  static uint64_t Mask(const void* password, uint32_t length) {
    uint64_t h = 0;
    for (uint32_t i = 0; i < length; ++i) h = Mix(h ^ static_cast<const uint8_t*>(password)[i]);
    return h;
  }
  uint64_t m_key = 0, m_mask = 0;
  uint64_t m_iv[2] = {0, 0};
};
std::vector<std::vector<uint8_t>> TestCipher::ivs;

class TestCiphers final : public OMVL::ICryptIo {
 public:
  uint32_t CreateProvider(uint32_t kind, OMVL::ICrypt** provider) override {
    if (kind != kTestCipher) return 1;
    *provider = new TestCipher;
    return 0;
  }
};

struct Options {
  uint32_t compress = 0;
  uint32_t cipher = 0;
  uint64_t partSize = 0;
  uint32_t blockSize = 0;
};

class Qvhd : public ImageTest {
 protected:
  void SetUp() override {
    ImageTest::SetUp();
    param.cryptIo = &ciphers;
  }
  VimDisk* Create(const std::string& name, uint64_t sectors, const Options& o,
                  const std::string& pass = "", uint32_t* rc = nullptr) {
    return CreateSplit(name, sectors, o, {}, pass, rc);
  }
  // With one data extent per range; none: one over the whole disk.
  VimDisk* CreateSplit(const std::string& name, uint64_t sectors, const Options& o,
                       const std::vector<VimExtentRange>& ranges, const std::string& pass = "",
                       uint32_t* rc = nullptr) {
    VimCreationInfo info{};
    info.size = sectors;
    QvhdFormatInfo f{};
    f.CompressType = o.compress;
    f.CompressLevel = 1;
    f.CryptType = o.cipher;
    f.MaxPartSize = o.partSize;
    f.BlockSize = o.blockSize;
    f.ExtentCount = static_cast<uint32_t>(ranges.size());
    std::memcpy(info.formatInfo.bytes, &f, sizeof f);
    info.extentRanges = ranges.empty() ? nullptr : ranges.data();
    VimDisk* disk = nullptr;
    std::string key = pass;
    const uint32_t r =
        CreateVimDisk(&param, Path(name).c_str(), key.empty() ? nullptr : key.data(),
                      static_cast<uint32_t>(key.size()), VIM_FORMAT_QVHD, 0, &info, nullptr, &disk);
    if (rc)
      *rc = r;
    else
      EXPECT_EQ(r, 0u) << name;
    return disk;
  }
  VimDisk* OpenQ(const std::string& name, uint32_t flags, const std::string& pass,
                 uint32_t* rc = nullptr, uint32_t mask = VIM_FORMAT_ALL) {
    VimDisk* disk = nullptr;
    const uint32_t r =
        OpenVimDisk(&param, mask, Path(name).c_str(), flags, pass.empty() ? nullptr : pass.data(),
                    static_cast<uint32_t>(pass.size()), &disk);
    if (rc)
      *rc = r;
    else
      EXPECT_EQ(r, 0u) << name;
    return disk;
  }
  std::string Walk(const std::string& name, int* rc) {
    const std::string script = vxtest::SourceDir() + "/engine/imagemgm/tests/qvhd_walk.py";
    return vxtest::RunShell(
        "python3 " + Quote(script) + " " + Quote(Path(name)) + " --image 2>&1 | tail -1", rc);
  }
  static uint32_t CheckBlock(VimDisk* disk, uint64_t block, uint32_t* state) {
    QvhdCheckBlockInput in{};
    in.Slot = 0;
    in.Block = block;
    uint8_t out[4] = {};
    uint32_t returned = 0;
    const uint32_t rc =
        disk->IoControl(QVHD_IOCTL_CHECK_BLOCK, &in, sizeof in, out, sizeof out, &returned);
    *state = le::get<uint32_t>(out);
    return rc;
  }
  // work() on the host's files behind io, which stops them after `cut`
  // changes; whether work says it finished.
  template <class Work>
  bool CutAfter(CutFileIo& io, uint64_t cut, Work work) {
    OMVL::IFileIo* host = param.fileIo;
    io.cut = cut;
    io.changes = 0;
    param.fileIo = &io;
    const bool done = work();
    param.fileIo = host;
    return done;
  }
  void CutAWrite(bool exhaustive);
  TestCiphers ciphers;
};

// 64 MiB: random blocks, blocks that compress, and never written ones.
std::vector<uint8_t> MixedRaw(uint64_t bytes) {
  std::vector<uint8_t> raw(bytes, 0);
  std::mt19937_64 random(50);
  constexpr uint64_t kBlock = 524288;
  for (uint64_t b = 0; b * kBlock < bytes; ++b) {
    uint8_t* p = raw.data() + b * kBlock;
    if (b % 4 == 3) continue;  // left as zeros, never written
    if (b % 4 == 1) {
      for (uint64_t i = 0; i < kBlock; ++i)
        p[i] = static_cast<uint8_t>("compressible text "[i % 18]);
      continue;
    }
    for (uint64_t i = 0; i < kBlock; i += 8) {
      const uint64_t v = random();
      std::memcpy(p + i, &v, 8);
    }
  }
  return raw;
}

TEST_F(Qvhd, A64MiBRawFileComesBackThroughEveryPacking) {
  VX_NEED_TOOLS("python3", "cmp");
  constexpr uint64_t kBytes = 64ull << 20, kSectors = kBytes / 512;
  const std::vector<uint8_t> raw = MixedRaw(kBytes);
  std::ofstream(Path("raw.img"), std::ios::binary)
      .write(reinterpret_cast<const char*>(raw.data()), static_cast<long>(raw.size()));
  struct Case {
    const char* name;
    Options options;
    const char* pass;
    bool deflated;
  };
  const Case cases[] = {
      {"plain", {0, 0, 4 << 20, 0}, "", false},
      {"deflate", {OMVL::COMPRESS_DEFLATE, 0, 4 << 20, 0}, "", true},
      {"lz4", {OMVL::COMPRESS_LZ4, 0, 4 << 20, 0}, "", false},
      {"enciphered", {OMVL::COMPRESS_DEFLATE, kTestCipher, 4 << 20, 0}, "pass phrase 50", false},
  };
  std::vector<uint8_t> back(kBytes);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image = std::string(c.name) + ".qvhd";
    VimDisk* disk = Create(image, kSectors, c.options, c.pass);
    ASSERT_NE(disk, nullptr);
    constexpr uint32_t kChunk = 1024;  // one block
    std::vector<uint8_t> chunk(kChunk * 512);
    for (uint64_t s = 0; s < kSectors; s += kChunk) {
      if (s / kChunk % 4 == 3) continue;  // the blocks left unwritten
      std::memcpy(chunk.data(), raw.data() + s * 512, chunk.size());
      ASSERT_EQ(disk->Write(s, kChunk, chunk.data()), 0u) << s;
    }
    ASSERT_EQ(disk->Close(), 0u);
    // Split into parts, each beginning with the descriptor's copy.
    const std::string stem = std::string(c.name) + "_e00";
    EXPECT_TRUE(FileExists(Path(stem + ".q02")));
    const std::vector<uint8_t> second = Bytes(stem + ".q01");
    ASSERT_GE(second.size(), 4u);
    EXPECT_EQ(std::string(second.begin(), second.begin() + 4), "Qed:");

    disk = OpenQ(image, VIM_OPEN_READ_ONLY, c.pass);
    ASSERT_NE(disk, nullptr);
    for (uint64_t s = 0; s < kSectors; s += 8192)
      ASSERT_EQ(disk->Read(s, 8192, back.data() + s * 512), 0u) << s;
    VimInfo info{};
    disk->GetInfo(&info);
    EXPECT_EQ(info.vendor, VIM_FORMAT_QVHD);
    EXPECT_EQ(info.size, kSectors);
    ASSERT_EQ(disk->Close(), 0u);
    std::ofstream(Path("dump.img"), std::ios::binary)
        .write(reinterpret_cast<const char*>(back.data()), static_cast<long>(back.size()));
    int rc = -1;
    const std::string cmp =
        vxtest::RunShell("cmp " + Quote(Path("raw.img")) + " " + Quote(Path("dump.img")), &rc);
    EXPECT_EQ(rc, 0) << cmp;
    const std::string walk = Walk(image, &rc);
    EXPECT_EQ(rc, 0) << walk;
    // 96 of the 128 blocks were written; a quarter of them deflate.
    EXPECT_EQ(walk.rfind("image: 96 blocks, ", 0), 0u) << walk;
    EXPECT_EQ(walk.find(", 0 deflated") == std::string::npos, c.deflated) << walk;
  }
}

TEST_F(Qvhd, ImagesThatMustNotOpenGiveTheirCodes) {
  constexpr uint64_t kSectors = 16384;
  const std::vector<uint8_t> data = Pattern(0, 64, 3);
  // Made and closed, enciphered.
  {
    VimDisk* disk = Create("locked.qvhd", kSectors, {0, kTestCipher, 0, 0}, "right");
    ASSERT_NE(disk, nullptr);
    std::vector<uint8_t> d = data;
    ASSERT_EQ(disk->Write(0, 64, d.data()), 0u);
    ASSERT_EQ(disk->Close(), 0u);
  }
  // Made and never closed: the copy taken while it was open.
  {
    VimDisk* disk = Create("open.qvhd", kSectors, {});
    ASSERT_NE(disk, nullptr);
    const std::vector<uint8_t> main = Bytes("open.qvhd");
    ASSERT_EQ(disk->Close(), 0u);
    ::mkdir(Path("cut").c_str(), 0700);
    std::ofstream(Path("cut/open.qvhd"), std::ios::binary)
        .write(reinterpret_cast<const char*>(main.data()), static_cast<long>(main.size()));
  }
  // An extent whose data-file name would lead out of the image's folder.
  {
    VimDisk* disk = Create("named.qvhd", kSectors, {});
    ASSERT_NE(disk, nullptr);
    ASSERT_EQ(disk->Close(), 0u);
    const char outside[] = "../xx_e00.qbe";  // as long as "named_e00.qbe"
    PatchBytes("named.qvhd", 8192 + 144, outside, sizeof outside);
  }
  std::ofstream(Path("other.img"), std::ios::binary) << std::string(1 << 20, 'x');
  std::ofstream(Path("tiny.img"), std::ios::binary) << "Qd";
  struct Case {
    const char* name;
    const char* pass;
    uint32_t mask;
    uint32_t code;
  };
  const Case cases[] = {
      {"cut/open.qvhd", "", VIM_FORMAT_ALL, VIM_E_INVALID_IMAGE},
      {"named.qvhd", "", VIM_FORMAT_ALL, VIM_E_INVALID_IMAGE},
      {"locked.qvhd", "wrong", VIM_FORMAT_ALL, VIM_E_WRONG_KEY},
      {"locked.qvhd", "", VIM_FORMAT_ALL, VIM_E_WRONG_KEY},
      {"other.img", "", VIM_FORMAT_QVHD, VIM_E_UNKNOWN_FORMAT},
      {"tiny.img", "", VIM_FORMAT_QVHD, VIM_E_UNKNOWN_FORMAT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " / " + c.pass);
    uint32_t rc = 0;
    VimDisk* disk = OpenQ(c.name, VIM_OPEN_READ_ONLY, c.pass, &rc, c.mask);
    EXPECT_EQ(disk, nullptr);
    EXPECT_EQ(rc, c.code);
    if (disk) disk->Close();
  }
  // The right pass phrase reads it back.
  VimDisk* disk = OpenQ("locked.qvhd", VIM_OPEN_READ_ONLY, "right");
  ASSERT_NE(disk, nullptr);
  std::vector<uint8_t> back(64 * 512);
  ASSERT_EQ(disk->Read(0, 64, back.data()), 0u);
  EXPECT_TRUE(back == data);
  EXPECT_EQ(disk->Close(), 0u);
  // No built-in pass phrase: an enciphered image is not made without one.
  uint32_t rc = 0;
  EXPECT_EQ(Create("nokey.qvhd", kSectors, {0, kTestCipher, 0, 0}, "", &rc), nullptr);
  EXPECT_EQ(rc, VIM_E_WRONG_KEY);
  EXPECT_FALSE(FileExists(Path("nokey.qvhd")));
  EXPECT_FALSE(FileExists(Path("nokey_e00.qbe")));
}

TEST_F(Qvhd, TheBlockCheckFindsADamagedRecord) {
  constexpr uint64_t kSectors = 16384;
  VimDisk* disk = Create("c.qvhd", kSectors, {0, 0, 0, 65536});
  ASSERT_NE(disk, nullptr);
  WriteRuns(disk, {{0, 128}}, 4);
  ASSERT_EQ(disk->Commit(), 0u);  // block 0 is stored first
  WriteRuns(disk, {{128, 128}, {1000, 8}}, 4);
  ASSERT_EQ(disk->Close(), 0u);
  // Block 0 is the first record after the 4096-byte descriptor.
  const uint8_t junk = 0x5A;
  PatchBytes("c_e00.qbe", 4096 + 300, &junk, 1);
  disk = OpenQ("c.qvhd", VIM_OPEN_READ_ONLY, "");
  ASSERT_NE(disk, nullptr);
  struct Case {
    uint64_t block;
    uint32_t state;
  };
  for (const Case& c : {Case{0, 2}, Case{1, 1}, Case{7, 1}, Case{5, 0}}) {
    uint32_t state = 99;
    EXPECT_EQ(CheckBlock(disk, c.block, &state), 0u) << c.block;
    EXPECT_EQ(state, c.state) << c.block;
  }
  uint32_t state = 0;
  EXPECT_EQ(CheckBlock(disk, 1000, &state), VIM_E_BAD_ARGUMENT);  // beyond the extent
  std::vector<uint8_t> back(128 * 512);
  EXPECT_EQ(disk->Read(0, 128, back.data()), VIM_E_INVALID_IMAGE);
  ASSERT_EQ(disk->Read(128, 128, back.data()), 0u);
  EXPECT_TRUE(back == Pattern(128, 128, 4));
  EXPECT_EQ(disk->Close(), 0u);
}

TEST_F(Qvhd, AChildStoredBesideItsParentReadsThroughIt) {
  constexpr uint64_t kSectors = 16384;
  VimDisk* base = Create("base.qvhd", kSectors, {OMVL::COMPRESS_DEFLATE, 0, 0, 65536});
  ASSERT_NE(base, nullptr);
  WriteRuns(base, {{0, 300}, {5000, 40}}, 5);
  ASSERT_EQ(base->Close(), 0u);
  base = OpenQ("base.qvhd", VIM_OPEN_READ_ONLY, "");
  ASSERT_NE(base, nullptr);
  VimDisk* child = nullptr;
  ASSERT_EQ(CreateVimDisk(&param, Path("child.qvhd").c_str(), nullptr, 0, VIM_FORMAT_QVHD, 0,
                          nullptr, base, &child),
            0u);
  WriteRuns(child, {{100, 10}, {5039, 3}}, 6);
  ASSERT_EQ(child->Close(), 0u);  // closes the parent too
  // The parent is stored as "./base.qvhd", UTF-16LE at offset 224.
  const std::vector<uint8_t> main = Bytes("child.qvhd");
  const std::string expected = "./base.qvhd";
  for (size_t i = 0; i <= expected.size(); ++i) {
    const char want = i < expected.size() ? expected[i] : '\0';
    EXPECT_EQ(main[224 + 2 * i], static_cast<uint8_t>(want)) << i;
    EXPECT_EQ(main[225 + 2 * i], 0) << i;
  }
  std::vector<uint8_t> want(kSectors * 512, 0);
  auto put = [&](uint64_t s, uint32_t n, uint32_t seed) {
    const auto p = Pattern(s, n, seed);
    std::copy(p.begin(), p.end(), want.begin() + static_cast<long>(s * 512));
  };
  put(0, 300, 5);
  put(5000, 40, 5);
  put(100, 10, 6);
  put(5039, 3, 6);
  child = OpenQ("child.qvhd", VIM_OPEN_READ_ONLY, "");
  ASSERT_NE(child, nullptr);
  ASSERT_NE(child->GetParent(), nullptr);
  EXPECT_TRUE(ReadAll(child) == want);
  EXPECT_EQ(child->Close(), 0u);
}

TEST_F(Qvhd, EveryEncipheredRecordHasItsOwnIv) {
  TestCipher::ivs.clear();
  VimDisk* disk = Create("iv.qvhd", 16384, {0, kTestCipher, 0, 65536}, "k");
  ASSERT_NE(disk, nullptr);
  for (uint32_t round = 0; round < 3; ++round) {
    WriteRuns(disk, {{0, 8}}, round);
    ASSERT_EQ(disk->Commit(), 0u);
  }
  ASSERT_EQ(disk->Close(), 0u);
  ASSERT_EQ(TestCipher::ivs.size(), 3u);
  std::vector<std::vector<uint8_t>> ivs = TestCipher::ivs;
  std::sort(ivs.begin(), ivs.end());
  EXPECT_EQ(std::unique(ivs.begin(), ivs.end()), ivs.end());
  disk = OpenQ("iv.qvhd", VIM_OPEN_READ_ONLY, "k");
  ASSERT_NE(disk, nullptr);
  std::vector<uint8_t> back(8 * 512);
  ASSERT_EQ(disk->Read(0, 8, back.data()), 0u);
  EXPECT_TRUE(back == Pattern(0, 8, 2));
  EXPECT_EQ(disk->Close(), 0u);
}

// A write over stored blocks and new ones, with the close that stores them,
// cut after a change to any file of the image; reopened, every sector is
// old or new, and the image takes further writes. The sampled form cuts at
// every fifth change and the last ones; the exhaustive one at each.
TEST_F(Qvhd, AWriteCutAnywhereLeavesEverySectorOldOrNew) { CutAWrite(false); }
TEST_F(Qvhd, AWriteCutAnywhereLeavesEverySectorOldOrNewAll) { CutAWrite(true); }

void Qvhd::CutAWrite(bool exhaustive) {
  // 64 KiB blocks, 1024 to an index record: the write stores two blocks
  // anew and starts the second index record; the cut judged in a window
  // around it.
  constexpr uint64_t kSectors = 262144, kWindow = 130048, kWindowSectors = 2048;
  const Options options{OMVL::COMPRESS_DEFLATE, 0, 131072, 65536};
  VimDisk* disk = Create("w.qvhd", kSectors, options);
  ASSERT_NE(disk, nullptr);
  WriteRuns(disk, {{130816, 256}, {8000, 8}}, 1);
  ASSERT_EQ(disk->Close(), 0u);
  std::vector<uint8_t> oldData(kWindowSectors * 512, 0);
  {
    const auto p = Pattern(130816, 256, 1);
    std::copy(p.begin(), p.end(), oldData.begin() + (130816 - kWindow) * 512);
  }
  auto readWindow = [&](VimDisk* d) {
    std::vector<uint8_t> w(kWindowSectors * 512);
    EXPECT_EQ(d->Read(kWindow, kWindowSectors, w.data()), 0u);
    return w;
  };
  const char* files[] = {"w.qvhd", "w_e00.qbe", "w_e00.q01", "w_e00.q02", "w_e00.q03", "w_e00.q04"};
  std::vector<std::vector<uint8_t>> before;
  for (const char* f : files)
    before.push_back(FileExists(Path(f)) ? Bytes(f) : std::vector<uint8_t>{});
  constexpr uint64_t kFirst = 130900, kCount = 400;  // blocks 1022 to 1026
  const std::vector<uint8_t> newData = Pattern(kFirst, kCount, 2);
  CutFileIo io(param.fileIo);
  auto run = [&](uint64_t cut) {
    for (size_t i = 0; i < std::size(files); ++i) {
      ::unlink(Path(files[i]).c_str());
      if (!before[i].empty())
        std::ofstream(Path(files[i]), std::ios::binary)
            .write(reinterpret_cast<const char*>(before[i].data()),
                   static_cast<long>(before[i].size()));
    }
    return CutAfter(io, cut, [&] {
      VimDisk* d = OpenQ("w.qvhd", 0, "");
      if (!d) return false;
      std::vector<uint8_t> data = newData;
      const bool written = d->Write(kFirst, kCount, data.data()) == 0;
      return d->Close() == 0 && written;
    });
  };
  ASSERT_TRUE(run(UINT64_MAX));
  const uint64_t total = io.changes;
  ASSERT_GT(total, 4u);
  for (uint64_t cut = 0; cut <= total; ++cut) {
    if (!exhaustive && cut % 4 != 0 && cut + 4 < total) continue;
    SCOPED_TRACE("cut after change " + std::to_string(cut) + " of " + std::to_string(total));
    const bool done = run(cut);
    VimDisk* d = OpenQ("w.qvhd", 0, "");
    ASSERT_NE(d, nullptr);
    const std::vector<uint8_t> window = readWindow(d);
    ASSERT_EQ(OldOrNew(window, oldData, newData, kFirst - kWindow, done), "");
    // Records stored after the cut must not overwrite what the cut left.
    WriteRuns(d, {{8000, 300}}, 3);
    ASSERT_EQ(d->Close(), 0u);
    d = OpenQ("w.qvhd", VIM_OPEN_READ_ONLY, "");
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(readWindow(d) == window);
    std::vector<uint8_t> tail(300 * 512);
    EXPECT_EQ(d->Read(8000, 300, tail.data()), 0u);
    EXPECT_TRUE(tail == Pattern(8000, 300, 3));
    EXPECT_EQ(d->Close(), 0u);
  }
}

// The allocated-range queries: the fast one from the index alone (through
// the disk's I/O control), asking the parent up to a depth, and the exact
// one from the block's sectors.
TEST_F(Qvhd, AllocatedRangesComeFromTheIndexAndTheParents) {
  constexpr uint64_t kSectors = 16500;  // the last 128-sector block holds 116
  VimDisk* base = Create("base.qvhd", kSectors, {0, 0, 0, 65536});
  ASSERT_NE(base, nullptr);
  WriteRuns(base, {{0, 10}, {128, 256}, {16400, 10}}, 7);
  ASSERT_EQ(base->Close(), 0u);
  base = OpenQ("base.qvhd", VIM_OPEN_READ_ONLY, "");
  ASSERT_NE(base, nullptr);
  VimDisk* child = nullptr;
  ASSERT_EQ(CreateVimDisk(&param, Path("child.qvhd").c_str(), nullptr, 0, VIM_FORMAT_QVHD, 0,
                          nullptr, base, &child),
            0u);
  WriteRuns(child, {{384, 5}}, 8);
  // A block that sits changed in the cache counts as stored and intact.
  uint32_t state = 0;
  EXPECT_EQ(CheckBlock(child, 3, &state), 0u);
  EXPECT_EQ(state, 1u);
  ASSERT_EQ(child->Commit(), 0u);
  auto fast = [](VimDisk* disk, uint64_t first, uint64_t count, uint32_t depth, uint64_t* run,
                 bool* allocated) {
    QvhdAllocRangeInput in{};
    in.FirstSector = first;
    in.Count = count;
    in.Depth = depth;
    uint8_t out[12] = {};
    const uint32_t rc =
        disk->IoControl(QVHD_IOCTL_FAST_ALLOC_RANGE, &in, sizeof in, out, sizeof out, nullptr);
    *run = le::get<uint64_t>(out);
    *allocated = out[8] != 0;
    return rc;
  };
  struct Case {
    const char* what;
    bool child;
    uint64_t first, count;
    uint32_t depth;
    uint64_t run;
    bool allocated;
  };
  const Case cases[] = {
      {"stored blocks from the start", false, 0, kSectors, 0, 384, true},
      {"from the middle of a stored block", false, 60, kSectors, 0, 324, true},
      {"the blocks never written", false, 384, kSectors, 0, 16000, false},
      {"the short last block stops at the capacity", false, 16390, 1000, 0, 110, true},
      {"a count shorter than the run", false, 0, 200, 0, 200, true},
      {"the child's own and its parent's blocks", true, 0, kSectors, 1, 512, true},
      {"depth 0 does not ask the parent", true, 0, kSectors, 0, 384, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint64_t run = 0;
    bool allocated = !c.allocated;
    EXPECT_EQ(fast(c.child ? child : base, c.first, c.count, c.depth, &run, &allocated), 0u);
    EXPECT_EQ(run, c.run);
    EXPECT_EQ(allocated, c.allocated);
  }
  // The exact query sees the sectors inside the block.
  uint64_t run = 0;
  bool allocated = false;
  ASSERT_EQ(base->GetAllocRange(0, kSectors, 0, &run, &allocated), 0u);
  EXPECT_EQ(run, 10u);
  EXPECT_TRUE(allocated);
  ASSERT_EQ(base->GetAllocRange(10, kSectors, 0, &run, &allocated), 0u);
  EXPECT_EQ(run, 118u);
  EXPECT_FALSE(allocated);
  uint8_t out[12];
  QvhdAllocRangeInput in{};
  EXPECT_EQ(
      base->IoControl(QVHD_IOCTL_FAST_ALLOC_RANGE, &in, sizeof in - 1, out, sizeof out, nullptr),
      VIM_E_BAD_ARGUMENT);
  EXPECT_EQ(base->IoControl(0x800004, &in, sizeof in, out, sizeof out, nullptr),
            VIM_E_UNKNOWN_FORMAT);
  EXPECT_EQ(child->Close(), 0u);  // and the parent
}

// While an image is in use, blocks leave the cache and index records leave
// theirs long before a flush writes the parts list: a machine stopped then
// must reopen with each block old or new. The files are taken while the
// image is open, as a stop would leave them.
TEST_F(Qvhd, AnImageStoppedBeforeItsFlushReopensWithOldOrNewBlocks) {
  constexpr uint64_t kBlock = 8, kGroup = 1024 * kBlock, kGroups = 9;
  VimDisk* disk = Create("q.qvhd", 16 * kGroup, {0, 0, 0, 4096});
  ASSERT_NE(disk, nullptr);
  for (uint64_t g = 0; g < kGroups; ++g) WriteRuns(disk, {{g * kGroup, 1}}, 1);
  ASSERT_EQ(disk->Close(), 0u);
  disk = OpenQ("q.qvhd", 0, "");
  ASSERT_NE(disk, nullptr);
  for (uint64_t g = 0; g < kGroups; ++g)
    for (uint64_t k = 1; k <= 5; ++k) WriteRuns(disk, {{g * kGroup + k * kBlock, kBlock}}, 2);
  ::mkdir(Path("stop").c_str(), 0700);
  for (const char* f : {"q.qvhd", "q_e00.qbe"}) {
    const std::vector<uint8_t> bytes = Bytes(f);
    std::ofstream(Path(std::string("stop/") + f), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
  }
  ASSERT_EQ(disk->Close(), 0u);
  disk = OpenQ("stop/q.qvhd", VIM_OPEN_READ_ONLY, "");
  ASSERT_NE(disk, nullptr);
  const std::vector<uint8_t> zeros(kBlock * 512, 0);
  for (uint64_t g = 0; g < kGroups; ++g) {
    std::vector<uint8_t> first(512);
    ASSERT_EQ(disk->Read(g * kGroup, 1, first.data()), 0u) << g;
    EXPECT_TRUE(first == Pattern(g * kGroup, 1, 1)) << g;
    for (uint64_t k = 1; k <= 5; ++k) {
      const uint64_t at = g * kGroup + k * kBlock;
      std::vector<uint8_t> back(kBlock * 512);
      ASSERT_EQ(disk->Read(at, kBlock, back.data()), 0u) << at;
      EXPECT_TRUE(back == zeros || back == Pattern(at, kBlock, 2)) << at;
    }
  }
  EXPECT_EQ(disk->Close(), 0u);
}

// What creation makes of its settings, and the records that frame the
// main file before and after the first close.
TEST_F(Qvhd, CreationSettingsAndTheRecordsOfTheFirstClose) {
  struct Refused {
    const char* what;
    uint64_t sectors;
    Options options;
  };
  for (const Refused& r : {Refused{"16383 sectors", 16383, {}},
                           Refused{"a part of 65535 bytes", 16384, {0, 0, 65535, 0}},
                           Refused{"a part below two blocks", 16384, {0, 0, 65536, 65536}},
                           Refused{"a block of 3000 bytes", 16384, {0, 0, 0, 3000}},
                           Refused{"an unknown compression", 16384, {9, 0, 0, 0}}}) {
    SCOPED_TRACE(r.what);
    uint32_t rc = 0;
    EXPECT_EQ(Create("r.qvhd", r.sectors, r.options, "", &rc), nullptr);
    EXPECT_NE(rc, 0u);
    EXPECT_FALSE(FileExists(Path("r.qvhd")));
  }
  VimDisk* disk = Create("z.qvhd", 16384, {});
  ASSERT_NE(disk, nullptr);
  std::vector<uint8_t> main = Bytes("z.qvhd");
  QVHD_DiskInfo d{};
  std::memcpy(&d, main.data(), sizeof d);
  EXPECT_EQ(d.Head.HeadChecksum, 0xFFFFFFFFu);  // not openable before its close
  EXPECT_EQ(d.SectorSize, 512u);
  EXPECT_EQ(d.BlockSize, 524288u);
  EXPECT_EQ(d.MaxPartSize, 67108864u);
  EXPECT_EQ(d.ExtentCount, 1u);
  EXPECT_EQ(d.Guid[7] >> 4, 4);  // a random GUID, stored little-endian
  EXPECT_EQ(d.Guid[8] >> 6, 2);
  EXPECT_EQ(std::string(main.begin() + 4096, main.begin() + 4100), "Qdc:");
  const std::string comment(reinterpret_cast<const char*>(main.data()) + 4096 + 32);
  EXPECT_EQ(comment.rfind("\nArchive info:\nDisk size: 0 GB, 8 MB\nBlock size: 0x00080000", 0), 0u)
      << comment;
  EXPECT_EQ(disk->GetNumberOfFiles(), 2u);
  uint32_t in = 0;
  EXPECT_EQ(disk->IoControl(QVHD_IOCTL_ACCEPT, &in, 4, nullptr, 0, nullptr), 0u);
  ASSERT_EQ(disk->Close(), 0u);
  main = Bytes("z.qvhd");
  std::memcpy(&d, main.data(), sizeof d);
  EXPECT_NE(d.Head.HeadChecksum, 0xFFFFFFFFu);
  EXPECT_NE(d.ModificationTime, 0u);
  EXPECT_EQ(main.size() % 16384, 0u);
  ASSERT_LT(d.EndOfChain, main.size());
  EXPECT_EQ(std::string(main.begin() + static_cast<long>(d.EndOfChain),
                        main.begin() + static_cast<long>(d.EndOfChain) + 4),
            "Qae:");
  char text[64];
  AsciiTime(116444736000000000ull, text);  // 1970-01-01 00:00 UTC
  EXPECT_STREQ(text, "1970.01.01 00:00");
  AsciiTime(116444736000000000ull + 10000000ull * (951782400ull + 3600 * 13 + 60 * 7), text);
  EXPECT_STREQ(text, "2000.02.29 13:07");
  AsciiNumber((1ull << 30) + (500ull << 20), text);
  EXPECT_STREQ(text, "1 GB, 500 MB");
}

// A stored block is rewritten in its place while it fits there, and moves
// to the end of the data file when it grows, its old place counted lost.
TEST_F(Qvhd, ABlockThatGrowsMovesAndOneThatFitsStays) {
  VimDisk* disk = Create("g.qvhd", 16384, {0, 0, 0, 65536});
  ASSERT_NE(disk, nullptr);
  auto* extent = static_cast<ImExtentQvhd*>(static_cast<ImDisk*>(disk)->GetExtent(0));
  ASSERT_NE(extent, nullptr);
  uint64_t size = 0;
  auto dataSize = [&] { ASSERT_EQ(extent->GetFile()->GetSize(&size), 0u); };
  WriteRuns(disk, {{0, 8}}, 1);  // 8 sectors: an 8 KiB record
  ASSERT_EQ(disk->Commit(), 0u);
  dataSize();
  const uint64_t first = size;
  WriteRuns(disk, {{0, 8}}, 2);  // the same size: in its place
  ASSERT_EQ(disk->Commit(), 0u);
  dataSize();
  EXPECT_EQ(size, first);
  EXPECT_EQ(extent->LostBlocks(), 0u);
  WriteRuns(disk, {{8, 8}}, 3);  // 16 sectors: 12 KiB, moved
  ASSERT_EQ(disk->Commit(), 0u);
  dataSize();
  EXPECT_EQ(size, first + 12288);
  EXPECT_EQ(extent->LostBlocks(), 1u);
  EXPECT_EQ(extent->LostBytes(), 8192u);
  ASSERT_EQ(disk->Close(), 0u);
  disk = OpenQ("g.qvhd", VIM_OPEN_READ_ONLY, "");
  ASSERT_NE(disk, nullptr);
  std::vector<uint8_t> back(16 * 512);
  ASSERT_EQ(disk->Read(0, 16, back.data()), 0u);
  std::vector<uint8_t> want = Pattern(0, 8, 2);
  const std::vector<uint8_t> tail = Pattern(8, 8, 3);
  want.insert(want.end(), tail.begin(), tail.end());
  EXPECT_TRUE(back == want);
  EXPECT_EQ(disk->Close(), 0u);
}

// An image laid out from the record layouts alone, by the fuzz target's
// seed script (Python, sharing no code with the library): one deflated
// block holding sectors 0 and 2.
TEST_F(Qvhd, AnImageLaidOutIndependentlyOpensAndReads) {
  VX_NEED_TOOLS("python3", "bash");
  const std::string script = vxtest::SourceDir() + "/engine/imagemgm/fuzz/qvhd_seeds.sh";
  int rc = -1;
  const std::string out = vxtest::RunShell("QVHD_SEED_FILES=" + Quote(Path("")) + " bash " +
                                               Quote(script) + " " + Quote(Path("seeds")) + " 2>&1",
                                           &rc);
  ASSERT_EQ(rc, 0) << out;
  VimDisk* disk = OpenQ("image.qvhd", VIM_OPEN_READ_ONLY, "");
  ASSERT_NE(disk, nullptr);
  std::vector<uint8_t> back(4 * 512);
  ASSERT_EQ(disk->Read(0, 4, back.data()), 0u);
  for (uint32_t i = 0; i < 512; ++i) {
    ASSERT_EQ(back[i], i % 256) << i;
    ASSERT_EQ(back[512 + i], 0) << i;
    ASSERT_EQ(back[1024 + i], 255 - i % 256) << i;
  }
  uint32_t state = 0;
  EXPECT_EQ(CheckBlock(disk, 0, &state), 0u);
  EXPECT_EQ(state, 1u);
  EXPECT_EQ(disk->Close(), 0u);
}

// ---- Several data extents ----

// A gap before the first range, two ranges that touch, a gap, and a tail
// the last range does not reach; 64 KiB blocks, deflated.
constexpr uint64_t kSplitSectors = 32768;
const std::vector<VimExtentRange> kSplitRanges = {{64, 8192}, {8256, 8192}, {20000, 10000}};
// Inside every extent: at the first one's start, across the border of the
// two that touch, at the last one's ends.
const std::vector<SectorRun> kSplitRuns = {
    {64, 5}, {8240, 24}, {12000, 300}, {20000, 8}, {29990, 10}};

std::vector<uint8_t> SplitContent(uint32_t seed) {
  std::vector<uint8_t> all(kSplitSectors * 512, 0);
  for (const SectorRun& r : kSplitRuns) {
    const std::vector<uint8_t> p = Pattern(r.sector, r.count, seed);
    std::copy(p.begin(), p.end(), all.begin() + static_cast<long>(r.sector * 512));
  }
  return all;
}

TEST_F(Qvhd, ExtentsAreLaidOutAsTheRangesSay) {
  VX_NEED_TOOLS("python3");
  VimDisk* disk =
      CreateSplit("s.qvhd", kSplitSectors, {OMVL::COMPRESS_DEFLATE, 0, 0, 65536}, kSplitRanges);
  ASSERT_NE(disk, nullptr);
  WriteRuns(disk, kSplitRuns, 9);
  // A gap holds nothing and takes nothing.
  std::vector<uint8_t> gap = Pattern(17000, 8, 9);
  EXPECT_EQ(disk->Write(17000, 8, gap.data()), VIM_E_WRITE_REFUSED);
  ASSERT_EQ(disk->Close(), 0u);
  for (const char* f : {"s_e00.qbe", "s_e01.qbe", "s_e02.qbe"})
    EXPECT_TRUE(FileExists(Path(f))) << f;
  EXPECT_FALSE(FileExists(Path("s_e03.qbe")));

  disk = OpenQ("s.qvhd", VIM_OPEN_READ_ONLY, "");
  ASSERT_NE(disk, nullptr);
  struct Slot {
    uint64_t size;
    uint32_t blockSize;  // 0: a gap
  };
  const Slot slots[] = {{64, 0}, {8192, 128}, {8192, 128}, {3552, 0}, {10000, 128}, {2768, 0}};
  VimInfo info{};
  disk->GetInfo(&info);
  EXPECT_EQ(info.size, kSplitSectors);
  ASSERT_EQ(info.extentCount, std::size(slots));
  for (uint32_t i = 0; i < std::size(slots); ++i) {
    VimExtentInfo e{};
    disk->GetExtentInfo(i, &e);
    EXPECT_EQ(e.size, slots[i].size) << i;
    EXPECT_EQ(e.blockSize, slots[i].blockSize) << i;
  }
  EXPECT_TRUE(ReadAll(disk) == SplitContent(9));
  ASSERT_EQ(disk->Close(), 0u);
  // Every extent's records, index, parts and blocks, read independently:
  // blocks 0 and 63 of the first extent, 0 and 29 to 31 of the second,
  // 0 and 78 of the third.
  int rc = -1;
  const std::string walk = Walk("s.qvhd", &rc);
  EXPECT_EQ(rc, 0) << walk;
  EXPECT_EQ(walk.rfind("image: 8 blocks, 3 parts, ", 0), 0u) << walk;
}

TEST_F(Qvhd, RangesThatDoNotFitTheDiskAreRefused) {
  struct Case {
    const char* what;
    std::vector<VimExtentRange> ranges;
  };
  const Case cases[] = {
      {"overlapping", {{0, 20000}, {19999, 100}}},   {"out of order", {{20000, 100}, {0, 100}}},
      {"past the end", {{0, 16384}, {30000, 2769}}}, {"empty", {{0, 100}, {100, 0}}},
      {"wrapping round", {{1, UINT64_MAX}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t rc = 0;
    EXPECT_EQ(CreateSplit("r.qvhd", kSplitSectors, {}, c.ranges, "", &rc), nullptr);
    EXPECT_EQ(rc, VIM_E_BAD_ARGUMENT);
    EXPECT_FALSE(FileExists(Path("r.qvhd")));
    EXPECT_FALSE(FileExists(Path("r_e00.qbe")));
  }
  // Extents counted but not given, and no parent to take the disk from.
  VimCreationInfo info{};
  info.size = kSplitSectors;
  QvhdFormatInfo f{};
  f.ExtentCount = 2;
  std::memcpy(info.formatInfo.bytes, &f, sizeof f);
  VimDisk* disk = nullptr;
  EXPECT_EQ(CreateVimDisk(&param, Path("r.qvhd").c_str(), nullptr, 0, VIM_FORMAT_QVHD, 0, &info,
                          nullptr, &disk),
            VIM_E_BAD_ARGUMENT);
  EXPECT_EQ(disk, nullptr);
  EXPECT_FALSE(FileExists(Path("r.qvhd")));
}

// The host's files as a machine that stopped after `cut` changes leaves
// them: nothing is written, resized or deleted after that.
class StopFileIo final : public CutFileIo {
 public:
  using CutFileIo::CutFileIo;
  uint32_t Delete(const char* path) override {
    return Change() ? CutFileIo::Delete(path) : 0xA000010D;
  }
};

// A creation with several extents, writes into every one and the close,
// cut after any change to any file: the image either never became one
// (the open refuses it, and its disk information never got its checksum)
// or opens with every sector old (zero) or new, and new once the close
// finished.
TEST_F(Qvhd, ASplitImageCutAnywhereOpensWholeOrNotAtAll) {
  const std::vector<uint8_t> written = SplitContent(4);
  StopFileIo io(param.fileIo);
  auto run = [&](uint64_t cut) {
    for (const char* f : {"c.qvhd", "c_e00.qbe", "c_e01.qbe", "c_e02.qbe"})
      ::unlink(Path(f).c_str());
    return CutAfter(io, cut, [&] {
      uint32_t rc = 0;
      VimDisk* d = CreateSplit("c.qvhd", kSplitSectors, {OMVL::COMPRESS_DEFLATE, 0, 0, 65536},
                               kSplitRanges, "", &rc);
      if (!d) return false;
      bool written = true;
      for (const SectorRun& r : kSplitRuns) {
        std::vector<uint8_t> data = Pattern(r.sector, r.count, 4);
        written = d->Write(r.sector, r.count, data.data()) == 0 && written;
      }
      return d->Close() == 0 && written;
    });
  };
  ASSERT_TRUE(run(UINT64_MAX));
  const uint64_t total = io.changes;
  ASSERT_GT(total, 10u);
  for (uint64_t cut = 0; cut <= total; ++cut) {
    SCOPED_TRACE("cut after change " + std::to_string(cut) + " of " + std::to_string(total));
    const bool done = run(cut);
    uint32_t rc = 0;
    VimDisk* d = OpenQ("c.qvhd", VIM_OPEN_READ_ONLY, "", &rc);
    if (!d) {
      // Refused: only while its disk information is not yet written or
      // still carries the mark of a creation never closed.
      EXPECT_FALSE(done);
      const std::vector<uint8_t> main =
          FileExists(Path("c.qvhd")) ? Bytes("c.qvhd") : std::vector<uint8_t>{};
      QvhdRecordHead head{};
      if (main.size() >= sizeof head) std::memcpy(&head, main.data(), sizeof head);
      const bool written = std::memcmp(head.Signature, "Qdi:", 4) == 0;
      EXPECT_TRUE(!written || head.HeadChecksum == 0xFFFFFFFFu) << std::hex << rc;
      continue;
    }
    const std::vector<uint8_t> all = ReadAll(d);
    EXPECT_EQ(d->Close(), 0u);
    ASSERT_EQ(all.size(), written.size());
    for (uint64_t s = 0; s < kSplitSectors; ++s) {
      const auto at = all.begin() + static_cast<long>(s * 512);
      const bool isNew = std::equal(at, at + 512, written.begin() + static_cast<long>(s * 512));
      const bool isOld = std::all_of(at, at + 512, [](uint8_t b) { return b == 0; });
      ASSERT_TRUE(isNew || (isOld && !done)) << "sector " << s;
    }
  }
}

// ---- Services from the caller's registry ----

// A registry of services, as a caller hands one instead of the services
// themselves; it notes what it was asked for.
class Registry final : public OMVL::IInterface {
 public:
  void Release() override {}
  void* QueryInterface(uint32_t id) override {
    asked.push_back(id);
    const auto it = services.find(id);
    return it == services.end() ? nullptr : it->second;
  }
  uint32_t SetInterface(uint32_t id, void* service) override {
    services[id] = service;
    return 0;
  }
  std::map<uint32_t, void*> services;
  std::vector<uint32_t> asked;
};

TEST_F(Qvhd, ServicesNotGivenAreTakenFromTheRegistry) {
  VX_NEED_TOOLS("python3");
  Registry registry;
  ASSERT_EQ(registry.SetInterface(OMVL::SERVICE_ID_COMPRESS, param.compressIo), 0u);
  ASSERT_EQ(registry.SetInterface(OMVL::SERVICE_ID_CRYPT, &ciphers), 0u);
  OMVL::ICompressIo* compression = param.compressIo;
  param.compressIo = nullptr;
  param.cryptIo = nullptr;
  param.interfaces = &registry;
  std::vector<uint8_t> text(128 * 512);
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<uint8_t>("registry "[i % 9]);
  // Deflated through the registry's compression service...
  VimDisk* disk = Create("d.qvhd", 16384, {OMVL::COMPRESS_DEFLATE, 0, 0, 65536});
  ASSERT_NE(disk, nullptr);
  ASSERT_EQ(disk->Write(0, 128, text.data()), 0u);
  ASSERT_EQ(disk->Close(), 0u);
  int rc = -1;
  const std::string walk = Walk("d.qvhd", &rc);
  EXPECT_EQ(rc, 0) << walk;
  EXPECT_EQ(walk, "image: 1 blocks, 1 parts, 1 deflated\n") << walk;
  // ... and enciphered through its cipher service.
  TestCipher::ivs.clear();
  disk = Create("e.qvhd", 16384, {0, kTestCipher, 0, 65536}, "pass");
  ASSERT_NE(disk, nullptr);
  ASSERT_EQ(disk->Write(0, 128, text.data()), 0u);
  ASSERT_EQ(disk->Close(), 0u);
  EXPECT_FALSE(TestCipher::ivs.empty());
  std::vector<uint32_t> asked = registry.asked;
  std::sort(asked.begin(), asked.end());
  asked.erase(std::unique(asked.begin(), asked.end()), asked.end());
  EXPECT_EQ(asked, (std::vector<uint32_t>{OMVL::SERVICE_ID_COMPRESS, OMVL::SERVICE_ID_CRYPT}));
  for (const char* name : {"d.qvhd", "e.qvhd"}) {
    SCOPED_TRACE(name);
    disk = OpenQ(name, VIM_OPEN_READ_ONLY, "pass");
    ASSERT_NE(disk, nullptr);
    std::vector<uint8_t> back(128 * 512);
    ASSERT_EQ(disk->Read(0, 128, back.data()), 0u);
    EXPECT_TRUE(back == text);
    EXPECT_EQ(disk->Close(), 0u);
  }
  // Without the registry neither service is there.
  param.interfaces = nullptr;
  uint32_t code = 0;
  EXPECT_EQ(OpenQ("d.qvhd", VIM_OPEN_READ_ONLY, "", &code), nullptr);
  EXPECT_EQ(code, VIM_E_NO_COMPRESSION);
  EXPECT_EQ(OpenQ("e.qvhd", VIM_OPEN_READ_ONLY, "pass", &code), nullptr);
  EXPECT_EQ(code, VIM_E_WRONG_KEY);
  // A service given directly is used; the registry is not asked for it.
  param.compressIo = compression;
  param.interfaces = &registry;
  registry.asked.clear();
  disk = OpenQ("d.qvhd", VIM_OPEN_READ_ONLY, "");
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(std::count(registry.asked.begin(), registry.asked.end(), OMVL::SERVICE_ID_COMPRESS), 0);
  EXPECT_EQ(disk->Close(), 0u);
}

}  // namespace
