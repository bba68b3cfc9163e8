// SPDX-License-Identifier: GPL-2.0-or-later
// The MBR disk and partition items over images made by sfdisk: the tree
// with its cylinder rules, and create, delete and set-type through the
// control codes, each leaving sfdisk -V clean with the expected positions.
#include <gtest/gtest.h>

#include <cstring>

#include "compat/omvl/services/omvl_errors.h"
#include "engine/fdisk/src/mbr/mbrdisk.h"
#include "engine/fdisk/src/mbr/mbritem.h"
#include "items_test_support.h"
#include "testsupport/needs.h"

namespace items_mbr_test {

namespace {

using namespace itemstest;

// At 16065 sectors a cylinder, the 524288 sectors hold 32 whole cylinders and a tail of 10208
// sectors, so the end of the disk is not a cylinder boundary. Several expected lengths depend on
// that.
constexpr uint64_t kDisk = 256 * kMB;

// A value already on a boundary stays as it is. CylUp(194 MiB) takes sector 397312 to 401625, the
// start of cylinder 25.
uint64_t CylUp(uint64_t bytes) { return (bytes + kCylinder - 1) / kCylinder * kCylinder; }
// CylDown(100 MiB) takes sector 204800 to 192780, the start of cylinder 12.
uint64_t CylDown(uint64_t bytes) { return bytes / kCylinder * kCylinder; }

// Two primaries, an extended partition with three logicals (1 MiB between
// the first two, 18 MiB before the third) and free space behind it.
constexpr char kClassic[] =
    "label: dos\\n"
    "start=2048, size=32M, type=7\\n"
    "start=67584, size=32M, type=83\\n"
    "start=135168, size=128M, type=5\\n"
    "start=137216, size=16M, type=83\\n"
    "start=172032, size=16M, type=83\\n"
    "start=241664, size=16M, type=83\\n";

// Each test gets a blank image, writes a table into it with Make and then calls Open, which reads
// that table. A table written after Open is not what the tree was built from.
class ItemsMbr : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool("sfdisk")) VX_MISSING() << "sfdisk missing";
    image = dir.File("disk.img");
    ASSERT_TRUE(MakeImage(image, kDisk));
  }
  // The assertion inside a helper ends only the helper, so a test whose script failed is marked as
  // failed but still runs on.
  void Make(const std::string& script) { ASSERT_TRUE(SfdiskScript(image, script)) << script; }
  // The new Tree is constructed before the assignment destroys the old one. Tests that rewrite the
  // image between two opens therefore call tree.reset() first.
  void Open(uint32_t media = DISK_MEDIA_FIXED) {
    tree = std::make_unique<Tree>(image, 512, media);
    ASSERT_EQ(0u, tree->Open());
    ASSERT_EQ(FDISK_ITEM_MBR_DISK, Tree::Info(tree->Disk()).Type);
  }
  // The list is a snapshot of raw pointers. Fetch it again after a refresh, a create or a delete,
  // since those can release or replace items.
  std::vector<IFDiskItem*> Top() { return Tree::Children(tree->Disk()); }
  // A failure here does not stop the test, and the message carries what sfdisk said.
  void ExpectClean() {
    std::string text;
    EXPECT_TRUE(SfdiskClean(image, &text)) << text;
  }
  // Members are destroyed from the last to the first: the tree goes before the logs its items may
  // still notify, and the directory with the image goes last.
  TempDir dir;
  std::string image;
  NotifyLog log[2];
  std::unique_ptr<Tree> tree;
};

// What an item should report, with start and length in bytes. The slot is the index in the
// partition table of sector 0; logicals and free blocks are expected to report 0.
struct Shape {
  uint32_t kind;
  uint64_t start, length;
  uint8_t type;
  uint32_t slot;
};

// Free blocks can be listed too: they come back as an ordinary kind with type 0. The sizes are
// asserted first because the loop indexes both vectors with one counter.
void ExpectShape(const std::vector<IFDiskItem*>& items, const std::vector<Shape>& shapes) {
  ASSERT_EQ(shapes.size(), items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    const FDISK_ITEM info = Tree::Info(items[i]);
    EXPECT_EQ(shapes[i].kind, info.Type) << i;
    EXPECT_EQ(shapes[i].start, info.MbrPartition.Partition.StartingOffset) << i;
    EXPECT_EQ(shapes[i].length, info.MbrPartition.Partition.PartitionLength) << i;
    EXPECT_EQ(shapes[i].type, info.MbrPartition.Partition.PartitionType) << i;
    EXPECT_EQ(shapes[i].slot, info.MbrPartition.Slot) << i;
  }
}

