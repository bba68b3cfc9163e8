// SPDX-License-Identifier: GPL-2.0-or-later
// The checker against injected faults: what it finds, what it mends, and
// that a mended volume checks clean for us and for sleuthkit.
#include <gtest/gtest.h>

#include <cstring>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/hfsplus/hfsvolume.h"
#include "compat/omvl/tests/hfsplus_oracle.h"
#include "compat/omvl/tests/hfsplus_testutil.h"
#include "testsupport/needs.h"

namespace hfsplus_check_test {

using namespace hfstest;
namespace hfs = omvl::hfs;

namespace {

std::string Lines(const omvl::CheckReport& r) {
  std::string s;
  for (const std::string& l : r.lines) s += l + "\n";
  return s;
}

class HfsCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    image = dir.file("vol.img");
    ASSERT_EQ(0u, FormatImage(image, 16u << 20, true));
    Image img;
    ASSERT_EQ(0u, MountImage(image, true, &img));
    ASSERT_EQ(0u, img.vol->MkDir("/dir"));
    for (int i = 0; i < 300; ++i)
      ASSERT_EQ(0u, WriteNew(img.vol.get(), "/dir/file with a long name " + std::to_string(i),
                             Pattern(5000, i)));
    ASSERT_EQ(0u, img.vol->Flush());
  }
  hfs::VolumeHeader Header() {
    std::vector<uint8_t> b;
    EXPECT_TRUE(omvltest::ReadFileRange(image, 1024, 512, &b));
    hfs::VolumeHeader vh;
    std::memcpy(&vh, b.data(), sizeof(vh));
    return vh;
  }
  void PutHeader(const hfs::VolumeHeader& vh) {
    uint64_t size = 16u << 20;
    ASSERT_TRUE(omvltest::WriteFileRange(image, 1024, &vh, sizeof(vh)));
    ASSERT_TRUE(omvltest::WriteFileRange(image, size - 1024, &vh, sizeof(vh)));
  }
  // Flips the bit of a block in the on-disk bitmap.
  void FlipBitmapBit(uint32_t block) {
    hfs::VolumeHeader vh = Header();
    const uint64_t at =
        uint64_t(vh.allocationFile.extents[0].startBlock) * vh.blockSize + block / 8;
    std::vector<uint8_t> b;
    ASSERT_TRUE(omvltest::ReadFileRange(image, at, 1, &b));
    b[0] ^= static_cast<uint8_t>(0x80 >> (block & 7));
    ASSERT_TRUE(omvltest::WriteFileRange(image, at, b.data(), 1));
  }
  omvl::CheckReport CheckIt(bool repair) {
    Image img;
    omvl::CheckReport r;
    EXPECT_EQ(0u, MountImage(image, repair, &img));
    if (img.vol) {
      EXPECT_EQ(0u, img.vol->Check(repair, &r, nullptr));
    }
    return r;
  }
  omvltest::TempDir dir;
  std::string image;
};

TEST_F(HfsCheck, FreshVolumeIsClean) {
  omvl::CheckReport r = CheckIt(false);
  EXPECT_EQ(0u, r.errors) << Lines(r);
}

TEST_F(HfsCheck, BitmapLeakIsFoundAndMended) {
  hfs::VolumeHeader vh = Header();
  const uint32_t block = vh.totalBlocks - 10;  // free space near the end
  FlipBitmapBit(block);
  vh.freeBlocks = vh.freeBlocks - 1;  // a leak that the counts agree with
  PutHeader(vh);
  omvl::CheckReport r = CheckIt(false);
  EXPECT_EQ(1u, r.errors) << Lines(r);
  EXPECT_EQ(0u, r.crossLinked);
  r = CheckIt(true);
  EXPECT_EQ(1u, r.errors);
  EXPECT_EQ(1u, r.repaired) << Lines(r);
  r = CheckIt(false);
  EXPECT_EQ(0u, r.errors) << Lines(r);
  EXPECT_EQ(vh.freeBlocks + 1, Header().freeBlocks);
  if (omvltest::HaveTool("fsstat")) {
    SleuthView v = Sleuth(image);
    EXPECT_EQ(v.total - v.free, v.allocated);
  }
}

