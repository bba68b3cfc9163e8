// SPDX-License-Identifier: GPL-2.0-or-later
// The working geometry: which one the inheritance mode picks per layout,
// and MBR disks laid out on 1 MiB boundaries (as sfdisk and parted make
// them today) edited through the library's items and through the model,
// with sfdisk judging every table written.
#include <gtest/gtest.h>

#include "engine/fdisk/items.h"
#include "engine/stub1/model/table/tablecommit.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/tests/commit_fixture.h"
#include "testsupport/needs.h"

namespace {

using vxcommit::CommitTest;
using vxcommit::SfdiskClean;
using vxscan::Sh;

// An extended partition at 1 MiB holding three logical partitions, each
// one MiB behind its boot record.
constexpr char kModern[] =
    "label: dos\\n"
    "start=2048, size=120832, type=5\\n"
    "start=4096, size=16384, type=83\\n"
    "start=22528, size=16384, type=83\\n"
    "start=40960, size=16384, type=7\\n";

struct GeometryCase {
  const char* name;
  const char* layout;  // sfdisk input; empty: no table at all
  uint32_t heads, sectorsPerTrack;
};

class InheritedGeometry : public CommitTest, public ::testing::WithParamInterface<GeometryCase> {};

TEST_P(InheritedGeometry, FollowsTheLayoutTheDiskHolds) {
  const GeometryCase& c = GetParam();
  const std::string image = Image("geo.img", 8ull << 30);
  if (*c.layout) {
    int st = 0;
    const std::string out = Sh("printf '" + std::string(c.layout) +
                                   "' | sfdisk -q --no-reread --no-tell-kernel '" + image + "'",
                               &st);
    ASSERT_EQ(st, 0) << out;
  }
  EngineSettings::m_Layout.setFlagBits(LF_ALIGNMENT_MODE, 3, 2);
  Scan({image});
  ASSERT_NE(Disk(0), nullptr);
  ASSERT_EQ(Disk(0)->GetPhysicalGeometry().heads, 255u);
  EXPECT_EQ(Disk(0)->GetHeads(), c.heads);
  EXPECT_EQ(Disk(0)->GetTrackSize(), c.sectorsPerTrack);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, InheritedGeometry,
    ::testing::Values(
        GeometryCase{
            "legacy",
            "label: dos\\nstart=63, size=16002, type=7\\nstart=16065, size=32130, type=83\\n", 255,
            63},
        GeometryCase{
            "legacyLogicals",
            "label: dos\\nstart=63, size=16002, type=7\\nstart=16065, size=160650, type=5\\n"
            "start=16128, size=16002, type=83\\nstart=32193, size=16002, type=83\\n",
            255, 63},
        GeometryCase{
            "oneAtOneMiB",
            "label: dos\\nstart=63, size=16002, type=7\\nstart=18432, size=32768, type=83\\n", 2,
            2048},
        GeometryCase{"modernLogicals", kModern, 2, 2048}, GeometryCase{"empty", "", 2, 2048}),
    [](const ::testing::TestParamInfo<GeometryCase>& info) {
      return std::string(info.param.name);
    });

class ModernMbr : public CommitTest {
 protected:
  std::string MakeDisk(const std::string& name) {
    std::string image = Image(name, 8ull << 30);
    int st = 0;
    const std::string out = Sh("printf '" + std::string(kModern) +
                                   "' | sfdisk -q --no-reread --no-tell-kernel '" + image + "'",
                               &st);
    EXPECT_EQ(st, 0) << out;
    return image;
  }

  CPartition* Logical(uint64_t start) {
    CPartition* p = Disk(0) ? Disk(0)->GetPartByStart(start) : nullptr;
    EXPECT_NE(p, nullptr) << "no partition at " << start;
    return p;
  }

  // The model shrinks a partition from its end and commits the disk.
  JRV_STATUS ShrinkAndCommit(CPartition* p, uint64_t sectors) {
    const JRV_STATUS rc = p->SetStartEnd(p->GetStart(), p->GetStart() + sectors - 1, 0);
    return rc != JRV_OK ? rc : CTableCommit(*Disk(0)).Commit();
  }