TEST_F(ItemsMbr, TheTreeFollowsTheTableWithFreeBlocksOnCylinders) {
  Make(kClassic);
  Open();
  const FDISK_ITEM disk = Tree::Info(tree->Disk());
  const std::string dump = Shell("sfdisk -d '" + image + "'").out;
  char id[16];
  // The text needs 11 bytes: "0x", eight digits and the terminator. It has to match the label-id
  // sfdisk prints, which shows that the signature was read from the right place.
  snprintf(id, sizeof id, "0x%08x", static_cast<uint32_t>(disk.MbrDisk.Signature));
  EXPECT_NE(std::string::npos, dump.find(std::string("label-id: ") + id)) << dump;
  uint8_t out[200];
  uint32_t returned = 0;
  ASSERT_EQ(0u,
            tree->Disk()->IoCtl(FDISK_IOCTL_GET_ITEM_INFO, nullptr, 0, out, sizeof out, &returned));
  // The answer's length depends on the item: 156 bytes for the disk here, 40 for a partition
  // further down, although the same 200-byte buffer is offered.
  EXPECT_EQ(156u, returned);

  const auto top = Top();
  // 66 MiB + 128 MiB. The next cylinder boundary is sector 401625, so the free block begins 4313
  // sectors behind the extended partition and runs to the very end of the disk without being
  // rounded down.
  const uint64_t extEnd = 194 * kMB;
  ExpectShape(top, {{FDISK_ITEM_MBR_PRIMARY, kMB, 32 * kMB, 0x07, 0},
                    {FDISK_ITEM_MBR_PRIMARY, 33 * kMB, 32 * kMB, 0x83, 1},
                    {FDISK_ITEM_MBR_EXTENDED, 66 * kMB, 128 * kMB, 0x05, 2},
                    {FDISK_ITEM_MBR_PRIMARY, CylUp(extEnd), kDisk - CylUp(extEnd), 0, 0}});
  const auto logical = Tree::Children(top[2]);
  // Three logicals and two free blocks. The gap from 83 to 84 MiB is not listed: the next boundary
  // after its start, sector 176715, already lies behind the second logical's start at 172032.
  ASSERT_EQ(5u, logical.size());
  // Items 2 and 4 are the free blocks, whose bounds are checked separately below.
  ExpectShape({logical[0], logical[1], logical[3]},
              {{FDISK_ITEM_MBR_LOGICAL, 67 * kMB, 16 * kMB, 0x83, 0},
               {FDISK_ITEM_MBR_LOGICAL, 84 * kMB, 16 * kMB, 0x83, 0},
               {FDISK_ITEM_MBR_LOGICAL, 118 * kMB, 16 * kMB, 0x83, 0}});
  // Free blocks start on a cylinder behind what precedes them; the one
  // before the third logical ends at that logical's boot record.
  EXPECT_TRUE(ItemFree(logical[2]));
  // 100 MiB is sector 204800, which rounds up to 208845, the start of cylinder 13.
  EXPECT_EQ(CylUp(100 * kMB), ItemStart(logical[2]));
  EXPECT_LT(ItemStart(logical[2]) + ItemLength(logical[2]), 118 * kMB);
  EXPECT_GE(ItemStart(logical[2]) + ItemLength(logical[2]), 117 * kMB);
  EXPECT_TRUE(ItemFree(logical[4]));
  EXPECT_EQ(CylUp(134 * kMB), ItemStart(logical[4]));
  EXPECT_EQ(extEnd, ItemStart(logical[4]) + ItemLength(logical[4]));
  // Numbers count the two primaries and then the logicals, leaving out the extended partition, so
  // the three logicals are 3, 4 and 5 here while sfdisk calls them 5, 6 and 7.
  EXPECT_EQ(3u, Tree::Info(logical[0]).MbrPartition.Partition.PartitionNumber);
  EXPECT_EQ(5u, Tree::Info(logical[3]).MbrPartition.Partition.PartitionNumber);
  EXPECT_EQ(top[2], logical[0]->GetParent());
  ASSERT_EQ(0u,
            logical[0]->IoCtl(FDISK_IOCTL_GET_ITEM_INFO, nullptr, 0, out, sizeof out, &returned));
  EXPECT_EQ(40u, returned);

  FDISK_START_SECTOR start;
  ASSERT_EQ(0u, Tree::Control(logical[1], FDISK_IOCTL_GET_START_SECTOR, nullptr, 0, &start,
                              sizeof start));
  EXPECT_EQ(172032u, start.StartSector);
  FDISK_MAP_SECTORS_REQUEST map{};
  // Sectors in the request are relative to the partition: sector 7 of a logical starting at 172032
  // is disk sector 172039.
  map.FirstSector = 7;
  map.Count = 3;
  FDISK_SECTOR_MAP pieces;
  ASSERT_EQ(0u, Tree::Control(logical[1], FDISK_IOCTL_MAP_SECTORS, &map, sizeof map, &pieces,
                              sizeof pieces));
  EXPECT_EQ(172039u, pieces.Piece[0].FirstSector);
  uint32_t value = 0;
  EXPECT_EQ(0u, Tree::U32(logical[1], FDISK_IOCTL_GET_DISK_NUMBER, &value));
  EXPECT_EQ(3u, value);
  // The extended partition still holds logicals, so the query succeeds but answers no.
  EXPECT_EQ(0u, Tree::U32(top[2], FDISK_IOCTL_CAN_DELETE, &value));
  EXPECT_EQ(0u, value);
  EXPECT_EQ(0u, Tree::U32(top[0], FDISK_IOCTL_CAN_SET_TYPE, &value));
  EXPECT_EQ(1u, value);
  // A partition item refuses these codes as a bad parameter.
  for (uint32_t code : {270u, 272u, 277u, 289u})
    EXPECT_EQ(87u, Tree::Control(top[0], code)) << code;
}

TEST_F(ItemsMbr, PrimariesOutOfOrderKeepTheirSlots) {
  Make("label: dos\\nstart=133120, size=32M, type=7\\nstart=2048, size=32M, type=83\\n");
  Open();
  const auto top = Top();
  ASSERT_GE(top.size(), 2u);
  // Children are sorted by position on the disk while Slot keeps the table index: the partition at
  // 1 MiB comes first although it sits in slot 1.
  EXPECT_EQ(kMB, ItemStart(top[0]));
  EXPECT_EQ(1u, Tree::Info(top[0]).MbrPartition.Slot);
  EXPECT_EQ(65 * kMB, ItemStart(top[2]));
  EXPECT_EQ(0u, Tree::Info(top[2]).MbrPartition.Slot);
  EXPECT_TRUE(ItemFree(top[1]));
}

