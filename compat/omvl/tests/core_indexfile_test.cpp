// SPDX-License-Identifier: GPL-2.0-or-later
// The tagged index file: records found by tag and read back across a
// reopen, a block that is no index file left alone, and a cut at any write
// of appends or rewrites (clean or torn in the middle of a write) leaving
// every record whose call returned readable and no cut record visible.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/omvl_indexfile.h"
#include "compat/omvl/services/omvl_rwblock.h"
#include "compat/omvl/tests/testutil.h"

namespace core_indexfile_test {

namespace {

using OMVL::CIndexFile;

// A block that grows as a file does when written past its end, and can be
// cut: after `writesLeft` writes nothing more reaches it; with `torn` the
// write the cut falls in leaves its first half.
class GrowingBlock final : public OMVL::CRWBlock {
 public:
  std::vector<uint8_t> data;
  int64_t writesLeft = -1;
  bool torn = false;
  uint64_t writes = 0;

  uint32_t ReadBlocks(const uint64_t& first, void* buffer, uint32_t count) override {
    const uint64_t at = first * kBlock, bytes = uint64_t{count} * kBlock;
    if (at + bytes > data.size()) return OMVL::OMVL_E_READ_DATA;
    std::memcpy(buffer, data.data() + at, bytes);
    return 0;
  }
  uint32_t WriteBlocks(const uint64_t& first, const void* buffer, uint32_t count) override {
    ++writes;
    uint64_t bytes = uint64_t{count} * kBlock;
    if (writesLeft == 0) {
      if (!torn || count < 2) return OMVL::OMVL_E_WRITE;
      bytes = uint64_t{count / 2} * kBlock;
    }
    const uint64_t at = first * kBlock;
    if (data.size() < at + bytes) data.resize(at + bytes);
    std::memcpy(data.data() + at, buffer, bytes);
    if (writesLeft == 0) return OMVL::OMVL_E_WRITE;
    if (writesLeft > 0) --writesLeft;
    return 0;
  }
  uint32_t GetBlockSize() override { return kBlock; }
  void SetBlockSize(uint32_t) override {}
  uint64_t GetNumberOfBlocks() override { return data.size() / kBlock; }

