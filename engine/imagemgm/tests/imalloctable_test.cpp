// SPDX-License-Identifier: GPL-2.0-or-later
// Allocation tables read through a window and written straight through,
// entries staged until their blocks are on the disk, neighbouring writes
// gathered into one, the buffered text
// stream, the LBA geometry and the hex dump.
#include "engine/imagemgm/src/base/imalloctable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/api/imagemgm/vimerrors.h"
#include "engine/imagemgm/src/base/imfilestream.h"
#include "engine/imagemgm/src/base/imgatheredwrites.h"
#include "engine/imagemgm/src/base/imstagedentries.h"
#include "engine/imagemgm/tests/vim_test_support.h"

namespace {

using namespace VIM;
using vimtest::MemFile;

OMVL::CMemoryManager* Mm() { return vimtest::HeapMemory(); }

uint32_t Entry(MemFile& f, uint64_t offset) {
  uint32_t v;
  std::memcpy(&v, f.data.data() + offset, 4);
  return v;
}

// Staged entries are found before the table's, restaged in place, and
// written out in order of index, a run of neighbours in one write; the
// table's window sees them afterwards.
TEST(StagedEntries, FoundFirstAndWrittenOutInRuns) {
  MemFile file(100 + 64 * 4);
  ImDWORDAllocTable table(Mm(), nullptr);
  ASSERT_EQ(table.Init(&file, 100, 64), 0u);
  ImStagedEntries staged(Mm(), nullptr);
  ASSERT_EQ(staged.Init(&table, 4, 5), 0u);
  for (uint32_t index : {6u, 5u, 9u, 7u, 2u}) {
    const uint32_t value = 1000 + index;
    ASSERT_TRUE(staged.Stage(index, &value)) << index;
  }
  EXPECT_EQ(staged.Room(), 0u);
  const uint32_t again = 77;
  EXPECT_TRUE(staged.Stage(9, &again)) << "restaging takes no room";
  EXPECT_FALSE(staged.Stage(3, &again)) << "a sixth entry has none";
  uint32_t v = 0;
  ASSERT_TRUE(staged.Find(5, &v));
  EXPECT_EQ(v, 1005u);
  ASSERT_TRUE(staged.Find(9, &v));
  EXPECT_EQ(v, 77u);
  EXPECT_FALSE(staged.Find(8, &v));
  ASSERT_EQ(table.Read(5, &v), 0u);  // the window holds the old entry
  EXPECT_NE(v, 1005u);
  file.writes = 0;
  ASSERT_EQ(staged.WriteOut(), 0u);
  EXPECT_EQ(file.writes, 3);  // 2; 5 to 7; 9
  EXPECT_TRUE(staged.Empty());
  EXPECT_EQ(Entry(file, 100 + 2 * 4), 1002u);
  EXPECT_EQ(Entry(file, 100 + 7 * 4), 1007u);
  EXPECT_EQ(Entry(file, 100 + 9 * 4), 77u);
  ASSERT_EQ(table.Read(6, &v), 0u);
  EXPECT_EQ(v, 1006u);
}

// Writes that follow one another go out as one; a gap, a full buffer or a
// write larger than the buffer writes out what was gathered first, and
// nothing reaches the file before it goes out.
TEST(GatheredWrites, NeighboursGoOutAsOneWriteInTheirOrder) {
  MemFile file(64);
  const std::vector<uint8_t> before = file.data;
  ImGatheredWrites gathered(Mm(), nullptr);
  ASSERT_EQ(gathered.Init(&file, 16), 0u);
  const auto bytes = [](uint8_t first, size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i);
    return v;
  };
  std::vector<uint8_t> expected = before;
  struct Step {
    uint64_t offset;
    uint32_t length;
    int writesAfter;  // the file's writes once the step is done
  };
  const Step steps[] = {
      {4, 4, 0},    // gathered
      {8, 6, 0},    // follows: gathered
      {14, 8, 1},   // would pass 16 bytes: 4..14 go out, 14..22 gathered
      {30, 2, 2},   // a gap: 14..22 go out
      {32, 20, 4},  // larger than the buffer: 30..32 go out, then it at once
      {52, 3, 4},   // gathered
      {10, 2, 5},   // before them: 52..55 go out; 10..12 gathered (over 4..14)
  };
  uint8_t first = 100;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.offset);
    const std::vector<uint8_t> data = bytes(first, s.length);
    first = static_cast<uint8_t>(first + s.length);
    ASSERT_EQ(gathered.Write(s.offset, data.data(), s.length), 0u);
    std::copy(data.begin(), data.end(), expected.begin() + static_cast<long>(s.offset));
    EXPECT_EQ(file.writes, s.writesAfter);
  }
  EXPECT_FALSE(gathered.Empty());
  EXPECT_NE(file.data, expected) << "the last gathered write reached the file early";
  ASSERT_EQ(gathered.WriteOut(), 0u);
  EXPECT_EQ(file.writes, 6);
  EXPECT_TRUE(gathered.Empty());
  EXPECT_EQ(file.data, expected);
  ASSERT_EQ(gathered.WriteOut(), 0u);
  EXPECT_EQ(file.writes, 6) << "nothing left to write";
}

