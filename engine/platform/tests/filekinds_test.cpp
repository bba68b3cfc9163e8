// SPDX-License-Identifier: GPL-2.0-or-later
// The engine's own file kinds: the null sink and the restore-area file.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compat/omvl/services/omvl_rwblock.h"
#include "engine/platform/files/filekinds.h"
#include "engine/platform/files/hiddenfile.h"
#include "engine/platform/files/nullfile.h"

namespace {

TEST(NullFile, CountsWritesAndKeepsNothing) {
  std::unique_ptr<CNAFile> f(CreateNullFile());
  ASSERT_NE(f, nullptr);
  std::vector<uint8_t> data(100, 1);
  ASSERT_EQ(f->WriteFile(data.data(), 100), 0u);
  ASSERT_EQ(f->WriteFileEx(data.data(), 50, 10), 0u);
  EXPECT_EQ(f->GetFileSize(), 100u);
  EXPECT_EQ(f->GetFilePointer(), 100u);
  ASSERT_EQ(f->WriteFileEx(data.data(), 50, 80), 0u);
  EXPECT_EQ(f->GetFileSize(), 130u);
  EXPECT_EQ(f->GetFilePointer(), 100u);
  // Writing before the end still adds to the size.
  ASSERT_EQ(f->SetFilePointer(0), 0u);
  ASSERT_EQ(f->WriteFile(data.data(), 10), 0u);
  EXPECT_EQ(f->GetFileSize(), 140u);
  EXPECT_EQ(f->SetFileSize(5), NAFILE_FAIL);
  EXPECT_EQ(f->PathSeparator(), '\\');
  EXPECT_EQ(f->MakeDirForFile("a\\b\\c"), 0u);
  ASSERT_EQ(f->OpenCreateFile("x", 2, 0xC0000000u, 0), 0u);
  EXPECT_EQ(f->GetFileSize(), 0u);
  EXPECT_EQ(f->GetFilePointer(), 0u);
}

TEST(NullFile, ReadsMoveThePositionAndLeaveTheBuffer) {
  std::unique_ptr<CNAFile> f(CreateNullFile());
  uint8_t buf[10];
  std::memset(buf, 0x77, sizeof buf);
  ASSERT_EQ(f->ReadFile(buf, 10), 0u);
  EXPECT_EQ(f->GetFilePointer(), 10u);
  ASSERT_EQ(f->ReadFileEx(buf, 10, 500), 0u);
  EXPECT_EQ(f->GetFilePointer(), 10u);
  for (uint8_t b : buf) EXPECT_EQ(b, 0x77);
}

TEST(OtherKinds, NetworkAndPipeFilesDoNotExist) {
  EXPECT_EQ(CreateFtpFile(nullptr), nullptr);
  EXPECT_EQ(CreateSFtpFile("x"), nullptr);
  EXPECT_EQ(CreatePipeFile(nullptr), nullptr);
}

// A file of the restore area: bytes i hold i * 7 + block number, read
// block by block with a log of the blocks asked for.
class AreaBlock final : public OMVL::CRWBlock {
 public:
  AreaBlock(uint32_t blockSize, uint64_t blocks) : size_(blockSize), count_(blocks) {}
  uint32_t ReadBlocks(const uint64_t& first, void* buffer, uint32_t count) override {
    reads.push_back(first);
    if (first == failBlock || first + count > count_) {
      std::memset(buffer, 0xEE, size_);  // a failing read may still scribble
      return OMVL::OMVL_E_NOT_SUPPORTED;
    }
    auto* p = static_cast<uint8_t*>(buffer);
    for (uint64_t i = 0; i < uint64_t(count) * size_; ++i) p[i] = Byte(first * size_ + i);
    return 0;
  }
  uint32_t WriteBlocks(const uint64_t&, const void*, uint32_t) override {
    return OMVL::OMVL_E_NOT_SUPPORTED;
  }
  uint32_t GetBlockSize() override { return size_; }
  void SetBlockSize(uint32_t) override {}
  uint64_t GetNumberOfBlocks() override { return count_; }
  static uint8_t Byte(uint64_t offset) { return uint8_t(offset * 7 + offset / 512); }

  std::vector<uint64_t> reads;
  uint64_t failBlock = ~uint64_t{0};

 private:
  uint32_t size_;
  uint64_t count_;
};

struct AreaFixture {
  static inline std::vector<uint8_t> header;
  static inline AreaBlock* block = nullptr;
  static inline uint32_t queryStatus = 0;
  static inline int destroyed = 0;
  static inline uint32_t openedIndex = ~0u;
  static inline uint64_t seenStart = 0;