TEST_F(ItemsMbr, APartitionFromTheFirstTrackToTheLastCylinderIsTheOnlyChild) {
  // 32 whole cylinders less the first track give a size of 514017 sectors. The 10208 sectors left
  // at the end are less than a cylinder and must not show up as a free block, hence the single
  // child.
  const uint64_t cylinders = kDisk / kCylinder;
  Make("label: dos\\ngrain: 512\\nstart=63, size=" +
       std::to_string(cylinders * kCylinder / 512 - 63) + ", type=7\\n");
  Open();
  EXPECT_EQ(1u, Top().size());
}

TEST_F(ItemsMbr, AnEmptyExtendedPartitionHoldsOneFreeBlock) {
  // The tree writes extended partitions from the second cylinder on.
  Make("label: dos\\nstart=16384, size=64M, type=5\\n");
  Open();
  const auto top = Top();
  ASSERT_GE(top.size(), 2u);
  // The extended partition starts at sector 16384, just behind the boundary at 16065, which leaves
  // room for a free block in front of it. That makes it child 1.
  EXPECT_TRUE(ItemFree(top[0]));
  const auto inside = Tree::Children(top[1]);
  ASSERT_EQ(1u, inside.size());
  EXPECT_TRUE(ItemFree(inside[0]));
  // The track is added before rounding so that a boot record fits in front of a logical: 16384 +
  // 63 rounds up to sector 32130. The block then runs to the unrounded end of the partition at 72
  // MiB, 115326 sectors.
  EXPECT_EQ(CylUp(8 * kMB + kTrack), ItemStart(inside[0]));
  EXPECT_EQ(72 * kMB - CylUp(8 * kMB + kTrack), ItemLength(inside[0]));
  FDISK_GET_CREATE_VOLUME can;
  ASSERT_EQ(0u,
            Tree::Control(inside[0], FDISK_IOCTL_GET_CREATE_VOLUME, nullptr, 0, &can, sizeof can));
  // The bytes are compared raw. Inside an extended partition only a logical is offered; the
  // top-level block in the next test has the two bytes before it set instead.
  const uint8_t logicalOnly[6] = {1, 0, 0, 0, 1, 0};
  EXPECT_EQ(0, std::memcmp(&can, logicalOnly, 6));
  // A logical partition there, then a primary in the free space behind.
  PARTITION_INFORMATION_EX made;
  ASSERT_EQ(0u, Tree::Create(inside[0], 0, 10 * kMB, 0, BASIC_VOLUME_LOGICAL, &made));
  ExpectClean();
  EXPECT_EQ(CylUp(8 * kMB + kTrack), made.StartingOffset);
  // The end is rounded, not the length: 32130 + 20480 is 52610, which goes up to 64260, so 10 MiB
  // asked for become 32130 sectors.
  EXPECT_EQ(CylUp(made.StartingOffset + 10 * kMB) - made.StartingOffset, made.PartitionLength);
  const auto sf = SfdiskDump(image);
  // sfdisk numbers logicals from 5, however many of the four primary slots are in use.
  const SfEntry* logical = SfByNumber(sf, 5);
  ASSERT_NE(nullptr, logical);
  EXPECT_EQ(made.StartingOffset / 512, logical->start);
  EXPECT_EQ(0x04u, logical->type);
}

TEST_F(ItemsMbr, CreatedPartitionsStartOnTheFirstTrackOrCylinder) {
  Make("label: dos\\nstart=204800, size=32M, type=7\\n");
  Open();
  auto top = Top();
  ASSERT_EQ(3u, top.size());
  // A free block at the front of the disk leaves out the first track, which holds sector 0.
  EXPECT_EQ(kTrack, ItemStart(top[0]));
  FDISK_GET_CREATE_VOLUME can;
  ASSERT_EQ(0u, Tree::Control(top[0], FDISK_IOCTL_GET_CREATE_VOLUME, nullptr, 0, &can, sizeof can));
  const uint8_t both[6] = {1, 0, 1, 1, 0, 0};
  EXPECT_EQ(0, std::memcmp(&can, both, 6));
  uint32_t type = BASIC_VOLUME_PRIMARY;
  FDISK_GET_CREATE_VOLUME_BASIC range;
  ASSERT_EQ(0u, Tree::Control(top[0], FDISK_IOCTL_GET_CREATE_VOLUME_BASIC, &type, 4, &range,
                              sizeof range));
  EXPECT_EQ(kCylinder, range.MinSize);
  // 100 MiB rounds down to 12 cylinders, and one is taken off because the block does not start on
  // a boundary: 11 cylinders or 176715 sectors.
  EXPECT_EQ(CylDown(100 * kMB) - kCylinder, range.MaxSize);
  // The three kinds are numbered 0 to 2, so 3 names none of them.
  type = 3;
  EXPECT_EQ(87u, Tree::Control(top[0], FDISK_IOCTL_GET_CREATE_VOLUME_BASIC, &type, 4, &range,
                               sizeof range));
  EXPECT_EQ(87u, Tree::Control(top[0], FDISK_IOCTL_GET_CREATE_VOLUME_BASIC, &type, 3, &range,
                               sizeof range));

  // 0 bytes and 20 MiB: 20 MiB rounded up to a cylinder end.
  PARTITION_INFORMATION_EX made;
  ASSERT_EQ(0u, Tree::Create(top[0], 0, 0, 20, BASIC_VOLUME_PRIMARY, &made));
  ExpectClean();
  EXPECT_EQ(kTrack, made.StartingOffset);
  // 63 + 40960 is 41023, which rounds up to 48195, so the partition is 48132 sectors long.
  EXPECT_EQ(CylUp(kTrack + 20 * kMB) - kTrack, made.PartitionLength);
  EXPECT_EQ(0x04, made.Mbr.PartitionType);
  auto sf = SfdiskDump(image);
  ASSERT_EQ(2u, sf.size());
  // The new partition lies first on the disk but took the second slot, and the dump follows the
  // slots.
  EXPECT_EQ(63u, sf[1].start);
  EXPECT_EQ(0x04u, sf[1].type);
  uint32_t changed = 0;
  EXPECT_EQ(0u, Tree::U32(tree->Disk(), FDISK_IOCTL_IS_CHANGED, &changed));
  EXPECT_EQ(1u, changed);

  // An extended partition in the free space behind the disk's last
  // partition; at most one of them.
  ASSERT_EQ(0u, Tree::Control(tree->Disk(), FDISK_IOCTL_REFRESH));
  // The item pointers taken before the refresh must not be used any more, so the list is read
  // again.
  top = Top();
  ASSERT_TRUE(ItemFree(top.back()));
  ASSERT_EQ(0u, Tree::Create(top.back(), 0, 32 * kMB, 0, BASIC_VOLUME_EXTENDED, &made));
  ExpectClean();
  ASSERT_EQ(0u, Tree::Control(tree->Disk(), FDISK_IOCTL_REFRESH));
  top = Top();
  ASSERT_TRUE(ItemFree(top.back()));
  // Clearing the record here makes the final check cover just the two refused requests.
  tree->disk.ClearWrites();
  EXPECT_EQ(FDISK_E_EXTENDED_EXISTS,
            Tree::Create(top.back(), 0, 8 * kMB, 0, BASIC_VOLUME_EXTENDED));
  // A top-level free block cannot take a logical, even though an extended partition now exists
  // elsewhere on the disk.
  EXPECT_EQ(87u, Tree::Create(top.back(), 0, 8 * kMB, 0, BASIC_VOLUME_LOGICAL));
  EXPECT_TRUE(tree->disk.Writes().empty());
}