TEST(AllocTable, WindowsOfTwoThousandEntries) {
  MemFile file(100 + 5000 * 4);
  ImDWORDAllocTable table(Mm(), nullptr);
  ASSERT_EQ(table.Init(&file, 100, 5000), 0u);
  uint32_t v = 0;
  ASSERT_EQ(table.Read(0, &v), 0u);
  EXPECT_EQ(file.lastRead, (std::pair<uint64_t, uint32_t>{100, 2048 * 4}));
  EXPECT_EQ(v, Entry(file, 100));
  ASSERT_EQ(table.Read(2047, &v), 0u);
  EXPECT_EQ(file.reads, 1);
  ASSERT_EQ(table.Read(2048, &v), 0u);
  EXPECT_EQ(file.lastRead, (std::pair<uint64_t, uint32_t>{100 + 2048 * 4, 2048 * 4}));
  ASSERT_EQ(table.Read(4096, &v), 0u);
  EXPECT_EQ(file.lastRead.second, 904u * 4);
  EXPECT_EQ(table.Read(5000, &v), VIM_E_BAD_ARGUMENT);
  EXPECT_EQ(table.GetTotalBlocks(), 5000u);

  // Written through at once, and the window's copy follows.
  ASSERT_EQ(table.Read(0, &v), 0u);
  const int reads = file.reads;
  const uint32_t fresh = 0x11223344;
  ASSERT_EQ(table.Write(10, &fresh), 0u);
  EXPECT_EQ(file.lastWrite, (std::pair<uint64_t, uint32_t>{100 + 40, 4}));
  EXPECT_EQ(Entry(file, 140), fresh);
  ASSERT_EQ(table.Read(10, &v), 0u);
  EXPECT_EQ(v, fresh);
  EXPECT_EQ(file.reads, reads);

  // Another place: the next read loads a window from there.
  table.Replace(0);
  ASSERT_EQ(table.Read(10, &v), 0u);
  EXPECT_EQ(file.reads, reads + 1);
  EXPECT_EQ(v, Entry(file, 40));
}

TEST(AllocTable, RefusesWhatIsNotBound) {
  MemFile file(64);
  ImAllocTable table(Mm(), nullptr);
  uint32_t v = 0;
  EXPECT_EQ(table.Read(0, &v), VIM_E_BAD_ARGUMENT);
  EXPECT_EQ(table.Write(0, &v), VIM_E_BAD_ARGUMENT);
  EXPECT_EQ(table.Init(nullptr, 0, 4, 4, 4), VIM_E_BAD_ARGUMENT);
  EXPECT_EQ(table.Init(&file, 0, 0, 4, 4), VIM_E_BAD_ARGUMENT);
  EXPECT_EQ(table.Init(&file, 0, 4, 4, 0), VIM_E_BAD_ARGUMENT);
  ASSERT_EQ(table.Init(&file, 60, 4, 4, 4), 0u);
  EXPECT_NE(table.Read(0, &v), 0u);  // past the end of the file: the window stays empty
  EXPECT_NE(table.Read(1, &v), 0u);
}