  void ExpectClean(const std::string& image) {
    std::string text;
    EXPECT_TRUE(SfdiskClean(image, &text)) << text << Sh("sfdisk -d '" + image + "'");
  }
};

// The item tree's rules follow the working geometry: by the physical one
// (8 MiB cylinders, the extended partition inside the first) every table
// write of the tree is refused; by the working one the table is written
// and sfdisk accepts it, the model's commit between the tree's edits too.
TEST_F(ModernMbr, LogicalPartitionsDeleteAndCreateThroughTheItems) {
  const std::string image = MakeDisk("items.img");
  const std::string before = vxcommit::Dump(image);
  ScanForWriting({image});
  CPartition* third = Logical(40960);
  ASSERT_NE(third, nullptr);
  ASSERT_NE(third->GetFDiskItem(), nullptr);
  FDISK::FDISK_ALIGNMENT physical{};
  physical.Heads = 255;
  physical.SectorsPerTrack = 63;
  ASSERT_EQ(Disk(0)->GetFDiskItem()->IoCtl(FDISK::FDISK_IOCTL_SET_ALIGNMENT, &physical,
                                           sizeof physical, nullptr, 0, nullptr),
            0u);
  auto remove = [](CPartition* p) {
    return p->GetFDiskItem()->IoCtl(FDISK::FDISK_IOCTL_DELETE, nullptr, 0, nullptr, 0, nullptr);
  };
  EXPECT_EQ(remove(third), 87u);
  Finish();
  EXPECT_EQ(vxcommit::Dump(image), before);

  ScanForWriting({image});
  third = Logical(40960);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(remove(third), 0u);
  Finish();
  ExpectClean(image);
  EXPECT_EQ(vxscan::SfdiskDump(image).size(), 3u);

  ScanForWriting({image});
  CPartition* second = Logical(22528);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(ShrinkAndCommit(second, 16384), JRV_OK);
  Finish();
  ExpectClean(image);
  EXPECT_EQ(vxscan::SfdiskDump(image).at(2).size, 16384u);  // 8 MiB, as asked

  ScanForWriting({image});
  FDISK::IFDiskItem* freeItem = nullptr;
  for (FDISK::IFDiskItem* top = Disk(0)->GetFDiskItem()->GetChild(); top; top = top->GetNext())
    for (FDISK::IFDiskItem* c = top->GetChild(); c; c = c->GetNext()) {
      FDISK::FDISK_ITEM info{};
      c->IoCtl(FDISK::FDISK_IOCTL_GET_ITEM_INFO, nullptr, 0, &info, sizeof info, nullptr);
      if (info.MbrPartition.Partition.PartitionType == 0) freeItem = c;
    }
  ASSERT_NE(freeItem, nullptr);
  FDISK::FDISK_CREATE_VOLUME_BASIC create{};
  create.Size = 8ull << 20;
  create.VolumeType = FDISK::BASIC_VOLUME_LOGICAL;
  EXPECT_EQ(freeItem->IoCtl(FDISK::FDISK_IOCTL_CREATE_VOLUME_BASIC, &create, sizeof create, nullptr,
                            0, nullptr),
            0u);
  Finish();
  ExpectClean(image);
  EXPECT_EQ(vxscan::SfdiskDump(image).size(), 4u);
}

// The model moves and shrinks a logical partition and commits: the chain
// written is one sfdisk accepts, with the partition where the model put
// it.
TEST_F(ModernMbr, TheModelMovesAndResizesALogicalPartitionAndCommits) {
  const std::string image = MakeDisk("model.img");
  ScanForWriting({image});
  CPartition* second = Logical(22528);
  ASSERT_NE(second, nullptr);
  // One MiB later and one MiB shorter: the end stays.
  ASSERT_EQ(second->SetStartEnd(24576, 22528 + 16384 - 1, 0), JRV_OK);
  ASSERT_EQ(CTableCommit(*Disk(0)).Commit(), JRV_OK);
  Finish();
  ExpectClean(image);
  const auto parts = vxscan::SfdiskDump(image);
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[2].start, 24576u);
  EXPECT_EQ(parts[2].size, 14336u);
  EXPECT_EQ(parts[1].start, 4096u);
  EXPECT_EQ(parts[3].start, 40960u);
}

TEST_F(ModernMbr, APartedDiskTakesAResize) {
  if (!vxscan::Have("parted")) VX_MISSING() << "parted missing";
  const std::string image = Image("parted.img", 8ull << 30);
  int st = 0;
  const std::string out =
      Sh("parted -s '" + image +
             "' mklabel msdos mkpart extended 1MiB 60MiB mkpart logical ext2 2MiB 20MiB "
             "mkpart logical ntfs 21MiB 40MiB",
         &st);
  ASSERT_EQ(st, 0) << out;
  const auto before = vxscan::SfdiskDump(image);
  ASSERT_EQ(before.size(), 3u);
  ScanForWriting({image});
  CPartition* last = Logical(before[2].start);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(ShrinkAndCommit(last, before[2].size - 4096), JRV_OK);
  Finish();
  ExpectClean(image);
  EXPECT_EQ(vxscan::SfdiskDump(image).at(2).size, before[2].size - 4096);
}