  static uint32_t Query(OMVL::CRWBlock*, OMVL::CMemoryManager*, uint64_t start,
                        OMVL::ARCH_HDR** h) {
    seenStart = start;
    *h = queryStatus ? nullptr : reinterpret_cast<OMVL::ARCH_HDR*>(header.data());
    return queryStatus;
  }
  static uint32_t Create(OMVL::CRWBlock*, OMVL::CMemoryManager*, uint64_t, uint32_t index,
                         OMVL::ARCH_HDR*, OMVL::CRWBlock** f) {
    openedIndex = index;
    *f = block;
    return 0;
  }
  static uint32_t Destroy(OMVL::CRWBlock*) {
    ++destroyed;
    return 0;
  }
};

class HiddenFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = CHiddenFile::Api();
    CHiddenFile::Api() = {&AreaFixture::Query, &AreaFixture::Create, &AreaFixture::Destroy};
    block_ = std::make_unique<AreaBlock>(512, 8);
    AreaFixture::block = block_.get();
    AreaFixture::queryStatus = 0;
    AreaFixture::destroyed = 0;
    AreaFixture::openedIndex = ~0u;
    AreaFixture::header.assign(64 + 36 * 3, 0);
    const uint32_t count = 3;
    std::memcpy(&AreaFixture::header[24], &count, 4);
    SetName(0, u"boot.ini");
    SetName(1, u"Réstore.dat");
    SetName(2, u"abcdefghijklmnopq");  // 17 units: the longest a slot holds
  }
  void TearDown() override { CHiddenFile::Api() = saved_; }
  static void SetName(int i, const std::u16string& n) {
    std::memcpy(&AreaFixture::header[64 + 36 * i], n.data(), n.size() * 2);
  }
  std::unique_ptr<CNAFile> Open(const char* name) {
    std::unique_ptr<CNAFile> f(CreateHiddenFile(block_.get(), 2048));
    EXPECT_NE(f, nullptr);
    if (f && name) {
      EXPECT_EQ(f->OpenCreateFile(name, 1, 0x80000000u, 0), 0u) << name;
    }
    return f;
  }

  CHiddenFile::AreaApi saved_{};
  std::unique_ptr<AreaBlock> block_;
};

TEST_F(HiddenFileTest, FailedQueryGivesNoFile) {
  AreaFixture::queryStatus = OMVL::OMVL_E_NOT_SUPPORTED;
  EXPECT_EQ(CreateHiddenFile(block_.get(), 0), nullptr);
}

TEST_F(HiddenFileTest, OpensByUtf8NameAndReportsTheSize) {
  auto f = Open(nullptr);
  EXPECT_EQ(AreaFixture::seenStart, 2048u);
  EXPECT_EQ(f->OpenCreateFile("Réstore.dat", 2, 0x40000000u, 0), 0u);
  EXPECT_EQ(AreaFixture::openedIndex, 1u);
  EXPECT_EQ(f->GetFileSize(), 8u * 512);
  EXPECT_EQ(block_->reads, (std::vector<uint64_t>{0}));  // block 0 is cached at open
  EXPECT_EQ(f->OpenCreateFile("abcdefghijklmnopq", 1, 0, 0), 0u);
  EXPECT_EQ(AreaFixture::openedIndex, 2u);
  EXPECT_EQ(AreaFixture::destroyed, 1);
}

TEST_F(HiddenFileTest, UnknownNameLeavesNoFileOpen) {
  auto f = Open("boot.ini");
  EXPECT_EQ(f->OpenCreateFile("boot.in", 1, 0, 0), NAFILE_FAIL);
  EXPECT_EQ(f->OpenCreateFile("boot.ini2", 1, 0, 0), NAFILE_FAIL);
  EXPECT_EQ(f->GetFileSize(), 0u);
  EXPECT_EQ(f->GetFilePointer(), 0u);
  char c;
  EXPECT_EQ(f->ReadFile(&c, 1), 1u);
  EXPECT_EQ(f->ReadFileEx(&c, 1, 0), 1u);
  EXPECT_EQ(f->ReadFile(&c, 0), 0u);
  EXPECT_EQ(f->OpenCreateFile("\xC3", 1, 0, 0), NAFILE_FAIL);  // invalid UTF-8
}