TEST_F(ItemsMbr, AFifthTopLevelPartitionIsRefusedBeforeAnythingIsWritten) {
  Make(
      "label: dos\\nstart=2048, size=16M\\nstart=34816, size=16M\\nstart=67584, size=16M\\n"
      "start=100352, size=16M\\n");
  Open();
  const auto top = Top();
  ASSERT_TRUE(ItemFree(top.back()));
  FDISK_GET_CREATE_VOLUME can;
  ASSERT_EQ(0u,
            Tree::Control(top.back(), FDISK_IOCTL_GET_CREATE_VOLUME, nullptr, 0, &can, sizeof can));
  // There is free space behind the last partition, but all four slots of sector 0 are taken, and
  // an extended partition would need one as well.
  EXPECT_EQ(0, can.Primary);
  EXPECT_EQ(0, can.Extended);
  tree->disk.ClearWrites();
  EXPECT_EQ(FDISK_E_TOO_MANY_RETAINED,
            Tree::Create(top.back(), 0, 8 * kMB, 0, BASIC_VOLUME_PRIMARY));
  EXPECT_TRUE(tree->disk.Writes().empty());
  // This item is a partition, which gives a different error from a full table.
  EXPECT_EQ(FDISK_E_NOT_FREE_BLOCK, Tree::Create(top[0], 0, 8 * kMB, 0, BASIC_VOLUME_PRIMARY));
}

TEST_F(ItemsMbr, DeletingTheOnlyLogicalLeavesAnEmptyBootRecord) {
  Make("label: dos\\nstart=16384, size=64M, type=5\\nstart=18432, size=16M, type=83\\n");
  Open();
  auto inside = Tree::Children(Top()[1]);
  ASSERT_FALSE(inside.empty());
  ASSERT_FALSE(ItemFree(inside[0]));
  TraceCatcher trace;
  ASSERT_EQ(0u, Tree::Control(inside[0], FDISK_IOCTL_DELETE));
  ExpectClean();
  // Four slots of sector 0 and four of the boot record: the layout still carries the emptied
  // record after its only logical is gone.
  EXPECT_TRUE(trace.Has("PartitionCount  8\n")) << trace.Text();
  const auto sf = SfdiskDump(image);
  ASSERT_EQ(1u, sf.size());
  // The boot record at the extended start is there, with four empty slots.
  const auto ebr = ReadBytes(image, 8 * kMB, 512);
  ASSERT_EQ(512u, ebr.size());
  // The signature has to stay for the sector to count as a boot record. The 64 bytes before it are
  // the four slots of 16 bytes each.
  EXPECT_EQ(0x55, ebr[510]);
  EXPECT_EQ(0xAA, ebr[511]);
  for (int i = 446; i < 510; ++i) ASSERT_EQ(0, ebr[i]) << i;
  uint32_t value = 0;
  EXPECT_EQ(0u, Tree::U32(Top()[1], FDISK_IOCTL_CAN_DELETE, &value));
  // With no logical left inside, the extended partition itself may now be deleted.
  EXPECT_EQ(1u, value);
}