TEST_F(HfsCheck, BlockInUseButFreeIsMarkedAgain) {
  hfs::VolumeHeader vh = Header();
  FlipBitmapBit(vh.catalogFile.extents[0].startBlock + 1);
  omvl::CheckReport r = CheckIt(true);
  EXPECT_GE(r.errors, 1u);
  EXPECT_EQ(r.errors, r.repaired) << Lines(r);
  EXPECT_EQ(0u, CheckIt(false).errors);
}

TEST_F(HfsCheck, WrongFreeCountIsMended) {
  hfs::VolumeHeader vh = Header();
  vh.freeBlocks = vh.freeBlocks + 7;
  PutHeader(vh);
  omvl::CheckReport r = CheckIt(false);
  EXPECT_EQ(1u, r.errors) << Lines(r);
  r = CheckIt(true);
  EXPECT_EQ(1u, r.repaired) << Lines(r);
  EXPECT_EQ(vh.freeBlocks - 7, Header().freeBlocks);
  EXPECT_EQ(0u, CheckIt(false).errors);
}

TEST_F(HfsCheck, WrongFileCountAndValenceAreMended) {
  hfs::VolumeHeader vh = Header();
  vh.fileCount = vh.fileCount + 3;
  PutHeader(vh);
  {
    Image img;
    ASSERT_EQ(0u, MountImage(image, true, &img));
    auto* hv = static_cast<hfs::Volume*>(img.vol.get());
    hfs::CatEntry e;
    ASSERT_EQ(0u, hv->LookupPath("/dir", &e));
    be::put<uint32_t>(&e.record[4], 5);  // valence
    ASSERT_EQ(0u, hv->UpdateRecord(e));
    ASSERT_EQ(0u, hv->SetDirty(false));
  }
  omvl::CheckReport r = CheckIt(false);
  EXPECT_EQ(2u, r.errors) << Lines(r);
  r = CheckIt(true);
  EXPECT_EQ(2u, r.repaired) << Lines(r);
  EXPECT_EQ(0u, CheckIt(false).errors);
}

TEST_F(HfsCheck, DoublyAllocatedBlockIsCrossLinkedAndNotMended) {
  {
    Image img;
    ASSERT_EQ(0u, MountImage(image, true, &img));
    auto* hv = static_cast<hfs::Volume*>(img.vol.get());
    hfs::CatEntry a, b;
    ASSERT_EQ(0u, hv->LookupPath("/dir/file with a long name 1", &a));
    ASSERT_EQ(0u, hv->LookupPath("/dir/file with a long name 2", &b));
    auto* fa = reinterpret_cast<hfs::CatalogFile*>(a.record.data());
    auto* fb = reinterpret_cast<hfs::CatalogFile*>(b.record.data());
    fb->dataFork.extents[0].startBlock = static_cast<uint32_t>(fa->dataFork.extents[0].startBlock);
    ASSERT_EQ(0u, hv->UpdateRecord(b));
    ASSERT_EQ(0u, hv->SetDirty(false));
  }
  omvl::CheckReport r = CheckIt(true);
  EXPECT_EQ(1u, r.crossLinked) << Lines(r);
  EXPECT_GT(r.errors, r.repaired);
  // b's old blocks are now owned by nothing: that leak is mended, the
  // cross-link stays.
  r = CheckIt(false);
  EXPECT_EQ(1u, r.errors) << Lines(r);
  EXPECT_EQ(1u, r.crossLinked);
}

TEST_F(HfsCheck, BrokenLeafLinkIsFoundAndLeftAlone) {
  hfs::VolumeHeader vh = Header();
  uint32_t firstLeaf = 0, nodeSize = 0;
  {
    Image img;
    ASSERT_EQ(0u, MountImage(image, false, &img));
    auto* hv = static_cast<hfs::Volume*>(img.vol.get());
    ASSERT_GE(hv->catalog().depth, 2);
    firstLeaf = hv->catalog().firstLeaf;
    nodeSize = hv->catalog().nodeSize;
  }
  // The catalog file is one extent on a fresh volume: node n is at its
  // start plus n node sizes. Point the first leaf's forward link at itself.
  const uint64_t at = uint64_t(vh.catalogFile.extents[0].startBlock) * vh.blockSize +
                      uint64_t(firstLeaf) * nodeSize;
  uint8_t self[4] = {uint8_t(firstLeaf >> 24), uint8_t(firstLeaf >> 16), uint8_t(firstLeaf >> 8),
                     uint8_t(firstLeaf)};
  ASSERT_TRUE(omvltest::WriteFileRange(image, at, self, 4));
  omvl::CheckReport r = CheckIt(true);
  EXPECT_GE(r.errors, 1u);
  EXPECT_EQ(0u, r.repaired) << Lines(r);
  EXPECT_NE(std::string::npos, Lines(r).find("sibling links")) << Lines(r);
}

