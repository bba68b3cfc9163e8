// SPDX-License-Identifier: GPL-2.0-or-later
// Increments: a new state of a source written through its base stores only
// the clusters that differ, and reads back whole through the base, block by
// block and by sector; the Python reader's view of what the increment
// stores; a fragment map of the base that lies is refused; an increment cut
// at any write leaves the base as it was and opens up to its last closed
// part.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "polder/tests/archive_support.h"
#include "testsupport/command.h"
#include "testsupport/files.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"
#include "testsupport/treepaths.h"

namespace increment_test {

namespace {

using namespace archtest;  // NOLINT(google-build-using-namespace)

constexpr uint32_t kIncrementParts = 24;
constexpr uint32_t kSector = 512;

bool MakeDir(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  return !ec;
}

// Full blocks of `clusters` one-sector clusters from sector 0 on, with
// data that differs from block to block.
std::vector<SourceBlock> Plain(size_t count, uint32_t clusters) {
  std::vector<SourceBlock> blocks;
  uint32_t seed = 777;
  for (size_t i = 0; i < count; ++i) {
    SourceBlock b;
    b.h.clusters = clusters;
    b.h.cluster_sectors = 1;
    b.h.start_sct = i * clusters;
    b.h.kind_flags = kBlkCompressed;
    b.data.resize(size_t{clusters} * kSector);
    for (uint8_t& byte : b.data) {
      seed = seed * 1103515245u + 12345u;
      byte = static_cast<uint8_t>(seed >> 16);
    }
    blocks.push_back(b);
  }
  return blocks;
}

Bytes Disk(const std::vector<SourceBlock>& blocks) {
  Bytes disk;
  for (const SourceBlock& b : blocks) disk.insert(disk.end(), b.data.begin(), b.data.end());
  return disk;
}

void ChangeCluster(std::vector<SourceBlock>* blocks, size_t block, uint32_t cluster) {
  for (uint32_t i = 0; i < kSector; ++i) (*blocks)[block].data[cluster * kSector + i] ^= 0x5A;
}

void WriteBase(World* w, std::vector<SourceBlock> blocks, uint8_t method,
               uint32_t partSectors = kIncrementParts, const char* password = "") {
  Bytes ref = MakeRef(w->PartName(1));
  const archprms_ p = Params(w, &ref, method, partSectors, password);
  const Bytes header = MakeHeader({});
  CHDArchive arc;
  ASSERT_EQ(arc.CreateArchive(&p, reinterpret_cast<const IMGHDR*>(header.data()), nullptr, nullptr),
            JRV_OK);
  for (SourceBlock& b : blocks) {
    uint32_t count = 0;
    ASSERT_EQ(arc.SequenceWriteBlock(&b.h, b.bitmap.empty() ? nullptr : b.bitmap.data(),
                                     b.data.data(), &count),
              JRV_OK);
  }
}

std::unique_ptr<CHDArchive> OpenBase(World* w, Bytes* ref, const char* password = "") {
  *ref = MakeRef(w->PartName(1));
  archprms_ p = Params(w, ref, 0, kNoPartLimit, password);
  p.ReadOnly = 1;
  auto arc = std::make_unique<CHDArchive>();
  EXPECT_EQ(arc->OpenArchive(&p, nullptr, nullptr, nullptr, 0), JRV_OK);
  return arc;
}

// Writes `blocks` as an increment of the base in `base`'s folder; the
// status of the first write that failed.
JRV_STATUS WriteIncrement(World* base, World* inc, std::vector<SourceBlock> blocks, uint8_t method,
                          const char* password = "") {
  Bytes baseRef;
  std::unique_ptr<CHDArchive> b = OpenBase(base, &baseRef, password);
  Bytes ref = MakeRef(inc->PartName(1));
  const archprms_ p = Params(inc, &ref, method, kIncrementParts, password);
  const Bytes header = MakeHeader({});
  auto arc = std::make_unique<CHDArchive>();
  JRV_STATUS st =
      arc->CreateArchive(&p, reinterpret_cast<const IMGHDR*>(header.data()), nullptr, b.get());
  if (st != JRV_OK) return st;
  // The engine's order: the increment is attached, then the base's
  // fragment map is made.
  if ((st = b->DirectAccessInit()) != JRV_OK) return st;
  for (SourceBlock& blk : blocks) {
    uint32_t count = 0;
    const Bytes plain = blk.data;
    st = b->SequenceWriteBlock(&blk.h, blk.bitmap.empty() ? nullptr : blk.bitmap.data(),
                               blk.data.data(), &count);
    EXPECT_EQ(blk.data, plain) << "the caller's data stays as it was";
    if (st != JRV_OK) return st;
    ++inc->blocksHanded;
  }
  return JRV_OK;
}

struct Opened {
  Bytes baseRef;
  Bytes incRef;
  std::unique_ptr<CHDArchive> base;
  std::unique_ptr<CHDArchive> inc;
  JRV_STATUS open = JRV_OK;
};

enum class OpenDirect { kNone, kBase, kBoth };

// Opens the increment on its base, with direct access prepared as asked.
Opened OpenPair(World* base, World* inc, OpenDirect direct = OpenDirect::kBoth,
                const char* password = "") {
  Opened o;
  o.base = OpenBase(base, &o.baseRef, password);
  o.incRef = MakeRef(inc->PartName(1));
  const archprms_ p = Params(inc, &o.incRef, 0, kNoPartLimit, password);
  o.inc = std::make_unique<CHDArchive>();
  o.open = o.inc->OpenArchive(&p, nullptr, o.base.get(), nullptr, 0);
  if (o.open == JRV_OK && direct != OpenDirect::kNone) {
    EXPECT_EQ(o.base->DirectAccessInit(), JRV_OK);
  }
  if (o.open == JRV_OK && direct == OpenDirect::kBoth) {
    EXPECT_EQ(o.inc->DirectAccessInit(), JRV_OK);
  }
  return o;
}

struct Merged {
  JRV_STATUS end = JRV_OK;
  Bytes disk;
  std::vector<uint32_t> counts;
};

// Reads every block through the base; clusters neither archive holds read
// as 0xCC, the caller's buffer.
Merged ReadThroughBase(CHDArchive* base, uint32_t clusters) {
  Merged m;
  for (;;) {
    imgblk_ h{};
    Bytes data(size_t{clusters} * kSector, 0xCC);
    uint8_t* bitmap = nullptr;
    uint32_t count = 0;
    m.end = base->SequenceReadBlock(&h, &bitmap, data.data(), &count);
    if (m.end != JRV_OK) break;
    m.disk.insert(m.disk.end(), data.begin(), data.begin() + size_t{h.clusters} * kSector);
    m.counts.push_back(count);
  }
  return m;
}

// Walks the increment's own blocks: the clusters it stores and its delta
// blocks.
struct Stored {
  uint32_t clusters = 0;
  uint32_t deltas = 0;
  uint32_t blocks = 0;
};

Stored CountStored(CHDArchive* inc, uint32_t clusters) {
  Stored s;
  for (;;) {
    imgblk_ h{};
    Bytes data(size_t{clusters} * kSector, 0);
    uint32_t count = 0;
    if (inc->ReadNextBlock(&h, data.data(), &count) != JRV_OK) break;
    ++s.blocks;
    if (h.IsDelta()) ++s.deltas;
    s.clusters += h.IsDelta() && !h.IsBitmap() ? 0 : count;
  }
  return s;
}

class Increment : public testing::Test {
 protected:
  void SetUp() override {
    base.dir = tmp.path() + "/base";
    inc.dir = tmp.path() + "/inc";
    ASSERT_TRUE(MakeDir(base.dir));
    ASSERT_TRUE(MakeDir(inc.dir));
  }
  FewKdfIterations kdf;
  vxtest::TempDir tmp;
  World base;
  World inc;
};

TEST_F(Increment, ThreeChangedClustersAreAllItStoresAndTheNewSourceReadsBackThroughTheBase) {
  const std::vector<SourceBlock> old = Plain(10, 8);
  std::vector<SourceBlock> now = old;
  ChangeCluster(&now, 0, 0);
  ChangeCluster(&now, 4, 7);
  ChangeCluster(&now, 9, 3);
  WriteBase(&base, old, 6);
  ASSERT_EQ(WriteIncrement(&base, &inc, now, 6), JRV_OK);

  Opened o = OpenPair(&base, &inc);
  ASSERT_EQ(o.open, JRV_OK);
  const Merged m = ReadThroughBase(o.base.get(), 8);
  EXPECT_EQ(m.end, JRV_E_END_OF_ARCHIVE);
  EXPECT_EQ(m.disk, Disk(now));
  // Every cluster is held by one archive or the other.
  EXPECT_EQ(m.counts, std::vector<uint32_t>(10, 8));

  // By sector, through the increment: any range equals the new source.
  const Bytes disk = Disk(now);
  for (const auto& [sector, count] :
       {std::pair<uint64_t, uint32_t>{0, 80}, {0, 1}, {3, 9}, {32, 8}, {38, 5}, {75, 5}, {79, 1}}) {
    Bytes got(size_t{count} * kSector, 0);
    uint32_t done = 0;
    ASSERT_EQ(o.inc->ReadWriteSectorsFull(0, sector, count, got.data(), &done), JRV_OK)
        << sector << "+" << count;
    EXPECT_TRUE(std::equal(got.begin(), got.end(), disk.begin() + sector * kSector))
        << sector << "+" << count;
  }

  Opened raw = OpenPair(&base, &inc, OpenDirect::kNone);
  const Stored s = CountStored(raw.inc.get(), 8);
  EXPECT_EQ(s.clusters, 3u);
  EXPECT_EQ(s.deltas, 10u);
}

// Base and increment each key their pieces from their own salt; both
// open with the one password and read back as the new source.
TEST_F(Increment, AnEncipheredIncrementReadsBackThroughItsEncipheredBase) {
  const std::vector<SourceBlock> old = Plain(6, 8);
  std::vector<SourceBlock> now = old;
  ChangeCluster(&now, 2, 1);
  ChangeCluster(&now, 5, 7);
  WriteBase(&base, old, 6, kIncrementParts, "secret");
  ASSERT_EQ(WriteIncrement(&base, &inc, now, 6, "secret"), JRV_OK);
  Opened o = OpenPair(&base, &inc, OpenDirect::kBoth, "secret");
  ASSERT_EQ(o.open, JRV_OK);
  const Merged m = ReadThroughBase(o.base.get(), 8);
  EXPECT_EQ(m.end, JRV_E_END_OF_ARCHIVE);
  EXPECT_EQ(m.disk, Disk(now));
  Bytes got(48 * kSector, 0);
  ASSERT_EQ(o.inc->ReadWriteSectorsFull(0, 0, 48, got.data(), nullptr), JRV_OK);
  EXPECT_EQ(got, Disk(now));
}

TEST_F(Increment, ThePythonReaderSeesOnlyTheChangedClusters) {
  VX_NEED_TOOLS("python3");
  const std::vector<SourceBlock> old = Plain(6, 8);
  std::vector<SourceBlock> now = old;
  ChangeCluster(&now, 1, 2);
  ChangeCluster(&now, 1, 5);
  ChangeCluster(&now, 5, 0);
  WriteBase(&base, old, 6);
  ASSERT_EQ(WriteIncrement(&base, &inc, now, 6), JRV_OK);
  std::string said;
  ASSERT_EQ(vxtest::RunCommand("python3 " + vxtest::SourceDir() + "/polder/tests/qimg_reader.py " +
                                   inc.PartName(1),
                               &said),
            0)
      << said;
  EXPECT_EQ(said,
            "delta 0 8 -\ndelta 8 8 2,5\ndelta 16 8 -\ndelta 24 8 -\ndelta 32 8 -\n"
            "delta 40 8 0\nend\n");
}

// How the increment stores a new source, by the shape of base and source.
struct ShapeCase {
  const char* name;
  size_t baseBlocks;
  uint32_t baseClusters;
  size_t newBlocks;  // of 8 clusters
  bool notCompared;  // the engine marks every new block not to be compared
  uint32_t changed;  // clusters changed in the first block
  uint32_t stored;
  uint32_t blocks;
};

TEST_F(Increment, TheShapesOfBaseAndSourceDecideWhatIsStored) {
  const ShapeCase cases[] = {
      {"an unchanged source is all header-only deltas", 4, 8, 4, false, 0, 0, 4},
      {"not-compared blocks are stored whole even when equal", 4, 8, 4, true, 0, 32, 4},
      {"a range the base does not hold is a normal block", 2, 8, 4, false, 0, 16, 4},
      {"a block over two base blocks is split at their boundary", 8, 4, 4, false, 1, 1, 8},
  };
  for (const ShapeCase& c : cases) {
    vxtest::TempDir dir;
    World b;
    World i;
    b.dir = dir.path() + "/base";
    i.dir = dir.path() + "/inc";
    ASSERT_TRUE(MakeDir(b.dir));
    ASSERT_TRUE(MakeDir(i.dir));
    const std::vector<SourceBlock> old = Plain(c.baseBlocks, c.baseClusters);
    const Bytes oldDisk = Disk(old);
    std::vector<SourceBlock> now = Plain(c.newBlocks, 8);
    for (size_t k = 0; k < now.size(); ++k) {
      const size_t at = k * 8 * kSector;
      if (at < oldDisk.size())
        std::copy(oldDisk.begin() + at,
                  oldDisk.begin() + std::min(oldDisk.size(), at + 8 * kSector),
                  now[k].data.begin());
      if (c.notCompared) now[k].h.flags2 = kBlkNotCompared;
    }
    for (uint32_t k = 0; k < c.changed; ++k) ChangeCluster(&now, 0, k);
    WriteBase(&b, old, kMethodNone);
    ASSERT_EQ(WriteIncrement(&b, &i, now, kMethodNone), JRV_OK) << c.name;
    Opened o = OpenPair(&b, &i);
    ASSERT_EQ(o.open, JRV_OK) << c.name;
    const Merged m = ReadThroughBase(o.base.get(), 8);
    EXPECT_EQ(m.end, JRV_E_END_OF_ARCHIVE) << c.name;
    const Bytes want = Disk(now);
    ASSERT_EQ(m.disk.size(), want.size()) << c.name;
    const auto diff = std::mismatch(m.disk.begin(), m.disk.end(), want.begin());
    EXPECT_TRUE(diff.first == m.disk.end())
        << c.name << ": first difference at byte " << (diff.first - m.disk.begin());
    Opened raw = OpenPair(&b, &i, OpenDirect::kNone);
    const Stored s = CountStored(raw.inc.get(), 8);
    EXPECT_EQ(s.clusters, c.stored) << c.name;
    EXPECT_EQ(s.blocks, c.blocks) << c.name;
  }
}

TEST_F(Increment, ABaseWithoutDirectAccessCannotCompleteDeltaBlocks) {
  const std::vector<SourceBlock> old = Plain(3, 8);
  std::vector<SourceBlock> now = old;
  ChangeCluster(&now, 0, 1);
  WriteBase(&base, old, kMethodNone);
  ASSERT_EQ(WriteIncrement(&base, &inc, now, kMethodNone), JRV_OK);
  Opened o = OpenPair(&base, &inc, OpenDirect::kNone);
  ASSERT_EQ(o.open, JRV_OK);
  imgblk_ h{};
  Bytes data(8 * kSector, 0);
  uint32_t count = 0;
  EXPECT_EQ(o.base->SequenceReadBlock(&h, nullptr, data.data(), &count),
            JRV_E_ARCHIVE_BASE_OTHER_SOURCE);
}

// Finds the fragment record of [start, end) in a saved fragment map: its
// position field's offset.
size_t FindFragmentPosition(const Bytes& map, uint64_t start, uint64_t end) {
  // A part's own first and end sectors look the same but are followed by
  // two small counts, never by a block's position inside a part.
  auto isPosition = [&](size_t at) {
    if (at + 8 > map.size()) return false;
    const uint64_t v = le::u64(map.data() + at);
    return v >= 1024 && v < (uint64_t{1} << 24);
  };
  for (const size_t width : {size_t{8}, size_t{4}}) {
    Bytes key(2 * width, 0);
    for (size_t k = 0; k < width; ++k) {
      key[k] = static_cast<uint8_t>(start >> (8 * k));
      key[width + k] = static_cast<uint8_t>(end >> (8 * k));
    }
    for (auto at = map.begin();
         (at = std::search(at, map.end(), key.begin(), key.end())) != map.end(); ++at) {
      const auto pos = static_cast<size_t>(at - map.begin()) + 2 * width;
      if (isPosition(pos)) return pos;
    }
  }
  return 0;
}

TEST_F(Increment, ABaseFragmentMapNamingAnotherBlockIsRefused) {
  const std::vector<SourceBlock> old = Plain(3, 8);
  std::vector<SourceBlock> now = old;
  ChangeCluster(&now, 0, 1);
  // One part: the two blocks lie at different places of it.
  WriteBase(&base, old, kMethodNone, kNoPartLimit);
  ASSERT_EQ(WriteIncrement(&base, &inc, now, kMethodNone), JRV_OK);
  const std::string mapPath = tmp.path() + "/base.qfm";
  {
    Bytes ref;
    std::unique_ptr<CHDArchive> b = OpenBase(&base, &ref);
    ASSERT_EQ(b->DirectAccessInit(), JRV_OK);
    CUtf8IOFile f;
    ASSERT_EQ(f.OpenCreateFile(mapPath.c_str(), NAFILE_CREATE_ALWAYS, NAFILE_WRITE, 0), 0u);
    ASSERT_EQ(b->DirectAccessSaveQFM(&f), JRV_OK);
  }
  Bytes map = vxtest::ReadFileBytes(mapPath);
  const size_t first = FindFragmentPosition(map, 0, 8);
  const size_t second = FindFragmentPosition(map, 8, 16);
  ASSERT_NE(first, 0u);
  ASSERT_NE(second, 0u);
  std::swap_ranges(map.begin() + static_cast<long>(first),
                   map.begin() + static_cast<long>(first) + 8,
                   map.begin() + static_cast<long>(second));
  ASSERT_TRUE(vxtest::WriteFileBytes(mapPath, map));

  Opened o = OpenPair(&base, &inc, OpenDirect::kNone);
  ASSERT_EQ(o.open, JRV_OK);
  CUtf8IOFile f;
  ASSERT_EQ(f.OpenCreateFile(mapPath.c_str(), NAFILE_OPEN_EXISTING, NAFILE_READ, 0), 0u);
  ASSERT_EQ(o.base->DirectAccessLoadQFM(&f), JRV_OK);
  imgblk_ h{};
  Bytes data(8 * kSector, 0);
  uint32_t count = 0;
  EXPECT_EQ(o.base->SequenceReadBlock(&h, nullptr, data.data(), &count), JRV_E_INVALID_ARCHIVE)
      << "the block the map points at is not the one it names";
}

TEST_F(Increment, AnOlderIncrementIsMergedSideBySideWithItsBase) {
  const std::vector<SourceBlock> old = Plain(4, 8);
  WriteBase(&base, old, kMethodNone, kNoPartLimit);
  // The older increment: whole blocks over the base's, a bitmap marking
  // what it holds.
  std::vector<SourceBlock> now = {old[1]};
  ChangeCluster(&now, 0, 2);
  now[0].h.flags2 = kBlkNotCompared;
  now[0].h.kind_flags |= kBlkBitmap;
  now[0].bitmap = {0x04};
  ASSERT_EQ(WriteIncrement(&base, &inc, now, kMethodNone), JRV_OK);
  Bytes part = vxtest::ReadFileBytes(inc.PartName(1));
  le::put<uint32_t>(part.data() + 4, kMergedIncrementVersion - 1);
  ASSERT_TRUE(vxtest::WriteFileBytes(inc.PartName(1), part));

  Opened o = OpenPair(&base, &inc, OpenDirect::kNone);
  ASSERT_EQ(o.open, JRV_OK);
  const Merged m = ReadThroughBase(o.base.get(), 8);
  // The base's first block, then its second with the increment's cluster
  // over it; the merge ends with the increment.
  Bytes want = Disk({old[0], old[1]});
  std::copy(now[0].data.begin() + 2 * kSector, now[0].data.begin() + 3 * kSector,
            want.begin() + 8 * kSector + 2 * kSector);
  EXPECT_EQ(m.end, JRV_E_END_OF_ARCHIVE);
  EXPECT_TRUE(m.disk == want);
}

// ---------------------------------------------------------------- cut at a write

// Every other block changed whole: the increment has parts to close.
std::vector<SourceBlock> Changed(const std::vector<SourceBlock>& old) {
  std::vector<SourceBlock> now = old;
  for (size_t k = 0; k < now.size(); k += 2)
    for (uint32_t c = 0; c < 8; ++c) ChangeCluster(&now, k, c);
  return now;
}

void CheckIncrementCutAt(int64_t cut, const World& whole, size_t blocks) {
  vxtest::TempDir dir;
  World b;
  World i;
  b.dir = dir.path() + "/base";
  i.dir = dir.path() + "/inc";
  ASSERT_TRUE(MakeDir(b.dir));
  ASSERT_TRUE(MakeDir(i.dir));
  const std::vector<SourceBlock> old = Plain(blocks, 8);
  const std::vector<SourceBlock> now = Changed(old);
  WriteBase(&b, old, 6);
  std::vector<Bytes> baseParts;
  for (int n = 1; std::filesystem::exists(b.PartName(n)); ++n)
    baseParts.push_back(vxtest::ReadFileBytes(b.PartName(n)));
  i.cutAfter = cut;
  WriteIncrement(&b, &i, now, 6);

  for (size_t n = 0; n < baseParts.size(); ++n)
    EXPECT_EQ(vxtest::ReadFileBytes(b.PartName(static_cast<int>(n) + 1)), baseParts[n])
        << "cut after " << cut << ": the base is never written";
  World reader;
  reader.dir = i.dir;
  Opened o = OpenPair(&b, &reader, OpenDirect::kBase);
  if (cut == 0) {
    EXPECT_NE(o.open, JRV_OK) << "nothing was written";
    return;
  }
  ASSERT_EQ(o.open, JRV_OK) << "cut after " << cut;
  const Merged m = ReadThroughBase(o.base.get(), 8);
  size_t closed = 0;
  for (const auto& made : whole.partsMade)
    if (made.first <= cut) closed = made.second;
  const Bytes want = Disk(now);
  EXPECT_GE(m.disk.size(), closed * 8 * kSector) << "cut after " << cut;
  ASSERT_LE(m.disk.size(), want.size());
  EXPECT_TRUE(std::equal(m.disk.begin(), m.disk.end(), want.begin())) << "cut after " << cut;
}

class IncrementCut : public testing::Test {
 protected:
  static World Whole(size_t blocks) {
    vxtest::TempDir dir;
    World b;
    World i;
    b.dir = dir.path() + "/base";
    i.dir = dir.path() + "/inc";
    EXPECT_TRUE(MakeDir(b.dir));
    EXPECT_TRUE(MakeDir(i.dir));
    const std::vector<SourceBlock> old = Plain(blocks, 8);
    WriteBase(&b, old, 6);
    EXPECT_EQ(WriteIncrement(&b, &i, Changed(old), 6), JRV_OK);
    return i;
  }
};

TEST_F(IncrementCut, SampledWritePointsLeaveTheBaseAndEveryClosedPart) {
  const World whole = Whole(6);
  ASSERT_GT(whole.partsMade.size(), 1u);
  for (int64_t cut = 0; cut <= whole.writes; cut += 9) CheckIncrementCutAt(cut, whole, 6);
  CheckIncrementCutAt(whole.writes - 1, whole, 6);
}

class IncrementCutEvery : public IncrementCut {};

TEST_F(IncrementCutEvery, EveryWritePoint) {
  const World whole = Whole(6);
  for (int64_t cut = 0; cut <= whole.writes; ++cut) CheckIncrementCutAt(cut, whole, 6);
}

}  // namespace

}  // namespace increment_test