TEST_F(ItemsMbr, DeletingTheFirstLogicalLeavesALinkOnlyBootRecord) {
  Make(kClassic);
  Open();
  auto logical = Tree::Children(Top()[2]);
  ASSERT_EQ(0u, Tree::Control(logical[0], FDISK_IOCTL_DELETE));
  ExpectClean();
  const auto sf = SfdiskDump(image);
  // Two primaries, the extended partition and two logicals. The remaining logicals move up to
  // numbers 5 and 6 without moving on the disk.
  ASSERT_EQ(5u, sf.size());
  EXPECT_EQ(172032u, SfByNumber(sf, 5)->start);
  EXPECT_EQ(241664u, SfByNumber(sf, 6)->start);
  const auto ebr = ReadBytes(image, 66 * kMB, 512);
  // The chain begins at the extended partition's first sector, so this record cannot go away with
  // its logical. Its first slot becomes the link to the next record and the other three are zero.
  EXPECT_EQ(0x05, ebr[446 + 4]);
  for (int i = 446 + 16; i < 510; ++i) ASSERT_EQ(0, ebr[i]) << i;
}

TEST_F(ItemsMbr, DeletingBetweenTwoFreeBlocksLeavesOneAndChangesNotifyTheNeighbours) {
  Make("label: dos\\nstart=2048, size=16M\\nstart=65536, size=32M\\nstart=204800, size=16M\\n");
  Open();
  auto top = Top();  // p1, free, p2, free, p3, free
  ASSERT_EQ(6u, top.size());
  ASSERT_TRUE(ItemFree(top[1]));
  ASSERT_TRUE(ItemFree(top[3]));
  // Both bounds are taken before the delete, because the second free block is released by it.
  const uint64_t from = ItemStart(top[1]);
  const uint64_t to = ItemStart(top[3]) + ItemLength(top[3]);
  top[1]->AddNotify(&log[0]);
  top[3]->AddNotify(&log[1]);
  ASSERT_EQ(0u, Tree::Control(top[2], FDISK_IOCTL_DELETE));
  ExpectClean();
  EXPECT_EQ(2u, SfdiskDump(image).size());
  top = Top();
  ASSERT_EQ(4u, top.size());
  EXPECT_EQ(from, ItemStart(top[1]));
  // The merged block covers both old free blocks and the deleted partition between them.
  EXPECT_EQ(to - from, ItemLength(top[1]));
  // The first free block's item survives and grows, so its listener hears of a change; the second
  // is absorbed and its listener hears of a release. at() throws if no notification came.
  EXPECT_EQ(FDISK_NOTIFY_CHANGED, log[0].codes.at(0));
  EXPECT_EQ(FDISK_NOTIFY_RELEASED, log[1].codes.at(0));
}

TEST_F(ItemsMbr, AnExtendedPartitionWithLogicalsIsNotDeleted) {
  Make(kClassic);
  Open();
  tree->disk.ClearWrites();
  // The refusal comes before any write, and all six entries of kClassic stay in place.
  EXPECT_EQ(87u, Tree::Control(Top()[2], FDISK_IOCTL_DELETE));
  EXPECT_TRUE(tree->disk.Writes().empty());
  EXPECT_EQ(6u, SfdiskDump(image).size());
}

TEST_F(ItemsMbr, SetTypeChangesOnlyTheTypeByte) {
  Make(kClassic);
  Open();
  auto top = Top();
  auto logical = Tree::Children(top[2]);
  const auto before = ReadBytes(image, 0, 512);
  uint8_t type = 0x0C;
  ASSERT_EQ(0u, Tree::Control(top[1], FDISK_IOCTL_SET_TYPE, &type, 1));
  type = 0x07;
  ASSERT_EQ(0u, Tree::Control(logical[1], FDISK_IOCTL_SET_TYPE, &type, 1));
  ExpectClean();
  const auto sf = SfdiskDump(image);
  EXPECT_EQ(0x0Cu, SfByNumber(sf, 2)->type);
  EXPECT_EQ(0x07u, SfByNumber(sf, 6)->type);
  EXPECT_EQ(0x83u, SfByNumber(sf, 5)->type);
  const auto after = ReadBytes(image, 0, 512);
  for (size_t i = 0; i < 512; ++i) {
    // Byte 466 is the type of slot 1: the table starts at 446, a slot has 16 bytes and the type is
    // at offset 4. The logical's type lives in its own boot record, so sector 0 shows no second
    // difference.
    if (i == 446 + 16 + 4) continue;
    EXPECT_EQ(before[i], after[i]) << i;
  }
  EXPECT_EQ(0x0C, Tree::Info(top[1]).MbrPartition.Partition.PartitionType);
  // The same type again writes nothing; 0 and the container types are
  // refused.
  tree->disk.ClearWrites();
  type = 0x0C;
  EXPECT_EQ(0u, Tree::Control(top[1], FDISK_IOCTL_SET_TYPE, &type, 1));
  type = 0;
  EXPECT_EQ(87u, Tree::Control(top[1], FDISK_IOCTL_SET_TYPE, &type, 1));
  type = 0x05;
  EXPECT_EQ(87u, Tree::Control(top[1], FDISK_IOCTL_SET_TYPE, &type, 1));
  type = 0x07;
  // The target is the extended partition here: a container cannot be turned into a data partition
  // any more than the reverse.
  EXPECT_EQ(87u, Tree::Control(top[2], FDISK_IOCTL_SET_TYPE, &type, 1));
  EXPECT_EQ(122u, Tree::Control(top[1], FDISK_IOCTL_SET_TYPE, &type, 0));
  EXPECT_TRUE(tree->disk.Writes().empty());
}