TEST_F(HfsCheck, UnreplayedJournalBlocksWritesAndIsReported) {
  hfs::VolumeHeader vh = Header();
  std::vector<uint8_t> jib;
  ASSERT_TRUE(
      omvltest::ReadFileRange(image, uint64_t(vh.journalInfoBlock) * vh.blockSize, 180, &jib));
  hfs::JournalInfoBlock info;
  std::memcpy(&info, jib.data(), sizeof(info));
  // end moves past start: one transaction waits in the journal.
  const uint64_t endAt = uint64_t(info.offset) + hfs::kJhEnd;
  const uint8_t end[8] = {0x00, 0x20, 0, 0, 0, 0, 0, 0};  // little-endian 0x2000
  ASSERT_TRUE(omvltest::WriteFileRange(image, endAt, end, 8));
  Image img;
  EXPECT_EQ(OMVL::OMVL_E_JOURNAL_NOT_EMPTY, MountImage(image, true, &img));
  ASSERT_EQ(0u, MountImage(image, false, &img));
  omvl::CheckReport r;
  ASSERT_EQ(0u, img.vol->Check(false, &r, nullptr));
  EXPECT_NE(std::string::npos, Lines(r).find("journal")) << Lines(r);
  omvl::FsInfo info2;
  ASSERT_EQ(0u, img.vol->GetInfo(&info2));
  EXPECT_TRUE(info2.dirty);
}

// An extent record in the overflow file that no fork reads (as a shrink
// cut off between writing a fork's records and its own record leaves one)
// is found, and a repair removes it; sleuthkit still reads the volume.
TEST_F(HfsCheck, AnExtentRecordThatNoForkReadsIsFoundAndRemoved) {
  {
    Image img;
    ASSERT_EQ(0u, MountImage(image, true, &img));
    auto* hv = static_cast<hfs::Volume*>(img.vol.get());
    hfs::CatEntry e;
    ASSERT_EQ(0u, hv->LookupPath("/dir/file with a long name 3", &e));
    hfs::Bytes data(64, 0);
    be::put<uint32_t>(&data[0], hv->totalBlocks() - 40);  // blocks that are free
    be::put<uint32_t>(&data[4], 2);
    ASSERT_EQ(0u, hv->BeginChange());
    ASSERT_EQ(0u, hv->extents().Insert(hfs::Volume::ExtentKeyOf(e.cnid, hfs::kForkData, 2), data));
  }
  omvl::CheckReport r = CheckIt(false);
  EXPECT_EQ(1u, r.errors) << Lines(r);
  EXPECT_NE(std::string::npos, Lines(r).find("1 records that no fork reads")) << Lines(r);
  r = CheckIt(true);
  EXPECT_EQ(r.errors, r.repaired) << Lines(r);
  EXPECT_EQ(0u, CheckIt(false).errors);
  Image img;
  ASSERT_EQ(0u, MountImage(image, false, &img));
  EXPECT_EQ(0u, static_cast<hfs::Volume*>(img.vol.get())->extents().leafRecords);
  img.Close();
  if (omvltest::HaveTool("fsstat")) {
    SleuthView v = Sleuth(image);
    ASSERT_TRUE(v.ok);
    EXPECT_EQ(v.total - v.free, v.allocated);
  }
}

// A volume marked by an interrupted resize: the check notes it (no
// error), a repair that mends everything takes the mark off and gives
// back the mount version the alternate header kept, and the volume is
// unmounted cleanly again.
TEST_F(HfsCheck, TheMarkOfAnInterruptedResizeIsANoteThatARepairTakesOff) {
  const uint32_t before = Header().lastMountedVersion;
  {
    Image img;
    ASSERT_EQ(0u, MountImage(image, true, &img));
    ASSERT_EQ(0u, static_cast<hfs::Volume*>(img.vol.get())->MarkResizing());
  }
  EXPECT_EQ(hfs::kMountVersionResizing, Header().lastMountedVersion);
  EXPECT_EQ(0u, Header().attributes & hfs::kAttrUnmounted) << "a marked volume stays in use";
  omvl::CheckReport r = CheckIt(false);
  EXPECT_EQ(0u, r.errors) << Lines(r);
  ASSERT_EQ(1u, r.notes.size());
  EXPECT_NE(std::string::npos, r.notes[0].find("interrupted resize"));
  r = CheckIt(true);
  EXPECT_EQ(0u, r.errors);
  EXPECT_EQ(before, Header().lastMountedVersion);
  EXPECT_NE(0u, Header().attributes & hfs::kAttrUnmounted);
  EXPECT_TRUE(CheckIt(false).notes.empty());
}

