// SPDX-License-Identifier: GPL-2.0-or-later
// The in-memory archive file: sparse blocks, reads over holes, and the
// flush into another file.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "polder/memfile_imp.h"
#include "polder/utf8iofile.h"
#include "testsupport/tempdir.h"

#include <stdlib.h>
#include <fstream>

namespace {

// The block size the tests expect, 128 KiB. Offsets are written relative to it so that each case
// lands on a chosen side of a block edge.
constexpr uint32_t kBlock = 0x20000;

std::unique_ptr<CMemFile_imp> Make() {
  // CreateInstance hands back the interface type; the cast down lets the tests look at single
  // blocks with FindBlock, and the unique_ptr takes ownership.
  return std::unique_ptr<CMemFile_imp>(static_cast<CMemFile_imp*>(CNAMemFile::CreateInstance()));
}

// A target that keeps every sequential write.
class Sink : public CNAFile {
 public:
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> writes;
  // Zero-based index of the write that fails; the default is too high for these tests to reach.
  uint32_t failAt = ~0u;

  uint32_t OpenCreateFile(const char*, uint32_t, uint32_t, uint32_t) override { return 0; }
  uint32_t CloseFile() override { return 0; }
  // Reads, positioned writes, seeks and resizing are refused, so bytes can only grow by appending.
  uint32_t ReadFile(void*, uint32_t) override { return NAFILE_FAIL; }
  uint32_t ReadFileEx(void*, uint32_t, uint64_t) override { return NAFILE_FAIL; }
  uint32_t WriteFile(const void* b, uint32_t n) override {
    // The check comes before recording, so writes and bytes hold successful calls only. As the
    // count then stops growing, later writes fail too.
    if (writes.size() == failAt) return 9;
    writes.push_back(n);
    const auto* p = static_cast<const uint8_t*>(b);
    bytes.insert(bytes.end(), p, p + n);
    return 0;
  }
  uint32_t WriteFileEx(const void*, uint32_t, uint64_t) override { return NAFILE_FAIL; }
  uint64_t GetFilePointer() override { return bytes.size(); }
  uint32_t SetFilePointer(uint64_t) override { return NAFILE_FAIL; }
  uint64_t GetFileSize() override { return bytes.size(); }
  uint32_t SetFileSize(uint64_t) override { return NAFILE_FAIL; }
};

TEST(MemFile, WriteAcrossABlockEdgeMakesTwoBlocks) {
  auto f = Make();
  // Six bytes end the first block and four begin the second.
  ASSERT_EQ(f->WriteFileEx("0123456789", 10, kBlock - 6), 0u);
  const CNAMemBlock* b0 = f->FindBlock(0);
  const CNAMemBlock* b1 = f->FindBlock(kBlock);
  ASSERT_TRUE(b0 && b1);
  // The mark is the end of the highest byte written, not a count: only six bytes went into this
  // block, yet it stands at the block's full size.
  EXPECT_EQ(b0->highWater, kBlock);
  EXPECT_EQ(b1->highWater, 4u);
  EXPECT_EQ(b1->offset, kBlock);
  EXPECT_EQ(f->GetFileSize(), kBlock + 4u);
  char buf[10];
  ASSERT_EQ(f->ReadFileEx(buf, 10, kBlock - 6), 0u);
  EXPECT_EQ(std::string(buf, 10), "0123456789");
}

TEST(MemFile, HolesAndTheEndReadAsZeros) {
  auto f = Make();
  // The byte lands at 0x4FFFF, inside the block that starts at 0x40000. The first read below
  // therefore covers unwritten bytes of an existing block.
  ASSERT_EQ(f->WriteFileEx("x", 1, 0x50000 - 1), 0u);
  ASSERT_EQ(f->GetFileSize(), 0x50000u);
  uint8_t buf[16];
  std::memset(buf, 0xAA, sizeof buf);
  EXPECT_EQ(f->ReadFileEx(buf, 16, 0x40000), 0u);
  for (uint8_t b : buf) EXPECT_EQ(b, 0);

  std::memset(buf, 0xAA, sizeof buf);
  // Starting exactly at the end succeeds and gives zeros; starting one byte later fails and leaves
  // the buffer alone.
  EXPECT_EQ(f->ReadFileEx(buf, 8, 0x50000), 0u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(buf[i], 0);
  std::memset(buf, 0xAA, sizeof buf);
  EXPECT_EQ(f->ReadFileEx(buf, 8, 0x50001), NAFILE_FAIL);
  EXPECT_EQ(buf[0], 0xAA);

  // A read running past the end stops at the end and zero-fills the rest.
  std::memset(buf, 0xAA, sizeof buf);
  EXPECT_EQ(f->ReadFileEx(buf, 4, 0x50000 - 2), 0u);
  EXPECT_EQ(buf[1], 'x');
  EXPECT_EQ(buf[2], 0);
}

TEST(MemFile, SequentialCallsMoveThePosition) {
  auto f = Make();
  ASSERT_EQ(f->WriteFile("abcdef", 6), 0u);
  EXPECT_EQ(f->GetFilePointer(), 6u);
  ASSERT_EQ(f->SetFilePointer(2), 0u);
  char buf[3];
  ASSERT_EQ(f->ReadFile(buf, 3), 0u);
  EXPECT_EQ(std::string(buf, 3), "cde");
  EXPECT_EQ(f->GetFilePointer(), 5u);
  // The file has 6 bytes. Moving past its end is accepted; the read there fails and must not move
  // the position.
  ASSERT_EQ(f->SetFilePointer(7), 0u);
  EXPECT_EQ(f->ReadFile(buf, 1), NAFILE_FAIL);
  EXPECT_EQ(f->GetFilePointer(), 7u);
}

TEST(MemFile, LimitsOfPointerAndSize) {
  auto f = Make();
  EXPECT_EQ(f->GetMaxFileSize(), 0x10000000u);
  // The position must stay below the maximum, while the size may equal it.
  EXPECT_EQ(f->SetFilePointer(0x10000000), NAFILE_FAIL);
  EXPECT_EQ(f->SetFilePointer(0x0FFFFFFF), 0u);
  EXPECT_EQ(f->SetFileSize(0x10000000), 0u);
  EXPECT_EQ(f->GetMediaSize(), 0u);
  EXPECT_EQ(f->SetFileSize(0x10000001), NAFILE_FAIL);
  // A refused size leaves the earlier one in force.
  EXPECT_EQ(f->GetFileSize(), 0x10000000u);
}

TEST(MemFile, ReopenKeepsBlocksSoOldBytesReappear) {
  auto f = Make();
  ASSERT_EQ(f->WriteFile("secret", 6), 0u);
  ASSERT_EQ(f->OpenCreateFile("ignored", 9, 9, 9), 0u);
  EXPECT_EQ(f->GetFileSize(), 0u);
  EXPECT_EQ(f->GetFilePointer(), 0u);
  // Reopening reset size and position only. This write at offset 5 grows the size to 6, which
  // brings the five earlier bytes back into range.
  ASSERT_EQ(f->WriteFileEx("S", 1, 5), 0u);
  char buf[6];
  ASSERT_EQ(f->ReadFileEx(buf, 6, 0), 0u);
  EXPECT_EQ(std::string(buf, 6), "secreS");
}

TEST(MemFile, FlushWritesHolesAndMarksInOrder) {
  auto f = Make();
  std::vector<uint8_t> data(0x100, 0x5A);
  ASSERT_EQ(f->WriteFileEx(data.data(), 0x100, kBlock), 0u);
  ASSERT_EQ(f->SetFileSize(0x30000), 0u);
  Sink sink;
  ASSERT_EQ(f->FlushToDisk(&sink), 0u);
  // The missing first block goes out as 0x20000 zeros, then the 0x100 bytes up to the mark, then
  // 0x30000 - 0x20100 = 0xFF00 zeros up to the file size.
  EXPECT_EQ(sink.writes, (std::vector<uint32_t>{0x20000, 0x100, 0xFF00}));
  ASSERT_EQ(sink.bytes.size(), 0x30000u);
  for (uint32_t i = 0; i < 0x30000; ++i) {
    const uint8_t want = (i >= kBlock && i < kBlock + 0x100) ? 0x5A : 0;
    ASSERT_EQ(sink.bytes[i], want) << i;
  }
}

TEST(MemFile, FlushStopsAtTheFirstFailingWriteAndWritesPastShrunkSize) {
  auto f = Make();
  ASSERT_EQ(f->WriteFileEx("abcdef", 6, 0), 0u);
  // Shrinking the size does not lower the block's mark, so the flush still writes six bytes.
  ASSERT_EQ(f->SetFileSize(2), 0u);
  Sink whole;
  ASSERT_EQ(f->FlushToDisk(&whole), 0u);
  EXPECT_EQ(whole.writes, (std::vector<uint32_t>{6}));  // up to the mark

  // With three blocks to cover, the flush needs more than the two writes that failAt lets through,
  // and it must return the sink's own code, 9.
  ASSERT_EQ(f->SetFileSize(3 * kBlock), 0u);
  Sink failing;
  failing.failAt = 2;
  EXPECT_EQ(f->FlushToDisk(&failing), 9u);
  EXPECT_EQ(failing.writes.size(), 2u);
}

TEST(MemFile, BlocksStayInOffsetOrderWithinABucket) {
  auto f = Make();
  // 128 blocks apart land in one bucket.
  const uint64_t far = uint64_t(kBlock) * 128;
  // The higher offset is written first, so the order checked below cannot come from insertion
  // order.
  ASSERT_EQ(f->WriteFileEx("B", 1, far), 0u);
  ASSERT_EQ(f->WriteFileEx("A", 1, 0), 0u);
  const CNAMemBlock* first = f->FindBlock(0);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(first->next, nullptr);
  EXPECT_EQ(first->next->offset, far);
  char c;
  ASSERT_EQ(f->ReadFileEx(&c, 1, far), 0u);
  EXPECT_EQ(c, 'B');
}

TEST(MemFile, FlushesIntoAHostFile) {
  vxtest::TempDir dir;
  const std::string path = dir.file("image.bin");
  auto f = Make();
  ASSERT_EQ(f->WriteFileEx("head", 4, 0), 0u);
  // This leaves two kinds of gap: the rest of the first block after "head", and two blocks that
  // were never written.
  ASSERT_EQ(f->WriteFileEx("tail", 4, 3 * kBlock), 0u);
  std::unique_ptr<CNAFile> host(CreateArcFile());
  ASSERT_EQ(host->OpenCreateFile(path.c_str(), 2, 0xC0000000u, 0), 0u);
  ASSERT_EQ(host->WriteFile("PRE", 3), 0u);  // the flush starts at the current position
  ASSERT_EQ(f->FlushToDisk(host.get()), 0u);
  ASSERT_EQ(host->CloseFile(), 0u);
  std::ifstream in(path, std::ios::binary);
  const std::string got((std::istreambuf_iterator<char>(in)), {});
  // Everything sits three bytes later than in the memory file because of the prefix; the gaps must
  // arrive as real zeros.
  std::string want = "PRE" + std::string(3 * kBlock + 4, '\0');
  want.replace(3, 4, "head");
  want.replace(3 + 3 * kBlock, 4, "tail");
  EXPECT_EQ(got, want);
}

}  // namespace
