// SPDX-License-Identifier: GPL-2.0-or-later
// Direct access: any sector range of a split archive read through the
// fragment map, scanned or loaded from a saved map; the map stream's
// refusals; the fragment lookup's edge cases; one-to-one images.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "polder/tests/archive_support.h"
#include "testsupport/files.h"
#include "testsupport/tempdir.h"

namespace direct_test {

namespace {

using namespace archtest;  // NOLINT(google-build-using-namespace)

constexpr uint32_t kDirectParts = 24;

// The source disk the blocks describe: clusters a bitmap leaves out read as
// zeros, as the archive gives them back.
Bytes SourceDisk(const std::vector<SourceBlock>& blocks) {
  Bytes disk;
  for (const SourceBlock& b : blocks) {
    const Bytes e = Expected(b);
    disk.insert(disk.end(), e.begin(), e.end());
  }
  return disk;
}

void Write(World* w, std::vector<SourceBlock> blocks, uint8_t method, const char* password,
           uint8_t headerFlags = 0) {
  Bytes ref = MakeRef(w->PartName(1));
  const archprms_ p = Params(w, &ref, method, kDirectParts, password);
  Bytes header = MakeHeader({});
  reinterpret_cast<IMGHDR*>(header.data())->flags = headerFlags;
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

std::unique_ptr<CHDArchive> Open(World* w, Bytes* ref, const char* password) {
  *ref = MakeRef(w->PartName(1));
  const archprms_ p = Params(w, ref, 0, kNoPartLimit, password);
  auto arc = std::make_unique<CHDArchive>();
  EXPECT_EQ(arc->OpenArchive(&p, nullptr, nullptr, nullptr, 0), JRV_OK);
  return arc;
}

// Every range of a table, across blocks and parts, equals the source.
void ExpectRangesEqual(CHDArchive* arc, const Bytes& disk) {
  const uint64_t sectors = disk.size() / 512;
  const std::pair<uint64_t, uint32_t> ranges[] = {{0, 1},
                                                  {3, 9},
                                                  {7, 2},
                                                  {15, 18},
                                                  {0, static_cast<uint32_t>(sectors)},
                                                  {sectors - 1, 1},
                                                  {sectors / 2, 5},
                                                  {sectors - 20, 20}};
  for (const auto& [sector, count] : ranges) {
    // Not zeros: clusters a bitmap leaves out must come back as zeros.
    Bytes got(count * 512, 0xA5);
    uint32_t done = 0;
    ASSERT_EQ(arc->ReadWriteSectorsFull(0, sector, count, got.data(), &done), JRV_OK)
        << sector << "+" << count;
    EXPECT_EQ(done, count);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), disk.begin() + sector * 512))
        << sector << "+" << count;
  }
}

class Direct : public testing::Test {
 protected:
  void SetUp() override { w.dir = tmp.path(); }
  FewKdfIterations kdf;
  vxtest::TempDir tmp;
  World w;
};

