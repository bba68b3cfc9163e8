// SPDX-License-Identifier: GPL-2.0-or-later
// The tree over an Apple partition map made by parted: its items, and
// create and delete through them as parted reads the map back; entries
// that overlap are left alone; a write cut at either of its transfers
// leaves the old map.
#include <gtest/gtest.h>

#include "apt_test_support.h"
#include "engine/fdisk/src/apt/aptmap.h"
#include "items_test_support.h"

namespace itemstest {
namespace {

constexpr uint64_t kDiskBytes = 64 * kMB;

class ItemsApt : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool("parted")) VX_MISSING() << "parted missing";
    image = dir.File("mac.img");
    // The map (blocks 1-63), hfs1 1-20 MiB, a free block 20-30 MiB, data2
    // 30-40 MiB right before last 40-63 MiB, and a free MiB at the end.
    // parted runs once; later tests get a copy of its map area.
    static std::vector<uint8_t> area;
    if (area.empty()) {
      ASSERT_TRUE(MakeMacImage(image,
                               "mkpart hfs1 hfs+ 1MiB 20MiB mkpart data2 ext2 30MiB 40MiB "
                               "mkpart last hfs+ 40MiB 63MiB"));
      area = ReadBytes(image, 0, FDISK::kAptMapBytes);
      ASSERT_FALSE(area.empty());
    } else {
      ASSERT_TRUE(MakeImage(image, kDiskBytes));
      ASSERT_TRUE(WriteBytes(image, 0, area.data(), area.size()));
    }
  }
  void Open() {
    tree = std::make_unique<Tree>(image);
    ASSERT_EQ(0u, tree->Open());
    ASSERT_EQ(FDISK_ITEM_APT_DISK, Tree::Info(tree->Disk()).Type);
  }
  std::vector<IFDiskItem*> Items() { return Tree::Children(tree->Disk()); }
  // The item whose entry parted names so.
  IFDiskItem* Named(const std::string& name) {
    for (IFDiskItem* i : Items())
      if (std::string(Tree::Info(i).AptPartition.Apt.Name) == name) return i;
    return nullptr;
  }
  PartedEntry Parted(const std::string& name) {
    for (const auto& p : PartedUsed(image))
      if (p.name == name) return p;
    return {};
  }
  TempDir dir;
  std::string image;
  std::unique_ptr<Tree> tree;
};

struct AptExtent {
  uint64_t start, length;
  bool free;
  bool operator==(const AptExtent& o) const {
    return start == o.start && length == o.length && free == o.free;
  }
};

std::ostream& operator<<(std::ostream& os, const AptExtent& e) {
  return os << "[" << e.start << "+" << e.length << (e.free ? " free]" : "]");
}

std::vector<AptExtent> AptExtents(const std::vector<IFDiskItem*>& items) {
  std::vector<AptExtent> out;
  for (auto* i : items) {
    const FDISK_ITEM info = Tree::Info(i);
    EXPECT_EQ(info.Type, FDISK_ITEM_APT_PARTITION);
    out.push_back({info.AptPartition.StartingOffset, info.AptPartition.PartitionLength,
                   std::string(info.AptPartition.Apt.Type) == "Apple_Free"});
  }
  return out;
}

TEST_F(ItemsApt, TreeShowsTheMapItsPartitionsAndFreeBlocksBeyondOneMebibyte) {
  Open();
  const FDISK_ITEM disk = Tree::Info(tree->Disk());
  EXPECT_EQ(disk.AptDisk.MapDiskSize, kDiskBytes);
  EXPECT_EQ(disk.AptDisk.Disk.TotalSectors, kDiskBytes / 512);
  // The gap between the map and hfs1 is 1 MiB less 32 KiB: no item.
  const std::vector<AptExtent> expected = {{512, 63 * 512, false},      {kMB, 19 * kMB, false},
                                           {20 * kMB, 10 * kMB, true},  {30 * kMB, 10 * kMB, false},
                                           {40 * kMB, 23 * kMB, false}, {63 * kMB, kMB, true}};
  EXPECT_EQ(AptExtents(Items()), expected);
  uint32_t value = 0;
  EXPECT_EQ(0u, Tree::U32(tree->Disk(), FDISK_IOCTL_CAN_CONVERT_TO_GPT, &value));
  EXPECT_EQ(value, 1u);
  EXPECT_EQ(0u, Tree::U32(tree->Disk(), FDISK_IOCTL_CAN_CONVERT_TO_DYNAMIC, &value));
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(FDISK_E_INVALID_PARAMETER, Tree::Control(tree->Disk(), FDISK_IOCTL_CONVERT_TO_APT));
  // The map's own entry is never deleted, resized or moved.
  IFDiskItem* map = Items()[0];
  EXPECT_EQ(0u, Tree::U32(map, FDISK_IOCTL_CAN_DELETE, &value));
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(FDISK_E_INVALID_PARAMETER, Tree::Control(map, FDISK_IOCTL_DELETE));
  EXPECT_EQ(FDISK_E_INVALID_PARAMETER,
            Tree::ResizeMove(map, FDISK_IOCTL_CHECK_RESIZE_MOVE, 0, 100 * 512));
}

