// SPDX-License-Identifier: GPL-2.0-or-later
// Part files written by a small Python writer of the layout (the fuzz
// target's seed script), read back through the library's record readers:
// a second opinion on every offset, chunk header and check value.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "polder/imgblk.h"
#include "polder/imgchunk.h"
#include "polder/imghdr.h"
#include "polder/imgref.h"
#include "testsupport/command.h"
#include "testsupport/files.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"
#include "testsupport/treepaths.h"

namespace {

using namespace polder;  // NOLINT(google-build-using-namespace)
using Bytes = std::vector<uint8_t>;

// One block as read back. `bitmap` stays empty when the block has none, and `payload` stays empty
// for filler blocks.
struct ReadBlock {
  imgblk_ h;
  Bytes payload;  // decoded
  Bytes bitmap;
};

// Reads every block of `part` up to its closing block; fails the test on
// any refusal.
std::vector<ReadBlock> ReadPart(const Bytes& part, std::vector<std::string>* refNames) {
  std::vector<ReadBlock> blocks;
  EXPECT_EQ(CheckHeader(part.data(), part.size()), JRV_OK);
  // The header's own size is the 4-byte number at offset 12. Only that many bytes are copied, so
  // the reference area is walked within the header and not into the blocks.
  Bytes header(part.begin(), part.begin() + le::u32(part.data() + 12));
  auto& hdr = *reinterpret_cast<IMGHDR*>(header.data());
  RefWalker walk(hdr.GetRefArea(), hdr.GetRefSize(), hdr.ref_count);
  const uint8_t* rec = nullptr;
  size_t size = 0;
  while (walk.Next(&rec, &size)) refNames->emplace_back(GetRefStrings(rec, size).fileName);
  EXPECT_FALSE(walk.Damaged());
  // Two facts from the file header decide how blocks are laid out: the version sets the length of
  // a chunk header, and the increment flag says whether an extended bitmap is read.
  const BlockContext ctx{hdr.ChunkHeaderSize(), hdr.IsImageIncrement()};
  uint64_t at = hdr.header_size;
  while (at < part.size()) {
    ReadBlock b;
    EXPECT_EQ(ReadBlockHeader(part.data() + at, part.size() - at, &b.h), JRV_OK) << at;
    BlockLayout layout;
    EXPECT_EQ(LayOutBlock(b.h, part.data() + at, part.size() - at, ctx, &layout), JRV_OK) << at;
    // The capacity is the decoded size the block header promises. DecodeChunk may produce less, so
    // the output is cut to the real length afterwards, and a short result shows up in the
    // comparisons.
    auto decode = [&](const BlockPiece& piece, uint32_t capacity, Bytes* out) {
      if (!piece.present) return;
      out->resize(capacity);
      uint32_t len = 0;
      // A raw piece has no chunk header and so no code. Code 0 means stored as is, which lets raw
      // pieces take the same path.
      const uint32_t code = piece.chunk ? piece.code : 0;
      EXPECT_EQ(DecodeChunk(code, part.data() + at + piece.offset, piece.length, out->data(),
                            capacity, &len),
                JRV_OK);
      out->resize(len);
    };
    decode(layout.bitmap, GetBitmapSize(b.h.clusters), &b.bitmap);
    // A filler's bytes carry no content to decode, but layout.size still counts them, so the walk
    // steps over them.
    if (b.h.Type() != BlockType::kFiller) decode(layout.payload, b.h.data_size, &b.payload);
    blocks.push_back(b);
    at += layout.size;
    // The type alone does not close the part: the block must also have no clusters.
    if (b.h.clusters == 0 && (b.h.Type() == BlockType::kEnd || b.h.Type() == BlockType::kFailedEnd))
      break;
  }
  EXPECT_EQ(at, part.size()) << "the closing block ends the file";
  return blocks;
}

// The script runs once for the suite: python3 takes a second or two to
// start on a busy machine.
class PartFile : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new vxtest::TempDir;
    // Only the outcome is kept here; SetUp turns a failure into a failed test for each case.
    made_ = vxtest::RunCommand("python3 " + vxtest::SourceDir() + "/polder/fuzz/records_seeds.py " +
                               dir_->path()) == 0;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    // Comes before the check of `made_`, because without python3 the script cannot have succeeded.
    VX_NEED_TOOLS("python3");
    ASSERT_TRUE(made_) << "the Python writer failed";
  }
  static Bytes Part(const char* name) { return vxtest::ReadFileBytes(*dir_ / name); }

  // Static because each test gets a new fixture object, while the folder and its files are made
  // once for them all.
  static vxtest::TempDir* dir_;
  static bool made_;
};
vxtest::TempDir* PartFile::dir_ = nullptr;
bool PartFile::made_ = false;

TEST_F(PartFile, EveryBlockShapeReadsBack) {
  std::vector<std::string> refs;
  const std::vector<ReadBlock> blocks = ReadPart(Part("part"), &refs);
  EXPECT_EQ(refs, (std::vector<std::string>{"/a/first.qbf", "/a/next.qbf"}));
  ASSERT_EQ(blocks.size(), 7u);
  Bytes data(1024);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  Bytes four;
  // Four copies of the 1024-byte pattern, so the zlib chunk has to decode to 4096 bytes.
  for (int i = 0; i < 4; ++i) four.insert(four.end(), data.begin(), data.end());
  EXPECT_EQ(blocks[0].payload, data);
  // Two bits are set, so two clusters of 512 bytes are stored back to back, 1024 bytes in all. The
  // cluster with the clear bit between them takes no room in the payload.
  EXPECT_EQ(blocks[1].bitmap, Bytes{0b101});
  EXPECT_EQ(blocks[1].payload, data) << "two packed clusters of 512 bytes";
  EXPECT_EQ(blocks[2].payload, four) << "a zlib chunk";
  for (int i : {0, 1, 2}) {
    // The check value covers the decoded payload, not the stored bytes, so it is tested after
    // DecodeChunk has run.
    EXPECT_TRUE(PayloadCrcMatches(blocks[i].h, blocks[i].payload.data(), blocks[i].payload.size()))
        << i;
  }
  EXPECT_EQ(blocks[3].payload, Bytes(300, 7)) << "a byte-run chunk";
  EXPECT_TRUE(blocks[4].h.IsDelta());
  EXPECT_EQ(blocks[5].h.Type(), BlockType::kFiller);
  EXPECT_TRUE(blocks[6].h.IsEndBlock());
}

TEST_F(PartFile, OldFormatChunksAndFailedEnd) {
  std::vector<std::string> refs;
  std::vector<ReadBlock> blocks = ReadPart(Part("old"), &refs);
  ASSERT_EQ(blocks.size(), 1u);
  // The older layout has a chunk header one byte longer than the current 8. Reading it with the
  // current length would start the payload a byte too early.
  EXPECT_EQ(blocks[0].payload.size(), 512u) << "a 9-byte chunk header";
  blocks = ReadPart(Part("runs"), &refs);
  ASSERT_EQ(blocks.size(), 2u);
  // 300 equal bytes are more than one run can count, and the single 'x' after them checks that
  // decoding goes back to plain bytes once the runs end.
  Bytes want(300, 7);
  want.push_back('x');
  EXPECT_EQ(blocks[0].payload, want);
  // The walk stops at a failed end just as it does at a normal one.
  EXPECT_EQ(blocks[1].h.Type(), BlockType::kFailedEnd);
}

}  // namespace