TEST_F(Direct, AnySectorRangeReadsAsTheSourceWithAndWithoutASavedMap) {
  for (const char* password : {"", "secret"}) {
    SCOPED_TRACE(password);
    const std::vector<SourceBlock> src = SourceBlocks(10);
    Write(&w, src, kMethodLzrw3, password);
    const Bytes disk = SourceDisk(src);
    Bytes ref;
    auto arc = Open(&w, &ref, password);
    Bytes before(512);
    EXPECT_EQ(arc->ReadWriteSectorsFull(0, 0, 1, before.data(), nullptr), JRV_E_SYSTEM)
        << "no map yet";
    ASSERT_EQ(arc->DirectAccessInit(), JRV_OK);
    ASSERT_GE(arc->PartCount(), 3u);
    ExpectRangesEqual(arc.get(), disk);
    Bytes none(512);
    EXPECT_EQ(arc->ReadWriteSectorsFull(0, disk.size() / 512, 1, none.data(), nullptr),
              JRV_E_ARCHIVE_NO_FRAGMENT);
    EXPECT_EQ(arc->ReadWriteSectorsFull(1, 0, 1, none.data(), nullptr), JRV_E_DENIED);

    const std::string qfm = w.dir + "/map.qfm";
    {
      CLinFile f;
      ASSERT_EQ(f.OpenCreateFile(qfm.c_str(), NAFILE_CREATE_ALWAYS, NAFILE_WRITE, 0), 0u);
      ASSERT_EQ(arc->DirectAccessSaveQFM(&f), JRV_OK);
    }
    const Bytes map = vxtest::ReadFileBytes(qfm);
    ASSERT_GT(map.size(), 24u);
    EXPECT_EQ(Bytes(map.begin(), map.begin() + 4), (Bytes{'Q', 'f', 'm', '0'}));
    EXPECT_EQ(le::u32(map.data() + map.size() - 4), 0u) << "a zero ends the stream";
    Bytes ref2;
    auto again = Open(&w, &ref2, password);
    CLinFile f;
    ASSERT_EQ(f.OpenCreateFile(qfm.c_str(), NAFILE_OPEN_EXISTING, NAFILE_READ, 0), 0u);
    ASSERT_EQ(again->DirectAccessLoadQFM(&f), JRV_OK);
    ASSERT_EQ(again->PartCount(), arc->PartCount());
    for (size_t p = 0; p < arc->PartCount(); ++p)
      for (uint32_t b = 0; b < kFragmentBuckets; ++b) {
        const auto& x = arc->Part(p)->Bucket(b);
        const auto& y = again->Part(p)->Bucket(b);
        ASSERT_EQ(x.size(), y.size()) << p << "/" << b;
        for (size_t i = 0; i < x.size(); ++i)
          EXPECT_TRUE(x[i].start == y[i].start && x[i].end == y[i].end &&
                      x[i].position == y[i].position && x[i].flags == y[i].flags);
      }
    ExpectRangesEqual(again.get(), disk);
  }
}

TEST_F(Direct, ASavedMapIsCheckedBeforeUse) {
  Write(&w, SourceBlocks(4), kMethodNone, "");
  Bytes ref;
  auto arc = Open(&w, &ref, "");
  ASSERT_EQ(arc->DirectAccessInit(), JRV_OK);
  const std::string qfm = w.dir + "/map.qfm";
  {
    CLinFile f;
    ASSERT_EQ(f.OpenCreateFile(qfm.c_str(), NAFILE_CREATE_ALWAYS, NAFILE_WRITE, 0), 0u);
    ASSERT_EQ(arc->DirectAccessSaveQFM(&f), JRV_OK);
  }
  const Bytes good = vxtest::ReadFileBytes(qfm);
  struct Case {
    const char* what;
    size_t offset;
    uint8_t value;
    JRV_STATUS want;
  };
  const Case cases[] = {
      {"another kind", 0, 'X', JRV_E_QFM_OTHER_KIND},
      {"not a map", 3, '1', JRV_E_QFM_NOT_A_MAP},
      {"version 2", 4, 2, JRV_E_QFM_VERSION},
      {"another archive", 8, 0x5A, JRV_E_QFM_OTHER_ARCHIVE},
      {"a fragment count past the stream", 20 + 8 * 2 + 8 + 3, 0xFF, JRV_E_SYSTEM},
  };
  for (const Case& c : cases) {
    Bytes bad = good;
    bad[c.offset] = c.offset == 8 ? static_cast<uint8_t>(bad[8] ^ c.value) : c.value;
    vxtest::WriteFileBytes(qfm, bad);
    Bytes r;
    auto fresh = Open(&w, &r, "");
    CLinFile f;
    ASSERT_EQ(f.OpenCreateFile(qfm.c_str(), NAFILE_OPEN_EXISTING, NAFILE_READ, 0), 0u);
    EXPECT_EQ(fresh->DirectAccessLoadQFM(&f), c.want) << c.what;
  }
}

