// SPDX-License-Identifier: GPL-2.0-or-later
// The QVHD block index: entries written come back after the index is
// destroyed and made again over the same file; new index records go to the
// owner's end position; the cache of eight records evicts the least recently
// used; damaged records are refused, and stay refused; a record always
// reaches the file before the first-level entry that points to it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "engine/api/imagemgm/vimerrors.h"
#include "engine/imagemgm/src/qvhd/imalloctableindex.h"
#include "engine/imagemgm/tests/vim_test_support.h"

namespace qvhdindex_test {

namespace {

using namespace vimtest;
using namespace VIM;

constexpr uint64_t kTable = 4096;
constexpr uint64_t kNone = ~0ull;

// A memory file that keeps the offset of every write, in order.
class OrderFile : public MemFile {
 public:
  OrderFile() : MemFile(size_t{0}) {}
  uint32_t WriteBytes(uint64_t offset, const void* buffer, uint32_t length) override {
    offsets.push_back(offset);
    return MemFile::WriteBytes(offset, buffer, length);
  }
  std::vector<uint64_t> offsets;
};

QVHD_BlockAddress Entry(uint64_t position, uint32_t used) {
  QVHD_BlockAddress e{};
  std::memset(&e, 0xFF, sizeof e);
  e.Position = position;
  e.UsedSize = used;
  return e;
}

bool IsNone(const QVHD_BlockAddress& e) {
  const auto* b = reinterpret_cast<const uint8_t*>(&e);
  for (size_t i = 0; i < sizeof e; ++i)
    if (b[i] != 0xFF) return false;
  return true;
}

class QvhdIndexTest : public ::testing::Test {
 protected:
  // A fresh index over the file: created (all-ones table) or reopened.
  std::unique_ptr<ImAllocTableIndex> Make(uint64_t blocks, bool create) {
    std::unique_ptr<ImAllocTableIndex> index(new (HeapMemory())
                                                 ImAllocTableIndex(HeapMemory(), &log));
    EXPECT_EQ(index->Init(&file, kTable, blocks, 3, 1024, &end), 0u);
    if (create) {
      EXPECT_EQ(index->ZeroInit(), 0u);
    }
    return index;
  }
  uint64_t FirstLevel(uint64_t record) const {
    uint64_t v = 0;
    std::memcpy(&v, file.data.data() + kTable + 8 * record, 8);
    return v;
  }
  const QvhdIndexRecord* RecordAt(uint64_t position) const {
    return reinterpret_cast<const QvhdIndexRecord*>(file.data.data() + position);
  }