TEST_F(ItemsMbr, ATableChangedBehindTheTreeIsNoticed) {
  Make(kClassic);
  Open();
  auto top = Top();
  // Another program puts a partition exactly over the free block at the end.
  const uint64_t from = ItemStart(top[3]) / 512;
  ASSERT_EQ(0, Shell("printf 'start=" + std::to_string(from) +
                     ", size=" + std::to_string(kDisk / 512 - from) +
                     ", type=83\\n' | sfdisk --append --no-reread --no-tell-kernel '" + image + "'")
                   .status);
  tree->disk.ClearWrites();
  // The disk is read again before a change. Writing from the tree's older picture would drop the
  // entry the other program added.
  EXPECT_EQ(FDISK_E_TABLE_CHANGED, Tree::Create(top[3], 0, 8 * kMB, 0, BASIC_VOLUME_PRIMARY));
  // The deleted partition is not the one that was touched: a difference anywhere in the table
  // refuses the request.
  EXPECT_EQ(FDISK_E_TABLE_CHANGED, Tree::Control(top[0], FDISK_IOCTL_DELETE));
  EXPECT_TRUE(tree->disk.Writes().empty());
  EXPECT_EQ(7u, SfdiskDump(image).size());
}

TEST_F(ItemsMbr, AnEmptyDiskMayBeConverted) {
  Make("label: dos\\n");
  Open();
  EXPECT_EQ(1u, Top().size());
  uint32_t can = 0;
  ASSERT_EQ(0u, Tree::U32(tree->Disk(), FDISK_IOCTL_CAN_CONVERT_TO_GPT, &can));
  EXPECT_EQ(1u, can);
}

TEST_F(ItemsMbr, BootRecordsNeverLandInsideTightlyPackedLogicals) {
  // Logicals with a single sector between them: one track in front of a
  // logical lies inside the one before.
  Make(
      "label: dos\\ngrain: 512\\nstart=16384, size=200000, type=5\\n"
      "start=16385, size=20000, type=83\\nstart=36386, size=20000, type=83\\n"
      "start=56387, size=20000, type=83\\n");
  // Random content makes a boot record written into a logical visible. One track in front of the
  // second logical would be sector 36323, inside the first, which covers 16385 to 36384.
  for (const char* seek : {"16385", "36386", "56387"})
    ASSERT_EQ(0, Shell("dd if=/dev/urandom of='" + image + "' bs=512 seek=" + seek +
                       " count=20000 conv=notrunc status=none")
                     .status);
  // Three logicals of 20000 sectors and the two single sectors between them. This is read before
  // the tree is opened, as the reference for the comparison at the end.
  const auto data = ReadBytes(image, 16385 * 512ull, 60002 * 512ull);
  Open();
  auto logical = Tree::Children(Top()[1]);
  ASSERT_TRUE(ItemFree(logical.back()));
  // Creating a logical partition rewrites every boot record of the chain.
  ASSERT_EQ(0u, Tree::Create(logical.back(), 0, 8 * kMB, 0, BASIC_VOLUME_LOGICAL));
  ExpectClean();
  const auto sf = SfdiskDump(image);
  // The extended partition, the three old logicals and the new one.
  EXPECT_EQ(5u, sf.size());
  EXPECT_EQ(36386u, SfByNumber(sf, 6)->start);
  // Only the single sectors between the logicals, where their boot
  // records live, may have changed.
  const auto now = ReadBytes(image, 16385 * 512ull, 60002 * 512ull);
  // Offsets of the three logicals from sector 16385. The sectors skipped, 20000 and 40001, are the
  // boot records at 36385 and 56386.
  for (uint64_t s : {0ull, 20001ull, 40002ull}) {
    const uint64_t from = s * 512, to = (s + 20000) * 512;
    EXPECT_TRUE(std::equal(data.begin() + from, data.begin() + to, now.begin() + from)) << s;
  }
}