// The library writes the tables of an item edit from the end of the
// chain to its head, sector 0 last: a crash after any write leaves the old
// or the new table.
TEST_F(ModernMbr, AnItemEditCutShortLeavesTheOldOrTheNewTable) {
  const std::string image = MakeDisk("cut.img");
  Sh("cp --sparse=always '" + image + "' '" + image + ".orig'");
  const std::string before = vxcommit::Dump(image);
  auto removeSecond = [&]() {
    CPartition* second = Logical(22528);
    if (!second) return 0xFFFFFFFFu;
    return second->GetFDiskItem()->IoCtl(FDISK::FDISK_IOCTL_DELETE, nullptr, 0, nullptr, 0,
                                         nullptr);
  };
  ScanForWriting({image});
  ASSERT_EQ(removeSecond(), 0u);
  const size_t total = writeLog_.size();
  Finish();
  const std::string after = vxcommit::Dump(image);
  ASSERT_NE(after, before);
  ASSERT_GE(total, 2u);
  EXPECT_EQ(writeLog_.back().first, 0u);
  for (size_t k = 0; k < total; ++k) {
    SCOPED_TRACE("writes that reached the disk: " + std::to_string(k));
    Sh(std::string("cp --sparse=always '")
           .append(image)
           .append(".orig' '")
           .append(image)
           .append("'"));
    writeLog_.clear();
    ScanForWriting({image}, static_cast<int64_t>(k));
    EXPECT_NE(removeSecond(), 0u);
    Finish();
    ExpectClean(image);
    const std::string now = vxcommit::Dump(image);
    EXPECT_TRUE(now == before || now == after) << now;
  }
}

// Aligning to a geometry: an aligned partition stays and the layout is
// still committed; a live request moves nothing; the working geometry is
// the disk's own again afterwards.
TEST_F(CommitTest, AligningToAGeometryLeavesAnAlignedPartitionAndPutsTheGeometryBack) {
  const std::string image = Image("align.img", 8ull << 30);
  int st = 0;
  const std::string out =
      Sh("printf 'label: dos\\nstart=4096, size=8192, type=7\\n"
         "start=14336, size=40960, type=5\\nstart=16384, size=8192, type=83\\n"
         "start=26624, size=8192, type=83\\n' | sfdisk -q --no-reread "
         "--no-tell-kernel '" +
             image + "'",
         &st);
  ASSERT_EQ(st, 0) << out;
  const std::string before = vxcommit::Dump(image);
  ScanForWriting({image});
  CDisk* disk = Disk(0);
  const uint32_t heads = disk->GetHeads(), track = disk->GetTrackSize();
  CPartition* first = disk->GetPartByStart(4096);
  CPartition* logical = disk->GetPartByStart(26624);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(logical, nullptr);
  EXPECT_EQ(disk->AlignPartitionToGeometry(nullptr, 2, 2048, 0, GeometryAlignOptions{}),
            JRV_E_BAD_PARAMETER);
  EXPECT_EQ(disk->AlignPartitionToGeometry(first, 0, 2048, 0, GeometryAlignOptions{}),
            JRV_E_BAD_PARAMETER);
  EXPECT_EQ(disk->AlignPartitionToGeometry(disk->GetExtended(), 255, 63, 0, GeometryAlignOptions{}),
            JRV_OK);
  writeLog_.clear();
  EXPECT_EQ(disk->AlignPartitionToGeometry(first, 2, 2048, 0, GeometryAlignOptions{}), JRV_OK);
  EXPECT_FALSE(writeLog_.empty());  // committed all the same
  EXPECT_EQ(first->GetStart(), 4096u);
  // 26624 lies on no 8 MiB boundary; live, nothing moves.
  EXPECT_EQ(disk->AlignPartitionToGeometry(logical, 2, 8192, 0, GeometryAlignOptions{.live = true}),
            JRV_OK);
  EXPECT_EQ(logical->GetStart(), 26624u);
  EXPECT_EQ(disk->GetHeads(), heads);
  EXPECT_EQ(disk->GetTrackSize(), track);
  Finish();
  EXPECT_EQ(vxcommit::Dump(image), before);
}

}  // namespace
