// SPDX-License-Identifier: GPL-2.0-or-later
// SCO OpenServer partitions in the MBR tree, over a disk made by
// make_sco_disk.py: the partition's item with its slice items, their
// windows and control codes, a table that leaves its partition, and the
// partition kept whole when its neighbour is edited.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/fdisk/src/items/partwindow.h"
#include "engine/fdisk/src/sco/scoitem.h"
#include "items_test_support.h"
#include "testsupport/needs.h"
#include "testsupport/treepaths.h"

namespace {

using namespace itemstest;

constexpr uint64_t kScoStart = 16065;  // sectors, as the script places it
constexpr uint64_t kScoSectors = 100000;

class ItemsSco : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool("sfdisk") || !HaveTool("python3")) VX_MISSING() << "sfdisk or python3 missing";
    image = dir.File("sco.img");
  }
  // The division area's first sector in the partition, as the script says.
  uint32_t Make(const char* extra = "") {
    const RunResult r = Shell("python3 '" + vxtest::SourceDir() +
                              "/engine/fdisk/tests/make_sco_disk.py' '" + image + "' " + extra);
    EXPECT_EQ(0, r.status) << r.out;
    return static_cast<uint32_t>(std::stoul(r.out));
  }
  void Open() {
    tree = std::make_unique<Tree>(image);
    ASSERT_EQ(0u, tree->Open());
  }
  std::vector<IFDiskItem*> Top() { return Tree::Children(tree->Disk()); }
  // The top-level item that starts at sector start.
  IFDiskItem* At(uint64_t start) {
    for (IFDiskItem* item : Top()) {
      FDISK_ITEM info = Tree::Info(item);
      PARTITION_INFORMATION p;
      std::memcpy(&p, info.Raw, sizeof p);
      if (p.StartingOffset == start * 512) return item;
    }
    return nullptr;
  }
  static SCO_INFORMATION ScoInfo(IFDiskItem* item) {
    const FDISK_ITEM info = Tree::Info(item);
    EXPECT_EQ(FDISK_ITEM_SCO, info.Type);
    SCO_INFORMATION sco;
    std::memcpy(&sco, info.Raw, sizeof sco);
    return sco;
  }
  TempDir dir;
  std::string image;
  std::unique_ptr<Tree> tree;
};

TEST_F(ItemsSco, ThePartitionShowsItsRecognisedSlicesWithTheirWindows) {
  const uint32_t offset = Make();
  Open();
  IFDiskItem* sco = At(kScoStart);
  ASSERT_NE(sco, nullptr);
  const SCO_INFORMATION record = ScoInfo(sco);
  EXPECT_EQ(record.DivisionOffset, offset);
  EXPECT_EQ(record.Partition.StartingOffset, kScoStart * 512);
  EXPECT_EQ(record.Partition.PartitionLength, kScoSectors * 512);
  EXPECT_EQ(record.Partition.PartitionType, 0x63);
  // Division 2 is listed without a kind; division 7 is listed, never probed.
  EXPECT_EQ(record.Slices[2].Size, 0x80u);
  EXPECT_EQ(record.Slices[2].Kind[0], 0);
  EXPECT_EQ(record.Slices[7].Size, 0x10u);

  // Items only for the recognised divisions 0 and 1.
  const auto slices = Tree::Children(sco);
  ASSERT_EQ(slices.size(), 2u);
  struct Expect {
    const char* kind;
    const char* name;
    uint32_t start, size;
  } expect[] = {{"HTFS", "root  ", 0, 0x100}, {"EAFS", "u     ", 0x100, 0x200}};
  for (size_t i = 0; i < slices.size(); ++i) {
    SCOPED_TRACE(i);
    const FDISK_ITEM info = Tree::Info(slices[i]);
    ASSERT_EQ(FDISK_ITEM_SCO_SLICE, info.Type);
    SCO_SLICE_INFORMATION s;
    std::memcpy(&s, info.Raw, sizeof s);
    EXPECT_EQ(std::string(s.Kind, 4).c_str(), std::string(expect[i].kind));
    EXPECT_EQ(std::string(s.Name, 6), expect[i].name);
    EXPECT_EQ(s.Division, i);
    // The window: 2 sectors a block, from the division area; its first
    // sector is the file system's header the script wrote.
    CVolumeRWBlock* window = nullptr;
    ASSERT_EQ(0u, slices[i]->CreateRWBlock(&window, true));
    EXPECT_EQ(window->GetNumberOfBlocks(), 2ull * expect[i].size);
    std::vector<uint8_t> head(1024), disk;
    window->SetBlockSize(512);
    EXPECT_EQ(0u, window->ReadBlocks(0, head.data(), 2));
    window->Destroy();
    disk = ReadBytes(image, (kScoStart + offset + 2ull * expect[i].start) * 512, 1024);
    EXPECT_EQ(head, disk);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(head.data() + 950), 6), expect[i].name);
  }
  // The partition's own window is the whole partition.
  CVolumeRWBlock* whole = nullptr;
  ASSERT_EQ(0u, sco->CreateRWBlock(&whole, true));
  whole->SetBlockSize(512);
  EXPECT_EQ(whole->GetNumberOfBlocks(), kScoSectors);
  whole->Destroy();
}