TEST_F(HiddenFileTest, ReadAcrossBlocksReturnsTheRightBytes) {
  auto f = Open("boot.ini");
  block_->reads.clear();
  std::vector<uint8_t> buf(600);
  ASSERT_EQ(f->ReadFileEx(buf.data(), 600, 500), 0u);
  EXPECT_EQ(block_->reads, (std::vector<uint64_t>{1, 2}));  // block 0 was cached
  for (uint32_t i = 0; i < 600; ++i) ASSERT_EQ(buf[i], AreaBlock::Byte(500 + i)) << i;
  EXPECT_EQ(f->GetFilePointer(), 1100u);
}

TEST_F(HiddenFileTest, ReadAcrossBlocksFromAColdCache) {
  auto f = Open("boot.ini");
  ASSERT_EQ(f->SetFilePointer(4000), 0u);
  char c[4];
  ASSERT_EQ(f->ReadFile(c, 4), 0u);  // loads block 7
  block_->reads.clear();
  std::vector<uint8_t> buf(600);
  ASSERT_EQ(f->ReadFileEx(buf.data(), 600, 500), 0u);
  EXPECT_EQ(block_->reads, (std::vector<uint64_t>{0, 1, 2}));
}

TEST_F(HiddenFileTest, SmallReadsWithinABlockReadItOnce) {
  auto f = Open("boot.ini");
  ASSERT_EQ(f->SetFilePointer(1030), 0u);
  block_->reads.clear();
  uint8_t a[4], b[4];
  ASSERT_EQ(f->ReadFile(a, 4), 0u);
  ASSERT_EQ(f->ReadFile(b, 4), 0u);
  EXPECT_EQ(block_->reads, (std::vector<uint64_t>{2}));
  EXPECT_EQ(b[0], AreaBlock::Byte(1034));
}

TEST_F(HiddenFileTest, FailedBlockReadIsNotKeptAsCached) {
  auto f = Open("boot.ini");
  block_->failBlock = 1;
  uint8_t buf[8];
  ASSERT_EQ(f->ReadFileEx(buf, 8, 510), 1u);
  EXPECT_EQ(f->GetFilePointer(), 512u);
  block_->failBlock = ~uint64_t{0};
  block_->reads.clear();
  ASSERT_EQ(f->ReadFileEx(buf, 4, 512), 0u);
  EXPECT_EQ(block_->reads, (std::vector<uint64_t>{1}));
  EXPECT_EQ(buf[0], AreaBlock::Byte(512));
  // A failed read must not leave the scribbled cache named as block 0.
  block_->failBlock = 3;
  ASSERT_EQ(f->ReadFileEx(buf, 4, 3 * 512), 1u);
  block_->failBlock = ~uint64_t{0};
  ASSERT_EQ(f->ReadFileEx(buf, 4, 3 * 512 + 8), 0u);
  EXPECT_EQ(buf[0], AreaBlock::Byte(3 * 512 + 8));
}

TEST_F(HiddenFileTest, ReadingPastTheEndIsShort) {
  auto f = Open("boot.ini");
  uint8_t buf[16];
  EXPECT_EQ(f->ReadFileEx(buf, 16, 8 * 512 - 8), 1u);
  // Ending exactly at the end visits the block after it, takes nothing from
  // it, and still succeeds.
  EXPECT_EQ(f->ReadFileEx(buf, 8, 8 * 512 - 8), 0u);
}

TEST_F(HiddenFileTest, TheAreaIsReadOnly) {
  auto f = Open("boot.ini");
  EXPECT_EQ(f->WriteFile("x", 1), NAFILE_FAIL);
  EXPECT_EQ(f->WriteFileEx("x", 1, 0), NAFILE_FAIL);
  EXPECT_EQ(f->SetFileSize(0), NAFILE_FAIL);
  EXPECT_EQ(f->DeleteFile("boot.ini"), NAFILE_FAIL);
  EXPECT_EQ(f->MakeDirForFile("a/b"), NAFILE_FAIL);
}

TEST_F(HiddenFileTest, CloseReleasesTheFileBlock) {
  auto f = Open("boot.ini");
  ASSERT_EQ(f->SetFilePointer(10), 0u);
  EXPECT_EQ(f->CloseFile(), 0u);
  EXPECT_EQ(AreaFixture::destroyed, 1);
  EXPECT_EQ(f->GetFilePointer(), 0u);
  EXPECT_EQ(f->CloseFile(), 0u);
  EXPECT_EQ(AreaFixture::destroyed, 1);
  ASSERT_EQ(f->OpenCreateFile("boot.ini", 1, 0, 0), 0u);
  f.reset();
  EXPECT_EQ(AreaFixture::destroyed, 2);
}

}  // namespace