 private:
  static constexpr uint32_t kBlock = 512;
};

std::vector<uint8_t> RecordOf(const char* tag, uint32_t length, uint8_t fill) {
  std::vector<uint8_t> r(length, fill);
  std::memcpy(r.data(), tag, 4);
  return r;
}

CIndexFile* Open(GrowingBlock& block, uint32_t mode) {
  return OMVL::ITE_GetIndexFile(omvltest::Mm(), &block, mode);
}

// Every record with this tag, in order.
std::vector<std::vector<uint8_t>> All(CIndexFile* index, const char* tag) {
  std::vector<std::vector<uint8_t>> out;
  index->Rewind();
  uint32_t length = 0;
  while (index->FindNext(tag, &length) == 0) {
    std::vector<uint8_t> r(length);
    uint32_t read = 0;
    EXPECT_EQ(index->Read(r.data(), length, &read), 0u);
    EXPECT_EQ(read, length);
    out.push_back(r);
  }
  return out;
}

TEST(CoreIndexFile, RecordsAreFoundByTagAndReadBackAfterAReopen) {
  GrowingBlock block;
  CIndexFile* index = Open(block, OMVL::INDEX_MODE_UPDATE);
  ASSERT_NE(index, nullptr);
  const auto a = RecordOf("Prt:", 5270, 0x11), b = RecordOf("Sig:", 300, 0x22),
             c = RecordOf("Prt:", 700, 0x33), tiny = RecordOf("Prt:", 4, 0);
  for (const auto* r : {&a, &b, &c, &tiny}) {
    uint32_t written = 0;
    ASSERT_EQ(index->Append(r->data(), static_cast<uint32_t>(r->size()), 1, &written), 0u);
    EXPECT_EQ(written, r->size());
  }
  EXPECT_EQ(index->Append("ab", 2, 1, nullptr), 0u);  // shorter than a tag: never found
  index->Release();

  index = Open(block, OMVL::INDEX_MODE_READ);
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(All(index, "Prt:"), (std::vector<std::vector<uint8_t>>{a, c, tiny}));
  EXPECT_EQ(All(index, "Sig:"), (std::vector<std::vector<uint8_t>>{b}));
  EXPECT_TRUE(All(index, "Nop:").empty());
  index->Rewind();
  uint32_t length = 0, read = 7;
  ASSERT_EQ(index->FindNext("Prt:", &length), 0u);
  std::vector<uint8_t> small(length - 1);
  EXPECT_EQ(index->Read(small.data(), length - 1, &read), OMVL::OMVL_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(read, 0u);
  const std::vector<uint8_t> before = block.data;
  EXPECT_EQ(index->Append(a.data(), 8, 1, nullptr), OMVL::OMVL_E_ACCESS_DENIED);
  EXPECT_EQ(index->Rewrite(a.data(), length, nullptr), OMVL::OMVL_E_ACCESS_DENIED);
  index->Release();
  EXPECT_EQ(block.data, before);
}

TEST(CoreIndexFile, ABlockThatIsNoIndexFileIsLeftAlone) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> other(4096, 0xE5);
  std::vector<uint8_t> wrongCrc;
  {
    GrowingBlock made;
    Open(made, OMVL::INDEX_MODE_UPDATE)->Release();
    wrongCrc = made.data;
    wrongCrc[5] ^= 1;
  }
  const Case cases[] = {{"other data", other}, {"a damaged header", wrongCrc}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (uint32_t mode : {0u, 1u, 2u}) {
      GrowingBlock block;
      block.data = c.bytes;
      EXPECT_EQ(Open(block, mode), nullptr);
      EXPECT_EQ(block.data, c.bytes);
    }
  }
  GrowingBlock empty;
  EXPECT_EQ(Open(empty, OMVL::INDEX_MODE_READ), nullptr);
  EXPECT_TRUE(empty.data.empty());
}

TEST(CoreIndexFile, FramesThatLieAreBoundedAndSkipped) {
  GrowingBlock block;
  CIndexFile* index = Open(block, OMVL::INDEX_MODE_UPDATE);
  ASSERT_NE(index, nullptr);
  const auto a = RecordOf("Prt:", 600, 1), b = RecordOf("Prt:", 40, 2);
  ASSERT_EQ(index->Append(a.data(), 600, 1, nullptr), 0u);
  ASSERT_EQ(index->Append(b.data(), 40, 1, nullptr), 0u);
  uint64_t offset = 7;
  EXPECT_EQ(index->Verify(&offset), 0u);
  EXPECT_EQ(offset, 0u);
  index->Release();
  // The first record's data changed behind the file's back: it is not
  // read, the one behind it is, and the verification names its frame.
  GrowingBlock damaged;
  damaged.data = block.data;
  damaged.data[512 + 16 + 100] ^= 0xFF;
  index = Open(damaged, OMVL::INDEX_MODE_READ);
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(All(index, "Prt:"), (std::vector<std::vector<uint8_t>>{b}));
  EXPECT_EQ(index->Verify(&offset), OMVL::OMVL_E_READ_DATA);
  EXPECT_EQ(offset, 512u);
  index->Release();
  // A frame claiming more than the file holds ends the file there.
  GrowingBlock cut;
  cut.data.assign(block.data.begin(), block.data.begin() + 1024);
  index = Open(cut, OMVL::INDEX_MODE_READ);
  ASSERT_NE(index, nullptr);
  EXPECT_TRUE(All(index, "Prt:").empty());
  index->Release();
}

// Appends five records and rewrites the second, cut after `left` writes.
// Answers the records that the calls reported written, as they should
// read now.
std::vector<std::vector<uint8_t>> Work(GrowingBlock& block, int64_t left, bool* cutHit) {
  block.writesLeft = left;
  std::vector<std::vector<uint8_t>> kept;
  *cutHit = false;
  CIndexFile* index = Open(block, OMVL::INDEX_MODE_UPDATE);
  if (!index) {
    *cutHit = true;
    return kept;
  }
  for (uint8_t i = 0; i < 5; ++i) {
    const auto r = RecordOf("Prt:", 300 + 700u * i, static_cast<uint8_t>(0x40 + i));
    if (index->Append(r.data(), static_cast<uint32_t>(r.size()), 1, nullptr) != 0) {
      *cutHit = true;
      break;
    }
    kept.push_back(r);
  }
  if (!*cutHit) {
    index->Rewind();
    uint32_t length = 0;
    index->FindNext("Prt:", &length);
    index->FindNext("Prt:", &length);
    auto changed = kept[1];
    std::fill(changed.begin() + 4, changed.end(), 0x99);
    if (index->Rewrite(changed.data(), length, nullptr) == 0) {
      kept[1] = changed;
    } else {
      *cutHit = true;
      kept.erase(kept.begin() + 1);  // cut in its rewrite: it may be lost, never half read
    }
  }
  index->Release();
  return kept;
}

TEST(CoreIndexFile, ACutAtAnyWriteKeepsEveryFinishedRecordAndShowsNoCutOne) {
  GrowingBlock whole;
  bool cutHit = false;
  Work(whole, -1, &cutHit);
  const uint64_t total = whole.writes;
  ASSERT_GT(total, 6u);
  for (bool torn : {false, true}) {
    for (uint64_t k = 0; k <= total; ++k) {
      SCOPED_TRACE((torn ? "torn, writes before the cut: " : "writes before the cut: ") +
                   std::to_string(k));
      GrowingBlock block;
      block.torn = torn;
      const auto kept = Work(block, static_cast<int64_t>(k), &cutHit);
      EXPECT_EQ(cutHit, k < total);
      block.writesLeft = -1;
      CIndexFile* index = Open(block, OMVL::INDEX_MODE_UPDATE);
      ASSERT_NE(index, nullptr);
      auto seen = All(index, "Prt:");
      // A rewrite cut in its data hides that record; one cut before it
      // writes anything leaves it as it was.
      if (seen.size() == kept.size() + 1 && kept.size() == 4) seen.erase(seen.begin() + 1);
      EXPECT_EQ(seen, kept);
      // The file takes new records after a cut.
      const auto more = RecordOf("Sig:", 300, 0x77);
      EXPECT_EQ(index->Append(more.data(), 300, 1, nullptr), 0u);
      index->Release();
      index = Open(block, OMVL::INDEX_MODE_READ);
      ASSERT_NE(index, nullptr);
      EXPECT_EQ(All(index, "Sig:"), (std::vector<std::vector<uint8_t>>{more}));
      index->Release();
    }
  }
}

}  // namespace

}  // namespace core_indexfile_test