TEST_F(ItemsSco, OnlyTheReadingCodesApply) {
  Make();
  Open();
  IFDiskItem* sco = At(kScoStart);
  ASSERT_NE(sco, nullptr);
  IFDiskItem* slice = sco->GetChild();
  ASSERT_NE(slice, nullptr);
  for (IFDiskItem* item : {sco, slice}) {
    uint32_t value = 0;
    EXPECT_EQ(0u, Tree::U32(item, FDISK_IOCTL_GET_SECTOR_SIZE, &value));
    EXPECT_EQ(value, 512u);
    uint32_t diskNumber = 0;
    ASSERT_EQ(0u, Tree::U32(tree->Disk(), FDISK_IOCTL_GET_DISK_NUMBER, &diskNumber));
    EXPECT_EQ(0u, Tree::U32(item, FDISK_IOCTL_GET_DISK_NUMBER, &value));
    EXPECT_EQ(value, diskNumber);
    // Nothing in a division table is edited from the tree.
    for (uint32_t code : {FDISK_IOCTL_IS_CHANGED, FDISK_IOCTL_GET_RESIZE_LIMITS,
                          FDISK_IOCTL_RESIZE_MOVE, FDISK_IOCTL_CAN_DELETE, FDISK_IOCTL_DELETE,
                          FDISK_IOCTL_SET_TYPE, FDISK_IOCTL_GET_START_SECTOR}) {
      uint8_t out[64] = {};
      EXPECT_EQ(FDISK_E_INVALID_PARAMETER,
                Tree::Control(item, code, out, sizeof out, out, sizeof out))
          << code;
    }
  }
  uint8_t small[199];
  EXPECT_EQ(FDISK_E_INSUFFICIENT_BUFFER,
            Tree::Control(sco, FDISK_IOCTL_GET_ITEM_INFO, nullptr, 0, small, sizeof small));
  EXPECT_EQ(FDISK_E_INSUFFICIENT_BUFFER,
            Tree::Control(slice, FDISK_IOCTL_GET_ITEM_INFO, nullptr, 0, small, 23));
  // A refresh builds the slices again from the kept record, telling the
  // old ones they are gone.
  NotifyLog log;
  slice->AddRef();
  ASSERT_EQ(0u, slice->AddNotify(&log));
  ASSERT_EQ(0u, Tree::Control(sco, FDISK_IOCTL_REFRESH));
  EXPECT_EQ(log.codes, std::vector<FDISK_NOTIFICATION>{FDISK_NOTIFY_RELEASED});
  slice->RemoveNotify(&log);
  slice->Release();
  EXPECT_EQ(Tree::Children(sco).size(), 2u);
}

TEST_F(ItemsSco, ATableLeavingItsPartitionLeavesAPlainPartition) {
  Make("--outside");
  Open();
  IFDiskItem* part = At(kScoStart);
  ASSERT_NE(part, nullptr);
  const FDISK_ITEM info = Tree::Info(part);
  EXPECT_EQ(FDISK_ITEM_MBR_PRIMARY, info.Type);
  EXPECT_EQ(info.MbrPartition.Partition.PartitionType, 0x63);
  EXPECT_EQ(part->GetChild(), nullptr);
}

TEST_F(ItemsSco, EditingTheNeighbourKeepsTheScoPartitionAndItsTable) {
  const uint32_t offset = Make();
  const auto tableBefore = ReadBytes(image, (kScoStart + 42) * 512, 1024);
  Open();
  IFDiskItem* neighbour = At(2048);
  ASSERT_NE(neighbour, nullptr);
  ASSERT_EQ(0u, Tree::Control(neighbour, FDISK_IOCTL_DELETE));
  tree.reset();
  std::string text;
  EXPECT_TRUE(SfdiskClean(image, &text)) << text;
  const auto parts = SfdiskDump(image);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].start, kScoStart);
  EXPECT_EQ(parts[0].size, kScoSectors);
  EXPECT_EQ(parts[0].type, 0x63u);
  EXPECT_EQ(ReadBytes(image, (kScoStart + 42) * 512, 1024), tableBefore);
  // Read again, the partition still shows its slices.
  Open();
  IFDiskItem* sco = At(kScoStart);
  ASSERT_NE(sco, nullptr);
  EXPECT_EQ(ScoInfo(sco).DivisionOffset, offset);
  EXPECT_EQ(Tree::Children(sco).size(), 2u);
}

}  // namespace