TEST_F(Direct, ABufferSizeThatIsNoPowerOfTwoIsRefused) {
  Bytes ref = MakeRef(w.PartName(1));
  const archprms_ p = Params(&w, &ref, kMethodNone, kNoPartLimit);
  HeaderShape shape;
  shape.bufSectors = 48;
  const Bytes header = MakeHeader(shape);
  {
    CHDArchive arc;
    ASSERT_EQ(
        arc.CreateArchive(&p, reinterpret_cast<const IMGHDR*>(header.data()), nullptr, nullptr),
        JRV_OK);
  }
  Bytes r;
  auto arc = Open(&w, &r, "");
  CLinFile f;
  EXPECT_EQ(arc->DirectAccessInit(), JRV_E_DENIED);
  EXPECT_EQ(arc->DirectAccessSaveQFM(&f), JRV_E_DENIED);
  EXPECT_EQ(arc->DirectAccessLoadQFM(&f), JRV_E_DENIED);
}

TEST(FragmentLookup, TheCasesOfTheMap) {
  ArchPart part;
  part.m_Shift = 7;
  ASSERT_EQ(part.addFragment({100, 228, 1, 0}), JRV_OK);
  bool found = false;
  const ImgBlock* f = part.findFragment(200, 1, &found);
  ASSERT_NE(f, nullptr) << "found through the bucket before";
  EXPECT_TRUE(found);
  EXPECT_EQ(f->position, 1u);

  ArchPart zero;
  zero.m_Shift = 7;
  ASSERT_EQ(zero.addFragment({0, 16, 10, kFragNotCompared}), JRV_OK);
  ASSERT_EQ(zero.addFragment({0, 16, 20, 0}), JRV_OK);
  f = zero.findFragment(5, 1, &found);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->position, 20u) << "the compared block at sector 0 wins";

  ArchPart later;
  later.m_Shift = 7;
  ASSERT_EQ(later.addFragment({15, 40, 30, 0}), JRV_OK);
  f = later.findFragment(10, 10, &found);
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(found) << "a candidate that starts inside the range";
  EXPECT_EQ(f->start, 15u);
  EXPECT_EQ(later.findFragment(0, 10, &found), nullptr) << "the range ends before it";
}

TEST_F(Direct, OneToOneImagesAreReadAndWrittenInPlace) {
  std::vector<SourceBlock> src = SourceBlocks(6);
  for (SourceBlock& b : src) {
    b.h.kind_flags = 0;  // stored as they are
    b.bitmap.clear();
    b.h.flags2 = 0;
  }
  Write(&w, src, kMethodNone, "secret", kHdrOneToOne);
  Bytes disk = SourceDisk(src);
  Bytes ref;
  auto arc = Open(&w, &ref, "secret");
  ASSERT_EQ(arc->DirectAccessInit(), JRV_OK);
  ExpectRangesEqual(arc.get(), disk);
  // A write in place, across a block boundary, enciphered at its offset.
  Bytes fresh(12 * 512);
  for (size_t i = 0; i < fresh.size(); ++i) fresh[i] = static_cast<uint8_t>(i * 7);
  ASSERT_EQ(arc->ReadWriteSectorsFull(1, 5, 12, fresh.data(), nullptr), JRV_OK);
  std::copy(fresh.begin(), fresh.end(), disk.begin() + 5 * 512);
  Bytes r2;
  auto again = Open(&w, &r2, "secret");
  ASSERT_EQ(again->DirectAccessInit(), JRV_OK);
  ExpectRangesEqual(again.get(), disk);
  // The blocks still read in sequence with their new bytes.
  imgblk_ h{};
  Bytes first(8 * 512);
  uint32_t count = 0;
  Bytes r3;
  auto seq = Open(&w, &r3, "secret");
  ASSERT_EQ(seq->SequenceReadBlock(&h, nullptr, first.data(), &count), JRV_OK);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), disk.begin()));
}