// The computer item counts the disk as an Apple-map disk and, having no
// partition of a dynamic or LVM2 kind, hands it to the dynamic-disk reader
// as an empty disk; finding no database there, the reader leaves the disk
// item in the tree.
TEST_F(ItemsApt, TheComputerCountsTheDiskAndTheDynamicReaderLeavesIt) {
  Open();
  const FDISK_ITEM root = Tree::Info(tree->Root());
  EXPECT_EQ(root.Computer.Disks, 1u);
  EXPECT_EQ(root.Computer.AptDisks, 1u);
  EXPECT_EQ(root.Computer.GptDisks, 0u);
  EXPECT_EQ(root.Computer.DynamicCandidates, 1u);
  EXPECT_EQ(root.Computer.LvmCandidates, 0u);
  EXPECT_EQ(Tree::Children(tree->Root()).size(), 1u);
  ASSERT_EQ(0u, Tree::Control(tree->Root(), FDISK_IOCTL_REFRESH));
  EXPECT_EQ(FDISK_ITEM_APT_DISK, Tree::Info(tree->Disk()).Type);
  EXPECT_EQ(Tree::Info(tree->Root()).Computer.AptDisks, 1u);
}

// Block 0 comes from outside: a disk size it claims beyond the disk gives
// no free space past the disk's end.
TEST_F(ItemsApt, FreeSpaceEndsAtTheDiskWhateverBlockZeroClaims) {
  std::vector<uint8_t> block = ReadBytes(image, 0, 512);
  auto* ddm = reinterpret_cast<FDISK::t_Ddm*>(block.data());
  ddm->sbBlkCount = static_cast<uint32_t>(4 * kDiskBytes / 512);
  ASSERT_TRUE(WriteBytes(image, 0, block.data(), block.size()));
  Open();
  const auto extents = AptExtents(Items());
  ASSERT_FALSE(extents.empty());
  EXPECT_EQ(extents.back(), (AptExtent{63 * kMB, kMB, true}));
}

TEST_F(ItemsApt, CreateMakesAnHfsEntryThatPartedShows) {
  Open();
  IFDiskItem* freeBlock = Items()[2];
  uint8_t can[6] = {};
  ASSERT_EQ(0u, Tree::Control(freeBlock, FDISK_IOCTL_GET_CREATE_VOLUME, nullptr, 0, can, 6));
  EXPECT_EQ(can[0], 1);
  EXPECT_EQ(can[2], 1);
  // 5 MiB asked for, at an offset of less than a cylinder, which is ignored.
  PARTITION_INFORMATION_EX made;
  ASSERT_EQ(0u, Tree::Create(freeBlock, 4096, 0, 5, 0, &made));
  EXPECT_EQ(made.StartingOffset, 20 * kMB);
  const uint64_t end = (20 * kMB + 5 * kMB + kCylinder / 2) / 512 * 512;
  EXPECT_EQ(made.PartitionLength, end - 20 * kMB);
  const PartedEntry p = Parted("Halvern Drive");
  EXPECT_EQ(p.first, 20 * kMB / 512);
  EXPECT_EQ(p.last + 1, end / 512);
  uint32_t changed = 0;
  EXPECT_EQ(0u, Tree::U32(tree->Disk(), FDISK_IOCTL_IS_CHANGED, &changed));
  EXPECT_EQ(changed, 1u);
  ASSERT_EQ(0u, Tree::Control(tree->Disk(), FDISK_IOCTL_REFRESH));
  EXPECT_NE(Named("Halvern Drive"), nullptr);
  EXPECT_EQ(std::string(Tree::Info(Named("Halvern Drive")).AptPartition.Apt.Type), "Apple_HFS");
}

TEST_F(ItemsApt, DeleteJoinsTheFreeBlockInFrontAndPartedAgrees) {
  Open();
  ASSERT_EQ(0u, Tree::Control(Named("data2"), FDISK_IOCTL_DELETE));
  EXPECT_EQ(Parted("data2").number, 0u);
  EXPECT_EQ(Parted("last").first, 40 * kMB / 512);
  const std::vector<AptExtent> expected = {{512, 63 * 512, false},
                                           {kMB, 19 * kMB, false},
                                           {20 * kMB, 20 * kMB, true},
                                           {40 * kMB, 23 * kMB, false},
                                           {63 * kMB, kMB, true}};
  EXPECT_EQ(AptExtents(Items()), expected);
  // Deleting between two used entries makes the item free in place.
  ASSERT_EQ(0u, Tree::Control(tree->Disk(), FDISK_IOCTL_REFRESH));
  ASSERT_EQ(0u, Tree::Control(Named("hfs1"), FDISK_IOCTL_DELETE));
  EXPECT_EQ(Parted("hfs1").number, 0u);
  EXPECT_EQ(PartedUsed(image).size(), 2u);
}