// The next resize of a marked volume mends what a cut may leave; damage of
// another kind on it (a block allocated twice) is not its to touch: the
// resize refuses and the volume keeps its size and its mark.
TEST_F(HfsCheck, AResizeOfAMarkedVolumeMendsLeftoversButNotOtherDamage) {
  {
    Image img;
    ASSERT_EQ(0u, MountImage(image, true, &img));
    ASSERT_EQ(0u, static_cast<hfs::Volume*>(img.vol.get())->MarkResizing());
  }
  hfs::VolumeHeader vh = Header();
  FlipBitmapBit(vh.totalBlocks - 10);  // a leak, as a cut leaves one
  {
    Image img;
    ASSERT_EQ(0u, MountImage(image, true, &img));
    ASSERT_EQ(0u, img.vol->Resize(15u << 20, nullptr, nullptr));
  }
  EXPECT_NE(hfs::kMountVersionResizing, Header().lastMountedVersion);
  EXPECT_EQ(0u, CheckIt(false).errors);
  EXPECT_EQ((15u << 20) / vh.blockSize, Header().totalBlocks);

  {
    Image img;
    ASSERT_EQ(0u, MountImage(image, true, &img));
    auto* hv = static_cast<hfs::Volume*>(img.vol.get());
    hfs::CatEntry a, b;
    ASSERT_EQ(0u, hv->LookupPath("/dir/file with a long name 1", &a));
    ASSERT_EQ(0u, hv->LookupPath("/dir/file with a long name 2", &b));
    auto* fa = reinterpret_cast<hfs::CatalogFile*>(a.record.data());
    auto* fb = reinterpret_cast<hfs::CatalogFile*>(b.record.data());
    fb->dataFork.extents[0].startBlock = static_cast<uint32_t>(fa->dataFork.extents[0].startBlock);
    ASSERT_EQ(0u, hv->UpdateRecord(b));
    ASSERT_EQ(0u, hv->MarkResizing());
  }
  const uint64_t before = omvltest::HashFileRange(image, 0, 16u << 20);
  {
    Image img;
    ASSERT_EQ(0u, MountImage(image, true, &img));
    EXPECT_EQ(OMVL::OMVL_E_BAD_STATE, img.vol->Resize(14u << 20, nullptr, nullptr));
  }
  EXPECT_EQ(before, omvltest::HashFileRange(image, 0, 16u << 20)) << "nothing may be written";
  EXPECT_EQ(hfs::kMountVersionResizing, Header().lastMountedVersion);
}

TEST(HfsCheckOther, XorrisoVolumeChecksClean) {
  if (!omvltest::HaveTool("xorriso")) VX_MISSING() << "needs xorriso";
  omvltest::TempDir dir;
  ASSERT_EQ(
      0, omvltest::Run("mkdir -p " + dir.file("src/s") + " && echo hi > " + dir.file("src/s/a")));
  const std::string iso = dir.file("x.iso");
  ASSERT_EQ(0, omvltest::Run("xorriso -as mkisofs -hfsplus -o " + iso + " " + dir.file("src")));
  uint64_t off = 0, len = 0;
  ASSERT_TRUE(FindApmPartition(iso, "Apple_HFS", &off, &len));
  Image img;
  ASSERT_EQ(0u, MountImage(iso, false, &img, off, len));
  omvl::CheckReport r;
  ASSERT_EQ(0u, img.vol->Check(false, &r, nullptr));
  // xorriso marks every block in use, a padding block too: a leak is all
  // there may be.
  EXPECT_EQ(0u, r.crossLinked);
  for (const std::string& l : r.lines)
    EXPECT_NE(std::string::npos, l.find("owned by nothing")) << l;
}

}  // namespace

}  // namespace hfsplus_check_test