TEST(FileStream, ReadsInWindowsToTheEndOfItsRegion) {
  MemFile file(1000);
  ImFileStream stream(Mm(), nullptr);
  ASSERT_EQ(stream.Init(&file, 100, 600, 260), 0u);
  EXPECT_EQ(stream.GetPos(), 0u);
  std::vector<uint32_t> windows;
  for (int i = 0; i < 600; ++i) {
    const int before = file.reads;
    uint8_t c = 0;
    ASSERT_EQ(stream.Read(&c, 1), 0u) << i;
    EXPECT_EQ(c, file.data[100 + i]);
    if (file.reads != before) windows.push_back(file.lastRead.second);
    if (i == 4) {
      EXPECT_EQ(stream.GetPos(), 5u);
    }
  }
  EXPECT_EQ(windows, (std::vector<uint32_t>{260, 260, 80}));
  EXPECT_FALSE(stream.IsEOF());
  uint8_t c = 0;
  EXPECT_EQ(stream.Read(&c, 1), VIM_E_END_OF_REGION);
  EXPECT_TRUE(stream.IsEOF());
}

TEST(FileStream, WritesWhenAWindowFillsAndOnFlush) {
  MemFile file(2000);
  ImFileStream stream(Mm(), nullptr);
  ASSERT_EQ(stream.Init(&file, 500, 1000, 260), 0u);
  std::vector<uint8_t> text(300, 'x');
  ASSERT_EQ(stream.Write(text.data(), 300), 0u);
  EXPECT_EQ(file.writes, 1);
  EXPECT_EQ(file.lastWrite, (std::pair<uint64_t, uint32_t>{500, 260}));
  ASSERT_EQ(stream.Flush(), 0u);
  EXPECT_EQ(file.lastWrite, (std::pair<uint64_t, uint32_t>{760, 40}));
  EXPECT_EQ(stream.GetPos(), 300u);

  ImFileStream small(Mm(), nullptr);
  ASSERT_EQ(small.Init(&file, 0, 100, 260), 0u);
  std::vector<uint8_t> many(101, 'y');
  EXPECT_EQ(small.Write(many.data(), 101), VIM_E_END_OF_REGION);
  EXPECT_TRUE(small.IsEOF());
  EXPECT_EQ(file.data[99], 'y');
  EXPECT_NE(file.data[100], 'y');
}

TEST(LbaGeometry, HeadsBySize) {
  struct Case {
    uint64_t sectors, cylinders;
    uint32_t heads, spt;
  } cases[] = {
      {0, 0, 0, 0},
      {1095680, 1086, 16, 63},
      {1095681, 543, 32, 63},
      {8321025, 517, 255, 63},
      {2127872, 1055, 32, 63},
  };
  for (const Case& c : cases) {
    uint64_t cyl = 1;
    uint32_t heads = 1, spt = 1;
    CalculateLBAGeometry(c.sectors, cyl, heads, spt);
    EXPECT_EQ(cyl, c.cylinders) << c.sectors;
    EXPECT_EQ(heads, c.heads) << c.sectors;
    EXPECT_EQ(spt, c.spt) << c.sectors;
  }
}

TEST(DumpBytes, PairsSeparatedByTwoBlanks) {
  const uint8_t bytes[2] = {0x0A, 0xFF};
  char text[16] = {};
  EXPECT_EQ(DumpBytes(bytes, text, 2), 6u);
  EXPECT_EQ(std::string(text, 6), "0a  ff");
  EXPECT_EQ(DumpBytes(bytes, text, 0), 0u);
}

}  // namespace