// An entry that reaches into its neighbour came from outside: neither it
// nor anything else is written while the map holds it.
TEST_F(ItemsApt, OverlappingEntriesAreMarkedAndNeverChanged) {
  // data2 (map entry 3) is made to run 1 MiB into last.
  std::vector<uint8_t> block = ReadBytes(image, 3 * 512, 512);
  auto* entry = reinterpret_cast<FDISK::t_Apt*>(block.data());
  ASSERT_EQ(std::string(entry->pmPartName), "data2");
  entry->pmPartBlkCnt = entry->pmPartBlkCnt + 2048;
  ASSERT_TRUE(WriteBytes(image, 3 * 512, block.data(), block.size()));
  const auto before = ReadBytes(image, 0, FDISK::kAptMapBytes);
  Open();
  uint32_t value = 1;
  EXPECT_EQ(0u, Tree::U32(Named("data2"), FDISK_IOCTL_CAN_DELETE, &value));
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(FDISK_E_INVALID_PARAMETER, Tree::Control(Named("data2"), FDISK_IOCTL_DELETE));
  EXPECT_EQ(FDISK_E_INVALID_PARAMETER,
            Tree::ResizeMove(Named("last"), FDISK_IOCTL_CHECK_RESIZE_MOVE, 0, 10 * kMB));
  EXPECT_NE(0u, Tree::Control(Named("hfs1"), FDISK_IOCTL_DELETE));
  EXPECT_EQ(ReadBytes(image, 0, FDISK::kAptMapBytes), before);
}

// Both transfers of a map write cut in turn: each leaves the map as it
// was, and the tree as the disk is; the edit then goes through.
TEST_F(ItemsApt, ACutAtEitherWriteOfTheMapLeavesTheOldMap) {
  Open();
  // First the map in this library's form, each entry stating 63 blocks.
  ASSERT_EQ(0u, Tree::Create(Items()[2], 0, 0, 5, 0));
  ASSERT_EQ(0u, Tree::Control(tree->Disk(), FDISK_IOCTL_REFRESH));
  const auto before = PartedPrint(image);
  for (uint64_t cutAt : {0ull, 2ull * 512}) {
    tree->disk.m_failWritesAt = cutAt;
    EXPECT_NE(0u, Tree::Control(Named("hfs1"), FDISK_IOCTL_DELETE)) << cutAt;
    tree->disk.m_failWritesAt = ~0ull;
    EXPECT_EQ(PartedPrint(image), before) << cutAt;
    ASSERT_EQ(0u, Tree::Control(tree->Disk(), FDISK_IOCTL_REFRESH));
  }
  ASSERT_EQ(0u, Tree::Control(Named("hfs1"), FDISK_IOCTL_DELETE));
  EXPECT_EQ(Parted("hfs1").number, 0u);
  EXPECT_EQ(Parted("data2").first, 30 * kMB / 512);
}

TEST_F(ItemsApt, ConvertingToGptLeavesACleanGptDisk) {
  if (!HaveTool("sgdisk")) VX_MISSING() << "sgdisk missing";
  Open();
  ASSERT_EQ(0u, Tree::Control(tree->Disk(), FDISK_IOCTL_CONVERT_TO_GPT));
  EXPECT_EQ(FDISK_ITEM_GPT_DISK, Tree::Info(tree->Disk()).Type);
  std::string text;
  EXPECT_TRUE(SgdiskVerified(image, &text)) << text;
}

TEST(ItemsAptConvert, AGptDiskBecomesAnEmptyMapThatPartedReads) {
  if (!HaveTool("parted") || !HaveTool("sfdisk")) VX_MISSING() << "parted/sfdisk missing";
  TempDir dir;
  const std::string image = dir.File("gpt.img");
  ASSERT_TRUE(MakeImage(image, kDiskBytes));
  ASSERT_TRUE(SfdiskScript(image, "label: gpt\nstart=2048, size=20480\n"));
  Tree tree(image);
  ASSERT_EQ(0u, tree.Open());
  ASSERT_EQ(0u, Tree::Control(tree.Disk(), FDISK_IOCTL_CONVERT_TO_APT));
  EXPECT_EQ(FDISK_ITEM_APT_DISK, Tree::Info(tree.Disk()).Type);
  std::string label;
  const auto p = PartedPrint(image, &label);
  EXPECT_EQ(label, "mac");
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].name, "Apple_Halvern");
  EXPECT_TRUE(p[1].free);
  EXPECT_EQ(p[1].last, kDiskBytes / 512 - 1);
}

}  // namespace
}  // namespace itemstest