  RecordingLog log;
  OrderFile file;
  uint64_t end = 1 << 20;
};

TEST_F(QvhdIndexTest, EntriesComeBackAfterReopenAndRecordsGoToTheEnd) {
  const uint64_t blocks = 10 * 1024;
  {
    auto index = Make(blocks, true);
    QVHD_BlockAddress e{};
    ASSERT_EQ(index->Read(5000, &e), 0u);
    EXPECT_TRUE(IsNone(e));
    // Group 4 first, then group 0: records in the order they are made.
    const QVHD_BlockAddress a = Entry(0x10000, 4096), b = Entry(0x20000, 8192);
    ASSERT_EQ(index->Write(4 * 1024 + 7, &a), 0u);
    ASSERT_EQ(index->Write(3, &b), 0u);
    EXPECT_EQ(end, (1u << 20) + 2 * kQvhdIndexRecordSize);
    EXPECT_EQ(index->GetBATSize(), 80u);
    EXPECT_EQ(index->GetTotalBlocks(), blocks);
  }
  EXPECT_EQ(FirstLevel(4), 1u << 20);
  EXPECT_EQ(FirstLevel(0), (1u << 20) + kQvhdIndexRecordSize);
  EXPECT_EQ(FirstLevel(1), kNone);
  const QvhdIndexRecord* r = RecordAt(1 << 20);
  EXPECT_EQ(std::memcmp(r->Head.Signature, "Qea:", 4), 0);
  EXPECT_EQ(uint32_t{r->Head.Ordinal}, 5u);
  EXPECT_EQ(uint64_t{r->FirstBlock}, 4096u);
  EXPECT_EQ(uint32_t{r->ExtentIndex}, 3u);
  EXPECT_TRUE(CheckBlockCrc(file.data.data() + (1 << 20), kQvhdIndexReadSize, true));

  auto index = Make(blocks, false);
  QVHD_BlockAddress e{};
  ASSERT_EQ(index->Read(4 * 1024 + 7, &e), 0u);
  EXPECT_EQ(uint64_t{e.Position}, 0x10000u);
  EXPECT_EQ(uint32_t{e.UsedSize}, 4096u);
  ASSERT_EQ(index->Read(3, &e), 0u);
  EXPECT_EQ(uint64_t{e.Position}, 0x20000u);
  ASSERT_EQ(index->Read(4, &e), 0u);
  EXPECT_TRUE(IsNone(e));
  EXPECT_EQ(index->Read(blocks, &e), VIM_E_BAD_ARGUMENT);
}

TEST_F(QvhdIndexTest, ANinthGroupEvictsTheLeastRecentlyUsedRecordAndWritesIt) {
  auto index = Make(16 * 1024, true);
  for (uint64_t g = 0; g < 8; ++g) {
    const QVHD_BlockAddress e = Entry(g * 4096, 4096);
    ASSERT_EQ(index->Write(g * 1024, &e), 0u);
  }
  QVHD_BlockAddress e{};
  ASSERT_EQ(index->Read(0, &e), 0u);  // group 0 is now the most recent
  file.offsets.clear();
  const QVHD_BlockAddress ninth = Entry(0x900000, 4096);
  ASSERT_EQ(index->Write(8 * 1024, &ninth), 0u);
  // Group 1 was the least recently used: only its record was written.
  ASSERT_EQ(file.offsets.size(), 1u);
  EXPECT_EQ(file.offsets[0], (1u << 20) + kQvhdIndexRecordSize);
  EXPECT_EQ(uint64_t{RecordAt(file.offsets[0])->FirstBlock}, 1024u);
}

TEST_F(QvhdIndexTest, DestroyingWithoutWritesWritesNothing) {
  { auto index = Make(4096, true); }
  file.offsets.clear();
  {
    auto index = Make(4096, false);
    QVHD_BlockAddress e{};
    ASSERT_EQ(index->Read(100, &e), 0u);
  }
  EXPECT_TRUE(file.offsets.empty());
}

// A cut after any write leaves the table pointing only at written records.
TEST_F(QvhdIndexTest, ARecordReachesTheFileBeforeTheEntryThatPointsToIt) {
  const uint64_t blocks = uint64_t{1024} * 65536 + 1;
  {
    auto index = Make(blocks, true);
    EXPECT_EQ(index->GetBATSize(), 8u * 65537);
    file.offsets.clear();
    const QVHD_BlockAddress a = Entry(0x1000, 4096), b = Entry(0x2000, 4096);
    ASSERT_EQ(index->Write(0, &a), 0u);
    // The last group lies outside the first window: the window moves and
    // is written back, after the record it points to.
    ASSERT_EQ(index->Write(blocks - 1, &b), 0u);
    ASSERT_EQ(file.offsets.size(), 2u);
    EXPECT_EQ(file.offsets[0], end - 2 * kQvhdIndexRecordSize);
    EXPECT_EQ(file.offsets[1], kTable);
  }
  ASSERT_GE(file.offsets.size(), 4u);
  EXPECT_EQ(file.offsets[2], end - kQvhdIndexRecordSize);
  EXPECT_EQ(file.offsets[3], kTable + 8 * 65536);
  auto index = Make(blocks, false);
  QVHD_BlockAddress e{};
  ASSERT_EQ(index->Read(blocks - 1, &e), 0u);
  EXPECT_EQ(uint64_t{e.Position}, 0x2000u);
  ASSERT_EQ(index->Read(0, &e), 0u);
  EXPECT_EQ(uint64_t{e.Position}, 0x1000u);
}

// A file that stops writing after a number of writes, as a cut machine would.
class CutFile : public MemFile {
 public:
  CutFile() : MemFile(size_t{0}) {}
  uint32_t WriteBytes(uint64_t offset, const void* buffer, uint32_t length) override {
    if (left == 0) return VIM_E_IO;
    --left;
    return MemFile::WriteBytes(offset, buffer, length);
  }
  uint64_t left = ~0ull;
};

// Cut after every write of a session that fills new groups across a window
// move and updates an old one: each block then reads its old or its new
// entry, and no record is damaged or missing.
TEST(QvhdIndexCut, EveryBlockReadsItsOldOrNewEntryAfterACutAtAnyWrite) {
  RecordingLog log;
  const uint64_t blocks = uint64_t{1024} * 65536 + 2048;
  const uint64_t touched[] = {5, 1024 * 3 + 1, blocks - 1, 7, uint64_t{1024} * 65536};
  auto session = [&](CutFile& file, uint64_t& end, bool first) {
    std::unique_ptr<ImAllocTableIndex> index(new (HeapMemory())
                                                 ImAllocTableIndex(HeapMemory(), &log));
    if (index->Init(&file, kTable, blocks, 0, 1024, &end) != 0) return;
    if (first) {
      (void)index->ZeroInit();
      const QVHD_BlockAddress old = Entry(0x100, 4096);
      (void)index->Write(5, &old);
      return;
    }
    for (uint64_t b : touched) {
      const QVHD_BlockAddress e = Entry(0x1000 + b, 8192);
      if (index->Write(b, &e) != 0) return;
    }
  };
  CutFile base;
  uint64_t baseEnd = 1 << 20;
  session(base, baseEnd, true);
  for (uint64_t cut = 0;; ++cut) {
    CutFile file;
    file.data = base.data;
    uint64_t end = baseEnd;
    file.left = cut;
    session(file, end, false);
    const bool complete = file.left != 0 || cut > 16;
    file.left = ~0ull;
    std::unique_ptr<ImAllocTableIndex> index(new (HeapMemory())
                                                 ImAllocTableIndex(HeapMemory(), &log));
    ASSERT_EQ(index->Init(&file, kTable, blocks, 0, 1024, &end), 0u);
    for (uint64_t b : touched) {
      QVHD_BlockAddress e{};
      ASSERT_EQ(index->Read(b, &e), 0u) << "cut " << cut << " block " << b;
      const bool isNew = uint64_t{e.Position} == 0x1000 + b;
      const bool isOld = b == 5 ? uint64_t{e.Position} == 0x100 : IsNone(e);
      EXPECT_TRUE(isNew || isOld) << "cut " << cut << " block " << b;
    }
    if (complete) break;
  }
}

struct Damage {
  const char* name;
  size_t offset;
  uint8_t value;
  enum Fix { kNoFix, kHeadOnly, kBoth } fix;  // checksums recomputed after the change
};

class QvhdIndexDamage : public QvhdIndexTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(QvhdIndexDamage, IsRefusedEveryTime) {
  {
    auto index = Make(4096, true);
    const QVHD_BlockAddress e = Entry(0x1000, 4096);
    ASSERT_EQ(index->Write(2048 + 1, &e), 0u);
  }
  const uint64_t at = FirstLevel(2);
  uint8_t* record = file.data.data() + at;
  record[GetParam().offset] ^= GetParam().value;
  if (GetParam().fix != Damage::kNoFix) CalcBlockCrc(record, GetParam().fix == Damage::kBoth);
  auto index = Make(4096, false);
  QVHD_BlockAddress e{};
  EXPECT_EQ(index->Read(2048 + 1, &e), VIM_E_INVALID_IMAGE);
  // The failed load left nothing behind that a second read would trust.
  EXPECT_EQ(index->Read(2048 + 1, &e), VIM_E_INVALID_IMAGE);
  EXPECT_EQ(index->Write(2048 + 1, &e), VIM_E_INVALID_IMAGE);
  EXPECT_TRUE(log.Reported(VIM_E_INVALID_IMAGE));
}

INSTANTIATE_TEST_SUITE_P(
    Records, QvhdIndexDamage,
    ::testing::Values(Damage{"Signature", 1, 0x20, Damage::kBoth},
                      Damage{"Ordinal", 8, 0x01, Damage::kBoth},
                      Damage{"SizeBelowRead", 5, 0x70, Damage::kBoth},
                      Damage{"FirstBlock", 37, 0x04, Damage::kBoth},
                      Damage{"Entry", 60, 0x01, Damage::kNoFix},
                      Damage{"HeadChecksum", 24, 0x01, Damage::kNoFix},
                      // No data checksum to catch it: the length itself is bounded.
                      Damage{"DataLengthBeyondRecord", 18, 0x01, Damage::kHeadOnly}),
    [](const ::testing::TestParamInfo<Damage>& i) { return std::string(i.param.name); });

TEST_F(QvhdIndexTest, TwoGroupsNamingOneRecordAreRefused) {
  {
    auto index = Make(4096, true);
    const QVHD_BlockAddress e = Entry(0x1000, 4096);
    ASSERT_EQ(index->Write(1, &e), 0u);
  }
  std::memcpy(file.data.data() + kTable + 8 * 3, file.data.data() + kTable, 8);
  auto index = Make(4096, false);
  QVHD_BlockAddress e{};
  ASSERT_EQ(index->Read(1, &e), 0u);
  EXPECT_EQ(uint64_t{e.Position}, 0x1000u);
  EXPECT_EQ(index->Read(3 * 1024 + 1, &e), VIM_E_INVALID_IMAGE);
  EXPECT_EQ(index->Write(3 * 1024 + 1, &e), VIM_E_INVALID_IMAGE);
}

TEST_F(QvhdIndexTest, InitRefusesWhatTheRecordCannotHold) {
  struct Case {
    uint64_t blocks;
    uint32_t perRecord;
    bool endGiven;
  };
  for (const Case& c : {Case{0, 1024, true}, Case{4096, 2048, true}, Case{4096, 512, true},
                        Case{4096, 1024, false}}) {
    ImAllocTableIndex index(HeapMemory(), &log);
    EXPECT_EQ(index.Init(&file, kTable, c.blocks, 0, c.perRecord, c.endGiven ? &end : nullptr),
              VIM_E_BAD_ARGUMENT)
        << c.blocks << " " << c.perRecord;
  }
  ImAllocTableIndex index(HeapMemory(), &log);
  ASSERT_EQ(index.Init(&file, kTable, 4096, 0, 1024, &end), 0u);
  EXPECT_EQ(index.Init(&file, kTable, 4096, 0, 1024, &end), VIM_E_BAD_ARGUMENT);
}

}  // namespace

}  // namespace qvhdindex_test