// The second boot record of kClassic links back to the first: the tree
// shows each logical once, and nothing on the disk is offered or changed.
TEST_F(ItemsMbr, ALoopingChainShowsEachLogicalOnceAndChangesNothing) {
  Make(kClassic);
  // The extended partition starts at 135168; its first boot record links
  // to the second, whose link slot now points back at the first.
  auto first = ReadBytes(image, 135168 * 512ull, 512);
  // The second slot of a boot record is the link; its start, at offset 8 in the slot, counts from
  // the start of the extended partition.
  const uint32_t second = 135168 + le::u32(first.data() + 446 + 16 + 8);
  auto bytes = ReadBytes(image, second * 512ull, 512);
  uint8_t* link = bytes.data() + 446 + 16;
  link[4] = 0x05;
  // A relative start of 0 is the first boot record itself, which closes the loop. It also
  // overwrites the link to the third record.
  le::put<uint32_t>(link + 8, 0);
  le::put<uint32_t>(link + 12, 2048);
  ASSERT_TRUE(WriteBytes(image, second * 512ull, bytes.data(), 512));
  const auto before = ReadBytes(image, 0, 4 * kMB);
  const auto beforeExt = ReadBytes(image, 135168 * 512ull, 128 * kMB);

  TraceCatcher trace;
  Open();
  EXPECT_TRUE(trace.Has("link back into their own chain"));
  // IsLayoutFaulty is called on the concrete class. The cast relies on Open having asserted that
  // this is an MBR disk.
  auto* diskItem = static_cast<CMbrDiskItem*>(static_cast<CItem*>(tree->Disk()));
  EXPECT_TRUE(diskItem->IsLayoutFaulty());
  const auto top = Top();
  ASSERT_EQ(4u, top.size());
  uint32_t logicals = 0;
  for (IFDiskItem* c : Tree::Children(top[2]))
    if (!ItemFree(c)) ++logicals;
  // The third logical can no longer be reached through the chain, so two are left.
  EXPECT_EQ(2u, logicals);

  tree->disk.ClearWrites();
  FDISK_GET_CREATE_VOLUME can;
  ASSERT_EQ(0u, Tree::Control(top[3], FDISK_IOCTL_GET_CREATE_VOLUME, nullptr, 0, &can, sizeof can));
  EXPECT_EQ(0, can.Primary + can.Extended + can.Logical);
  uint32_t type = BASIC_VOLUME_PRIMARY;
  FDISK_GET_CREATE_VOLUME_BASIC range;
  ASSERT_EQ(0u, Tree::Control(top[3], FDISK_IOCTL_GET_CREATE_VOLUME_BASIC, &type, 4, &range,
                              sizeof range));
  // The range query still succeeds on a faulty layout; a largest size of 0 is how it says that
  // nothing fits.
  EXPECT_EQ(0u, range.MaxSize);
  EXPECT_EQ(87u, Tree::Create(top[3], 0, 8 * kMB, 0, BASIC_VOLUME_PRIMARY));
  // The primaries are included although the fault is in the extended partition: one bad chain
  // makes the whole disk read-only.
  for (IFDiskItem* item : {top[0], top[1], Tree::Children(top[2])[0]}) {
    // Starting from 1 shows that the call really stores its answer.
    uint32_t deletable = 1;
    EXPECT_EQ(0u, Tree::U32(item, FDISK_IOCTL_CAN_DELETE, &deletable));
    EXPECT_EQ(0u, deletable);
    EXPECT_EQ(87u, Tree::Control(item, FDISK_IOCTL_DELETE));
    EXPECT_EQ(87u, Tree::ResizeMove(item, FDISK_IOCTL_CHECK_RESIZE_MOVE, 0,
                                    ItemLength(item) - kCylinder));
    FDISK_RESIZE_MOVE limits;
    EXPECT_EQ(87u, Tree::Control(item, FDISK_IOCTL_GET_RESIZE_LIMITS, nullptr, 0, &limits,
                                 sizeof limits));
    uint64_t grown = ItemLength(item) + kCylinder;
    EXPECT_EQ(87u, Tree::Control(item, FDISK_IOCTL_GROW, &grown, sizeof grown));
  }
  const uint8_t linux = 0x83;
  EXPECT_EQ(87u, Tree::Control(top[0], FDISK_IOCTL_SET_TYPE, &linux, 1));
  EXPECT_TRUE(tree->disk.Writes().empty());
  // The write record covers what went through the tree's disk; this compares the bytes of the
  // image itself.
  EXPECT_EQ(before, ReadBytes(image, 0, 4 * kMB));
  EXPECT_EQ(beforeExt, ReadBytes(image, 135168 * 512ull, 128 * kMB));
}

// Every kind of partition that 268 offers in a free block, at the smallest
// and the largest size 269 offers, is created by 271 and leaves the table
// clean; a kind 268 does not offer gets no range from 269.
struct OfferCase {
  const char* name;
  const char* script;
};

// The first entry is also used by index in a later test, so it has to stay first.
const OfferCase kOffers[] = {
    // The first logical ends on a cylinder boundary (cylinder 3): the boot
    // record of a logical behind it must start there, the logical a track
    // later.
    {"LogicalEndingOnACylinder",
     "label: dos\ngrain: 512\nstart=16065, size=160650, type=5\nstart=16128, size=32067, "
     "type=83\n"},
    {"Classic", kClassic},
    {"EmptyExtended", "label: dos\nstart=16384, size=64M, type=5\n"},
    {"FourPrimaries",
     "label: dos\nstart=2048, size=16M\nstart=34816, size=16M\nstart=67584, size=16M\n"
     "start=100352, size=16M\n"},
    {"Empty", "label: dos\n"},
};

// Lets gtest print a case by its name instead of its raw bytes. It is found through the namespace
// of OfferCase and must stay in it.
void PrintTo(const OfferCase& c, std::ostream* os) { *os << c.name; }

// ItemsMbr already derives from ::testing::Test, so only the parameter interface is added.
class ItemsMbrOffers : public ItemsMbr, public ::testing::WithParamInterface<OfferCase> {};