// A write in place that is cut leaves each block's sectors old or new:
// the pieces before the cut are new, the rest old.
TEST_F(Direct, AOneToOneWriteCutAtAnyPieceLeavesOldOrNewSectors) {
  std::vector<SourceBlock> src = SourceBlocks(4);
  for (SourceBlock& b : src) {
    b.h.kind_flags = 0;
    b.bitmap.clear();
    b.h.flags2 = 0;
  }
  Write(&w, src, kMethodNone, "", kHdrOneToOne);
  const Bytes image = vxtest::ReadFileBytes(w.PartName(1));
  const Bytes old = SourceDisk(src);
  Bytes fresh(12 * 512);
  for (size_t i = 0; i < fresh.size(); ++i) fresh[i] = static_cast<uint8_t>(i * 7 + 1);
  // Sectors 5-16 lie in three blocks: three writes.
  const std::pair<uint64_t, uint64_t> pieces[] = {{5, 8}, {8, 16}, {16, 17}};
  for (int64_t cut = 0; cut <= 3; ++cut) {
    SCOPED_TRACE(cut);
    vxtest::WriteFileBytes(w.PartName(1), image);
    World writer;
    writer.dir = w.dir;
    writer.cutAfter = cut;
    Bytes r1;
    auto arc = Open(&writer, &r1, "");
    ASSERT_EQ(arc->DirectAccessInit(), JRV_OK);
    Bytes data = fresh;
    ASSERT_EQ(arc->ReadWriteSectorsFull(1, 5, 12, data.data(), nullptr), JRV_OK);
    arc.reset();
    Bytes r2;
    auto reader = Open(&w, &r2, "");
    ASSERT_EQ(reader->DirectAccessInit(), JRV_OK);
    Bytes got(12 * 512);
    ASSERT_EQ(reader->ReadWriteSectorsFull(0, 5, 12, got.data(), nullptr), JRV_OK);
    for (int i = 0; i < 3; ++i) {
      const auto [from, to] = pieces[i];
      const Bytes& want = i < cut ? fresh : old;
      const size_t wantAt = i < cut ? (from - 5) * 512 : from * 512;
      EXPECT_TRUE(std::equal(got.begin() + (from - 5) * 512, got.begin() + (to - 5) * 512,
                             want.begin() + wantAt))
          << "piece " << i;
    }
  }
}

}  // namespace

}  // namespace direct_test

namespace direct_test {
namespace {

using namespace archtest;  // NOLINT(google-build-using-namespace)

// A backup of used clusters leaves gaps of any length between its blocks:
// a range read across a gap wider than the lookup's neighbouring buckets
// gives the blocks after it, and a range that starts in such a gap finds
// them too; the gap itself stays as the caller's buffer had it.
TEST_F(Direct, BlocksPastAWideGapAreReadInOneRange) {
  std::vector<SourceBlock> src = SourceBlocks(3);
  for (SourceBlock& b : src) {
    b.h.kind_flags = kBlkCompressed;
    b.h.flags2 = 0;
    b.bitmap.clear();
  }
  const uint64_t kFar = 5000, kFarther = 9000;  // hundreds of buckets apart
  src[1].h.start_sct = kFar;
  src[2].h.start_sct = kFarther;
  Write(&w, src, kMethodLzrw3, "");
  Bytes ref;
  auto arc = Open(&w, &ref, "");
  ASSERT_EQ(arc->DirectAccessInit(), JRV_OK);
  const uint64_t end = kFarther + 8;
  for (const uint64_t first : {uint64_t{0}, uint64_t{100}}) {
    SCOPED_TRACE(first);
    const auto count = static_cast<uint32_t>(end - first);
    Bytes got(uint64_t{count} * 512, 0xA5);
    ASSERT_EQ(arc->ReadWriteSectorsFull(0, first, count, got.data(), nullptr), JRV_OK);
    auto at = [&](uint64_t sector) { return got.begin() + (sector - first) * 512; };
    if (first == 0) {
      EXPECT_TRUE(std::equal(src[0].data.begin(), src[0].data.end(), at(0)));
    }
    EXPECT_TRUE(std::equal(src[1].data.begin(), src[1].data.end(), at(kFar)));
    EXPECT_TRUE(std::equal(src[2].data.begin(), src[2].data.end(), at(kFarther)));
    EXPECT_TRUE(std::all_of(at(kFar + 8), at(kFarther), [](uint8_t v) { return v == 0xA5; }));
  }
}

}  // namespace
}  // namespace direct_test