// Notes where the free blocks are, then tries each with three kinds and two sizes, six attempts a
// block. Each attempt starts from a fresh copy of the untouched image, so no creation influences
// the next.
TEST_P(ItemsMbrOffers, WhatIsOfferedIsAccepted) {
  Make(GetParam().script);
  const std::string pristine = dir.File("pristine.img");
  ASSERT_EQ(0, Shell("cp --sparse=always '" + image + "' '" + pristine + "'").status);
  // The free blocks by place: top-level index and index inside it (-1 for
  // a top-level block).
  std::vector<std::pair<int, int>> blocks;
  // Places are kept as indices because every attempt builds a new tree; the same table gives the
  // same order, while pointers would be dead.
  Open();
  auto top = Top();
  for (size_t i = 0; i < top.size(); ++i) {
    if (ItemFree(top[i])) blocks.push_back({static_cast<int>(i), -1});
    const auto inside = Tree::Children(top[i]);
    for (size_t j = 0; j < inside.size(); ++j)
      if (ItemFree(inside[j])) blocks.push_back({static_cast<int>(i), static_cast<int>(j)});
  }
  // The image is about to be overwritten, so the tree over it is closed first, as at the end of
  // each attempt below.
  tree.reset();
  ASSERT_FALSE(blocks.empty());
  int offered = 0;
  for (const auto& [i, j] : blocks) {
    for (uint32_t type : {BASIC_VOLUME_PRIMARY, BASIC_VOLUME_EXTENDED, BASIC_VOLUME_LOGICAL}) {
      for (int largest = 0; largest < 2; ++largest) {
        SCOPED_TRACE("block " + std::to_string(i) + "/" + std::to_string(j) + " type " +
                     std::to_string(type) + (largest ? " largest" : " smallest"));
        ASSERT_EQ(0, Shell("cp --sparse=always '" + pristine + "' '" + image + "'").status);
        Open();
        IFDiskItem* block = Top()[i];
        if (j >= 0) block = Tree::Children(block)[j];
        FDISK_GET_CREATE_VOLUME can;
        ASSERT_EQ(
            0u, Tree::Control(block, FDISK_IOCTL_GET_CREATE_VOLUME, nullptr, 0, &can, sizeof can));
        // Indexed by the requested type, so the order must follow the values of the BASIC_VOLUME
        // constants.
        const uint8_t kinds[3] = {can.Primary, can.Extended, can.Logical};
        FDISK_GET_CREATE_VOLUME_BASIC range;
        uint32_t asked = type;
        ASSERT_EQ(0u, Tree::Control(block, FDISK_IOCTL_GET_CREATE_VOLUME_BASIC, &asked, 4, &range,
                                    sizeof range));
        // The two queries must agree: a kind is offered exactly when its largest size is not zero.
        EXPECT_EQ(kinds[type] != 0, range.MaxSize != 0);
        if (!kinds[type] || !range.MaxSize) {
          tree.reset();
          continue;
        }
        EXPECT_LE(static_cast<uint64_t>(range.MinSize), static_cast<uint64_t>(range.MaxSize));
        ++offered;
        PARTITION_INFORMATION_EX made;
        const uint64_t size = largest ? range.MaxSize : range.MinSize;
        ASSERT_EQ(0u, Tree::Create(block, 0, size, 0, type, &made));
        // The created partition may be longer than asked, since its end is rounded up to a
        // cylinder.
        EXPECT_GE(static_cast<uint64_t>(made.PartitionLength), size);
        ExpectClean();
        tree.reset();
      }
    }
  }
  // Keeps a case from passing because nothing was ever offered. Four primaries fill the table, so
  // there that is the right result.
  EXPECT_TRUE(offered > 0 || std::string(GetParam().name) == "FourPrimaries");
}

TEST_F(ItemsMbr, ALogicalBehindOneEndingOnACylinderStartsOneTrackLater) {
  Make(kOffers[0].script);
  Open();
  // Nothing fits in front of the extended partition at cylinder 1.
  const auto inside = Tree::Children(Top()[0]);
  ASSERT_EQ(2u, inside.size());
  ASSERT_TRUE(ItemFree(inside[1]));
  // Sector 48195 is cylinder 3, exactly where the first logical ends.
  EXPECT_EQ(48195 * 512ull, ItemStart(inside[1]));
  FDISK_GET_CREATE_VOLUME_BASIC range;
  uint32_t type = BASIC_VOLUME_LOGICAL;
  ASSERT_EQ(0u, Tree::Control(inside[1], FDISK_IOCTL_GET_CREATE_VOLUME_BASIC, &type, 4, &range,
                              sizeof range));
  // The extended partition ends at sector 176715. Less the block's start and the track for the
  // boot record, 128457 sectors remain.
  EXPECT_EQ(176715 * 512ull - 48195 * 512ull - kTrack, range.MaxSize);
  PARTITION_INFORMATION_EX made;
  ASSERT_EQ(0u, Tree::Create(inside[1], 0, 0, 20, BASIC_VOLUME_LOGICAL, &made));
  ExpectClean();
  EXPECT_EQ((48195 + 63) * 512ull, made.StartingOffset);
  const auto sf = SfdiskDump(image);
  const SfEntry* logical = SfByNumber(sf, 6);
  ASSERT_NE(nullptr, logical);
  EXPECT_EQ(48195u + 63, logical->start);
  // Its boot record is the sector at the cylinder boundary.
  const auto first = ReadBytes(image, 16065 * 512ull, 512);
  // The link in the first record holds the distance from the extended partition's start: 48195 -
  // 16065 = 32130.
  EXPECT_EQ(48195u - 16065, le::u32(first.data() + 446 + 16 + 8));
  // A second tool has to follow the chain to the same logical.
  const std::string listing = Shell("fdisk -t dos -l '" + image + "'").out;
  EXPECT_NE(std::string::npos, listing.find(std::to_string(48195 + 63))) << listing;
}

INSTANTIATE_TEST_SUITE_P(Mbr, ItemsMbrOffers, ::testing::ValuesIn(kOffers),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ItemsMbr, NoMemoryLeavesTheTreeAsItWas) {
  Make(kClassic);
  for (int allowed = 0; allowed < 6; ++allowed) {
    Open();
    auto top = Top();
    // Set only after Open, so that the limit hits the creation and not the building of the tree.
    tree->mm.FailAfter(allowed);
    const uint32_t status = Tree::Create(top[3], 0, 8 * kMB, 0, BASIC_VOLUME_PRIMARY);
    // Lifts the limit again before the checks below, which go on using the tree.
    tree->mm.FailAfter(-1);
    // The allowance was enough and the partition now exists, so the counts below would no longer
    // hold. The tree stays open until the fixture goes.
    if (status == 0) break;
    // A failed creation must show neither on the disk nor in the tree: six entries, four top-level
    // items and the last one still free.
    EXPECT_EQ(6u, SfdiskDump(image).size()) << allowed;
    EXPECT_EQ(4u, Top().size()) << allowed;
    EXPECT_TRUE(ItemFree(Top()[3])) << allowed;
    tree.reset();
  }
  ExpectClean();
}

}  // namespace

}  // namespace items_mbr_test
