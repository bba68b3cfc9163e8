// SPDX-License-Identifier: GPL-2.0-or-later
// The GPT disk and partition items over images made by sfdisk and sgdisk:
// the tree they show, and create and delete through their control codes,
// each leaving sgdisk -v clean with the expected positions; the hybrid MBR
// follows the partitions it mirrors.
#include <gtest/gtest.h>

#include <cstring>

#include "compat/omvl/services/omvl_errors.h"
#include "engine/fdisk/src/gpt/gpttypes.h"
#include "engine/fdisk/src/layout/layoututils.h"
#include "gpt_test_support.h"
#include "items_test_support.h"
#include "testsupport/needs.h"

namespace items_gpt_test {

namespace {

using namespace itemstest;

// The type GUIDs stay in upper case: kHfs and kBasic are also compared as text with what GuidText
// and the sgdisk listing return, so a change of case would fail those checks.
constexpr char kEsp[] = "C12A7328-F81F-11D2-BA4B-00A0C93EC93B";
constexpr char kHfs[] = "48465300-0000-11AA-AA11-00306543ECAC";
constexpr char kBasic[] = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";
// With 512-byte sectors the MBR takes sector 0, the header sector 1, and 128 entries of 128 bytes
// take 32 more (2 to 33), so sector 34, byte 17408, is the first usable one.
constexpr uint64_t kUsableStart = 34 * 512;
constexpr uint64_t kDisk = 256 * kMB;
// sgdisk leaves 33 sectors for the backup copy at the end.
constexpr uint64_t kUsableEnd = kDisk - 33 * 512;

// Builds one sfdisk script line. The start is a sector number, while the size is either a sector
// count or has a suffix such as "32M". The line ends in a backslash and an n, not a real newline:
// the text goes inside a quoted shell printf, which turns the pair into the line break.
std::string Entry(uint64_t startSector, const std::string& size, const char* type,
                  const std::string& more = "") {
  return "start=" + std::to_string(startSector) + ", size=" + size + ", type=" + type + more +
         "\\n";
}

// The two header lines let partitions begin at sector 34 and lie on any sector. Without them
// sfdisk works to a 1 MiB grain, and the tests that place partitions off that grain depend on
// exact positions.
bool MakeGpt(const std::string& image, const std::string& entries, uint64_t bytes = kDisk) {
  return MakeImage(image, bytes) &&
         SfdiskScript(image, "label: gpt\\nfirst-lba: 34\\ngrain: 512\\n" + entries);
}

// ESP 1-33 MiB, HFS+ 33-129 MiB, NTFS 133-197 MiB: a free block of 4 MiB
// between HFS+ and NTFS and one from 197 MiB to the usable end.
bool MakeMacDisk(const std::string& image) {
  // Starts are in sectors: 67584 is 33 * 2048 and 272384 is 133 * 2048. The tree then lists ESP,
  // HFS+, free, NTFS, free as items 0 to 4, and the tests index by that order. The gap before the
  // ESP is under 1 MiB and gets no item.
  return MakeGpt(
      image, Entry(2048, "32M", kEsp) + Entry(67584, "96M", kHfs) + Entry(272384, "64M", kBasic));
}

// The same disk with a hybrid MBR mirroring HFS+ and NTFS, NTFS active.
bool MakeHybridMacDisk(const std::string& image) {
  // sgdisk puts the protective entry first, so GPT partitions 2 and 3 land in MBR slots 1 and 2.
  if (!MakeMacDisk(image) || !SgdiskRun(image, "-h 2:3")) return false;
  const uint8_t active = 0x80;
  // The MBR table begins at byte 446 with 16 bytes per slot, so byte 478 is the status byte of
  // slot 2, the NTFS mirror. It is patched directly so that a later rewrite can be checked for
  // keeping the flag.
  return WriteBytes(image, 446 + 16 * 2, &active, 1);
}

// Each test writes its image first and then opens a tree on it. Checks go two ways: through the
// items, and through sgdisk reading the image file, so a change has to reach the disk and not only
// the tree.
class ItemsGpt : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool("sfdisk") || !HaveTool("sgdisk")) VX_MISSING() << "sfdisk/sgdisk missing";
    image = dir.File("disk.img");
  }
  void Open() {
    tree = std::make_unique<Tree>(image);
    ASSERT_EQ(0u, tree->Open());
    ASSERT_EQ(FDISK_ITEM_GPT_DISK, Tree::Info(tree->Disk()).Type);
  }
  // Returns a snapshot of the children. Create, delete and refresh change the list, so a test
  // fetches it again before using an index after one of them.
  std::vector<IFDiskItem*> Items() { return Tree::Children(tree->Disk()); }
  void ExpectClean() {
    std::string text;
    EXPECT_TRUE(SgdiskVerified(image, &text)) << text;
  }
  TempDir dir;
  std::string image;
  // Declared before the tree: the tree notifies them when it goes.
  NotifyLog log[3];
  std::unique_ptr<Tree> tree;
};

// Start and length are in bytes, as ItemStart and ItemLength give them, not in sectors.
struct Extent {
  uint64_t start, length;
  bool free;
};

std::vector<Extent> Extents(const std::vector<IFDiskItem*>& items) {
  std::vector<Extent> out;
  out.reserve(items.size());
  for (auto* i : items) out.push_back({ItemStart(i), ItemLength(i), ItemFree(i)});
  return out;
}

// Pins the smallest gap that gets an item. Before the first partition 2014 sectors are too few and
// 4096 are enough. Between two partitions exactly 1 MiB is still hidden, while exactly 1 MiB at
// the end of the usable area is shown.
TEST_F(ItemsGpt, FreeBlocksAreShownOnlyBeyondOneMebibyte) {
  const uint64_t total = 64 * kMB / 512;
  // The last 33 sectors hold the backup copy, so on 131072 sectors the last usable one is 131038.
  // In the third case the second partition starts at sector 20480 and takes 131039 - 20480 - 2048
  // = 108511 sectors, which leaves exactly 2048 at the end.
  const uint64_t lastUsable = total - 34;
  struct Case {
    const char* name;
    std::string entries;
    std::vector<Extent> expected;
  };
  const uint64_t usableEnd = (lastUsable + 1) * 512;
  const Case cases[] = {
      {"first partition within 1 MiB of the usable start",
       Entry(2048, "8M", kBasic),
       {{kMB, 8 * kMB, false}, {9 * kMB, usableEnd - 9 * kMB, true}}},
      {"first partition 2 MiB after the usable start",
       Entry(34 + 4096, "8M", kBasic),
       {{kUsableStart, 2 * kMB, true},
        {kUsableStart + 2 * kMB, 8 * kMB, false},
        {kUsableStart + 10 * kMB, usableEnd - kUsableStart - 10 * kMB, true}}},
      {"exactly 1 MiB between two partitions, exactly 1 MiB at the end",
       Entry(2048, "8M", kBasic) +
           Entry(2048 + 16384 + 2048, std::to_string(lastUsable + 1 - 20480 - 2048), kBasic),
       {{kMB, 8 * kMB, false},
        {10 * kMB, usableEnd - 11 * kMB, false},
        {usableEnd - kMB, kMB, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(MakeGpt(image, c.entries, 64 * kMB));
    Open();
    const auto got = Extents(Items());
    ASSERT_EQ(c.expected.size(), got.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(c.expected[i].start, got[i].start) << i;
      EXPECT_EQ(c.expected[i].length, got[i].length) << i;
      EXPECT_EQ(c.expected[i].free, got[i].free) << i;
    }
    // The tree is closed before the next case writes a new image to the same path.
    tree.reset();
  }
}

TEST_F(ItemsGpt, ItemsDescribeThemselves) {
  ASSERT_TRUE(
      MakeGpt(image, Entry(2048, "32M", kEsp) + Entry(67584, "96M", kHfs, ", name=\"Mac\"")));
  Open();
  IFDiskItem* disk = tree->Disk();
  FDISK_ITEM info = Tree::Info(disk);
  EXPECT_EQ(kUsableStart, info.GptDisk.Gpt.StartingUsableOffset);
  EXPECT_EQ(kUsableEnd - kUsableStart, info.GptDisk.Gpt.UsableLength);
  EXPECT_EQ(128u, info.GptDisk.Gpt.MaxPartitionCount);
  EXPECT_EQ(0u, info.GptDisk.Retained);
  EXPECT_EQ(kDisk / 512, info.GptDisk.Disk.TotalSectors);
  // Larger than either record, so the returned count shows the size of the record and not that of
  // the buffer: 192 bytes for the disk, 144 for a partition. One byte less than the record is
  // refused with 122, the Windows code for an insufficient buffer.
  uint8_t out[300];
  uint32_t returned = 0;
  EXPECT_EQ(122u, disk->IoCtl(FDISK_IOCTL_GET_ITEM_INFO, nullptr, 0, out, 191, &returned));
  ASSERT_EQ(0u, disk->IoCtl(FDISK_IOCTL_GET_ITEM_INFO, nullptr, 0, out, sizeof out, &returned));
  EXPECT_EQ(192u, returned);

  // ESP, HFS+ and the free rest of the disk; the gap before the ESP is too small to be listed.
  const auto items = Items();
  ASSERT_EQ(3u, items.size());
  IFDiskItem* mac = items[1];
  info = Tree::Info(mac);
  EXPECT_EQ(FDISK_ITEM_GPT_PARTITION, info.Type);
  EXPECT_EQ(2u, info.GptPartition.PartitionNumber);
  EXPECT_EQ(kHfs, GuidText(info.GptPartition.Gpt.PartitionType));
  EXPECT_EQ("Mac", NameText(info.GptPartition.Gpt));
  ASSERT_EQ(0u, mac->IoCtl(FDISK_IOCTL_GET_ITEM_INFO, nullptr, 0, out, sizeof out, &returned));
  EXPECT_EQ(144u, returned);

  uint32_t value = 0;
  EXPECT_EQ(0u, Tree::U32(mac, FDISK_IOCTL_GET_DISK_NUMBER, &value));
  EXPECT_EQ(3u, value);
  EXPECT_EQ(0u, Tree::U32(mac, FDISK_IOCTL_GET_SECTOR_SIZE, &value));
  EXPECT_EQ(512u, value);
  EXPECT_EQ(0u, Tree::U32(mac, FDISK_IOCTL_IS_CHANGED, &value));
  EXPECT_EQ(0u, value);
  EXPECT_EQ(0u, Tree::U32(mac, FDISK_IOCTL_CAN_DELETE, &value));
  EXPECT_EQ(1u, value);

  FDISK_START_SECTOR start;
  ASSERT_EQ(0u, Tree::Control(mac, FDISK_IOCTL_GET_START_SECTOR, nullptr, 0, &start, sizeof start));
  EXPECT_EQ(67584u, start.StartSector);
  EXPECT_EQ(3u, start.DiskNumber);

  FDISK_ITEM_EXTENTS extents;
  ASSERT_EQ(0u,
            Tree::Control(mac, FDISK_IOCTL_GET_DISK_EXTENTS, nullptr, 0, &extents, sizeof extents));
  EXPECT_EQ(1u, extents.Count);
  EXPECT_EQ(33 * kMB, extents.Extent[0].Start);
  EXPECT_EQ(96 * kMB, extents.Extent[0].Length);
  EXPECT_EQ(3u, extents.Extent[0].DiskNumber);
  ASSERT_EQ(
      0u, Tree::Control(disk, FDISK_IOCTL_GET_DISK_EXTENTS, nullptr, 0, &extents, sizeof extents));
  EXPECT_EQ(kDisk, extents.Extent[0].Length);

  FDISK_MAP_SECTORS_REQUEST map{};
  // The request counts from the start of the partition and the answer from the start of the disk:
  // 67584 + 10 = 67594. The 15-byte request is refused as a bad parameter (87), not as a short
  // buffer (122).
  map.FirstSector = 10;
  map.Count = 5;
  FDISK_SECTOR_MAP pieces;
  EXPECT_EQ(87u, Tree::Control(mac, FDISK_IOCTL_MAP_SECTORS, &map, 15, &pieces, sizeof pieces));
  ASSERT_EQ(0u,
            Tree::Control(mac, FDISK_IOCTL_MAP_SECTORS, &map, sizeof map, &pieces, sizeof pieces));
  EXPECT_EQ(1u, pieces.Count);
  EXPECT_EQ(3u, pieces.Piece[0].DiskNumber);
  EXPECT_EQ(67594u, pieces.Piece[0].FirstSector);
  EXPECT_EQ(5u, pieces.Piece[0].Count);

  // Codes the items do not answer.
  for (uint32_t code : {266u, 267u, 270u, 272u, 277u, 255u})
    EXPECT_EQ(87u, Tree::Control(mac, code)) << code;
  for (uint32_t code : {261u, 263u, 274u, 276u, 280u, 284u, 290u})
    EXPECT_EQ(87u, Tree::Control(disk, code)) << code;
  // The disk item answers these with a 32-bit word. Code 277 shows that the set depends on the
  // kind of item: the partition above refuses it, the disk returns 1.
  for (uint32_t code : {277u, 281u, 285u}) {
    EXPECT_EQ(0u, Tree::U32(disk, code, &value));
    EXPECT_EQ(1u, value) << code;
  }
  for (uint32_t code : {279u, 283u}) {
    EXPECT_EQ(0u, Tree::U32(disk, code, &value));
    EXPECT_EQ(0u, value) << code;
  }
  EXPECT_EQ(122u, Tree::Control(disk, FDISK_IOCTL_IS_CHANGED, nullptr, 0, out, 3));

  // What may be created: only in free blocks.
  FDISK_GET_CREATE_VOLUME can;
  EXPECT_EQ(OMVL::OMVL_E_BAD_PARAMETER,
            Tree::Control(mac, FDISK_IOCTL_GET_CREATE_VOLUME, nullptr, 0, &can, sizeof can));
  ASSERT_EQ(0u,
            Tree::Control(items[2], FDISK_IOCTL_GET_CREATE_VOLUME, nullptr, 0, &can, sizeof can));
  // Compared as raw bytes, so the place of each flag in the answer is held as well as its value.
  const uint8_t expected[6] = {1, 0, 1, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(&can, expected, 6));
  FDISK_GET_CREATE_VOLUME_BASIC range;
  ASSERT_EQ(0u, Tree::Control(items[2], FDISK_IOCTL_GET_CREATE_VOLUME_BASIC, nullptr, 0, &range,
                              sizeof range));
  EXPECT_EQ(kMB, range.MinSize);
  EXPECT_EQ(ItemLength(items[2]), range.MaxSize);
  // The create call checks the kind of item itself and does not rely on the caller having asked
  // first.
  EXPECT_EQ(FDISK_E_NOT_FREE_BLOCK, Tree::Create(mac, 0, kMB, 0, 0));
}

// Deleting HFS+ frees number 2 between two used ones, so the new partition must take 2 and not 4.
// Its position, type, name and unique GUID are then read back through sgdisk.
TEST_F(ItemsGpt, CreateTakesTheLowestFreeNumberAndANewIdentity) {
  ASSERT_TRUE(MakeMacDisk(image));
  Open();
  auto items = Items();
  ASSERT_EQ(0u, Tree::Control(items[1], FDISK_IOCTL_DELETE));
  ExpectClean();
  // The deleted 33-129 MiB and the 4 MiB gap after it now form one free block, 33-133 MiB.
  ASSERT_EQ(0u, Tree::Control(tree->Disk(), FDISK_IOCTL_REFRESH));
  items = Items();
  ASSERT_EQ(4u, items.size());  // ESP, free 33-133, NTFS, free
  ASSERT_TRUE(ItemFree(items[1]));
  PARTITION_INFORMATION_EX made;
  // 10 MiB into the free block leaves a leading free block (more than a
  // cylinder); 0 bytes and 20 MiB gives 20 MiB.
  ASSERT_EQ(0u, Tree::Create(items[1], 10 * kMB, 0, 20, 0, &made));
  ExpectClean();
  EXPECT_EQ(43 * kMB, made.StartingOffset);
  EXPECT_EQ(20 * kMB, made.PartitionLength);
  EXPECT_EQ(2u, made.PartitionNumber);
  // The disk item reports itself changed from the create until the next refresh, which sets the
  // answer back to 0.
  uint32_t changed = 0;
  EXPECT_EQ(0u, Tree::U32(tree->Disk(), FDISK_IOCTL_IS_CHANGED, &changed));
  EXPECT_EQ(1u, changed);
  const auto sg = SgdiskPartitions(image);
  ASSERT_EQ(3u, sg.size());
  EXPECT_EQ(2u, sg[1].number);
  EXPECT_EQ(kBasic, sg[1].type);
  EXPECT_EQ("Basic data partition", sg[1].name);
  EXPECT_NE("00000000-0000-0000-0000-000000000000", sg[1].unique);
  EXPECT_NE(sg[0].unique, sg[1].unique);
  EXPECT_EQ(43 * 2048u, sg[1].first);
  // Until the refresh the tree shows the free blocks around the new one.
  items = Items();
  // ESP, free 33-43, free 63-133, NTFS, free: the new partition at 43-63 MiB has no item yet. The
  // refresh below adds it as the sixth, at index 2.
  ASSERT_EQ(5u, items.size());
  EXPECT_EQ(33 * kMB, ItemStart(items[1]));
  EXPECT_EQ(10 * kMB, ItemLength(items[1]));
  EXPECT_EQ(63 * kMB, ItemStart(items[2]));
  ASSERT_EQ(0u, Tree::Control(tree->Disk(), FDISK_IOCTL_REFRESH));
  items = Items();
  ASSERT_EQ(6u, items.size());
  EXPECT_EQ(43 * kMB, ItemStart(items[2]));
  EXPECT_FALSE(ItemFree(items[2]));
  EXPECT_EQ(0u, Tree::U32(tree->Disk(), FDISK_IOCTL_IS_CHANGED, &changed));
  EXPECT_EQ(0u, changed);
}

// NTFS, item 3, has a free block on each side. The block before it grows over the deleted
// partition and the block after it, so its listener hears a change, while the listener of the
// later block hears that its item is released.
TEST_F(ItemsGpt, DeletingBetweenTwoFreeBlocksLeavesOneFreeBlock) {
  ASSERT_TRUE(MakeMacDisk(image));
  Open();
  auto items = Items();
  NotifyLog& before = log[0];
  NotifyLog& after = log[1];
  items[2]->AddNotify(&before);
  items[4]->AddNotify(&after);
  ASSERT_EQ(0u, Tree::Control(items[3], FDISK_IOCTL_DELETE));
  ExpectClean();
  EXPECT_EQ(2u, SgdiskPartitions(image).size());
  items = Items();
  ASSERT_EQ(3u, items.size());
  EXPECT_TRUE(ItemFree(items[2]));
  EXPECT_EQ(129 * kMB, ItemStart(items[2]));
  EXPECT_EQ(kUsableEnd - 129 * kMB, ItemLength(items[2]));
  EXPECT_EQ(FDISK_NOTIFY_CHANGED, before.codes.at(0));
  EXPECT_EQ(FDISK_NOTIFY_RELEASED, after.codes.at(0));
}

TEST_F(ItemsGpt, ATableChangedBehindTheTreeIsNoticed) {
  ASSERT_TRUE(MakeMacDisk(image));
  Open();
  auto items = Items();
  // Another program fills the last free block exactly: the tree must not
  // take that partition for free space and drop it.
  ASSERT_EQ(0, Shell("printf '" + Entry(403456, std::to_string(kUsableEnd / 512 - 403456), kBasic) +
                     "' | sfdisk --append --no-reread --no-tell-kernel '" + image + "'")
                   .status);
  ASSERT_EQ(4u, SgdiskPartitions(image).size());
  // Forgets earlier writes, so the empty list below proves that neither refused call wrote
  // anything, not even part of a table.
  tree->disk.ClearWrites();
  EXPECT_EQ(FDISK_E_TABLE_CHANGED, Tree::Create(items[4], 0, 8 * kMB, 0, 0));
  EXPECT_EQ(FDISK_E_TABLE_CHANGED, Tree::Control(items[3], FDISK_IOCTL_DELETE));
  EXPECT_TRUE(tree->disk.Writes().empty());
  EXPECT_EQ(4u, SgdiskPartitions(image).size());
  // After a refresh the tree shows the disk again and may change it.
  ASSERT_EQ(0u, Tree::Control(tree->Disk(), FDISK_IOCTL_REFRESH));
  items = Items();
  ASSERT_EQ(5u, items.size());
  // Item 4 was the free block before the refresh and is now the partition the other program made.
  ASSERT_EQ(0u, Tree::Control(items[4], FDISK_IOCTL_DELETE));
  ExpectClean();
}

// Three refusals in order: a length below the present 96 MiB, an input that is too short, and then
// the disk's own answer to a valid request. 100 MiB is a possible length, since 33 + 100 = 133 MiB
// is just where NTFS begins.
TEST_F(ItemsGpt, GrowingNeedsTheDiskAndRefusesToShrink) {
  ASSERT_TRUE(MakeMacDisk(image));
  Open();
  auto items = Items();
  uint64_t length = 50 * kMB;
  EXPECT_EQ(87u, Tree::Control(items[1], FDISK_IOCTL_GROW, &length, sizeof length));
  length = 100 * kMB;
  // A short input gives 122 here, whereas a short request to the sector-map and retain codes gives
  // 87.
  EXPECT_EQ(122u, Tree::Control(items[1], FDISK_IOCTL_GROW, &length, 4));
  // The engine's disks do not grow partitions themselves.
  EXPECT_EQ(OMVL::OMVL_E_NOT_SUPPORTED,
            Tree::Control(items[1], FDISK_IOCTL_GROW, &length, sizeof length));
  // A count of one shows that the two earlier calls were turned down before the disk was asked.
  // The item also keeps its old length when the disk declines.
  EXPECT_EQ(1, tree->disk.IoctlCount(DISKRW_IOCTL_GROW_PARTITION));
  EXPECT_TRUE(tree->disk.Writes().empty());
  EXPECT_EQ(96 * kMB, ItemLength(items[1]));
}

// Asks for 4 MiB more than the block has, so the refusal cannot come from the rule against
// shrinking; the disk must not be asked at all.
TEST_F(ItemsGpt, AFreeBlockIsNeverGrown) {
  ASSERT_TRUE(MakeMacDisk(image));
  Open();
  auto items = Items();
  ASSERT_TRUE(ItemFree(items[2]));
  uint64_t length = ItemLength(items[2]) + 4 * kMB;
  EXPECT_EQ(87u, Tree::Control(items[2], FDISK_IOCTL_GROW, &length, sizeof length));
  EXPECT_EQ(0, tree->disk.IoctlCount(DISKRW_IOCTL_GROW_PARTITION));
}

TEST_F(ItemsGpt, RetainAndUnretainThroughTheDiskItem) {
  ASSERT_TRUE(FromTemplate("hybrid-mac", image, MakeHybridMacDisk));
  Open();
  IFDiskItem* disk = tree->Disk();
  auto items = Items();
  auto id = [&](IFDiskItem* item) { return Tree::Info(item).GptPartition.Gpt.PartitionId; };
  RETAIN_DISK retain;
  // The whole record is cleared because only the first two id slots are filled below.
  std::memset(&retain, 0, sizeof retain);
  retain.PartitionId[0] = id(items[0]);
  retain.PartitionId[1] = id(items[3]);
  uint32_t can = 0;
  ASSERT_EQ(0u, Tree::Control(disk, FDISK_IOCTL_CAN_RETAIN_GPT, &retain, sizeof retain, &can, 4));
  EXPECT_EQ(1u, le::u32(&can));
  EXPECT_EQ(87u, Tree::Control(disk, FDISK_IOCTL_CAN_RETAIN_GPT, &retain, 63, &can, 4));
  EXPECT_EQ(122u, Tree::Control(disk, FDISK_IOCTL_CAN_RETAIN_GPT, &retain, sizeof retain, &can, 3));
  RETAIN_DISK bad = retain;
  bad.PartitionId[0] = id(items[1]);  // slot 0 must be the EFI system partition
  // The question succeeds and answers 0 for an unsuitable choice; the retain code itself, given
  // the same choice further down, fails with 87 and leaves the disk as it was.
  ASSERT_EQ(0u, Tree::Control(disk, FDISK_IOCTL_CAN_RETAIN_GPT, &bad, sizeof bad, &can, 4));
  EXPECT_EQ(0u, le::u32(&can));

  ASSERT_EQ(0u, Tree::Control(disk, FDISK_IOCTL_UNRETAIN_GPT));
  EXPECT_EQ(0u, Tree::Info(disk).GptDisk.Retained);
  ExpectClean();
  auto slots = MbrSlots(image);
  // After the unretain a single 0xEE entry with the largest 32-bit count remains and the mirror
  // slots are empty. A second unretain finds nothing to undo and is refused.
  EXPECT_EQ(0xEE, slots[0].type);
  EXPECT_EQ(0xFFFFFFFFu, slots[0].count);
  EXPECT_EQ(0, slots[1].type);
  EXPECT_EQ(87u, Tree::Control(disk, FDISK_IOCTL_UNRETAIN_GPT));

  EXPECT_EQ(87u, Tree::Control(disk, FDISK_IOCTL_RETAIN_GPT, &bad, sizeof bad));
  EXPECT_EQ(0u, Tree::Info(disk).GptDisk.Retained);
  ASSERT_EQ(0u, Tree::Control(disk, FDISK_IOCTL_RETAIN_GPT, &retain, sizeof retain));
  EXPECT_EQ(1u, Tree::Info(disk).GptDisk.Retained);
  ExpectClean();
  slots = MbrSlots(image);
  EXPECT_EQ(0xEE, slots[0].type);
  // Counted from sector 1, 67583 sectors end at sector 67583, the last one of the ESP. The
  // protective entry thus covers the GPT and the ESP and stops right before HFS+.
  EXPECT_EQ(67583u, slots[0].count);
  EXPECT_EQ(0x06, slots[1].type);
  EXPECT_EQ(272384u, slots[1].start);
}

// The image has three partitions, so one more fits. The protective entry keeps slot 0, HFS+ and
// NTFS keep slots 1 and 2, and the new partition at 197 MiB (sector 403456) takes slot 3, the last
// one.
TEST_F(ItemsGpt, CreatingOnAHybridDiskMirrorsTheNewPartitionUpToFour) {
  ASSERT_TRUE(FromTemplate("hybrid-mac", image, MakeHybridMacDisk));
  Open();
  auto items = Items();
  ASSERT_EQ(0u, Tree::Create(items[4], 0, 16 * kMB, 0, 0));
  ExpectClean();
  auto slots = MbrSlots(image);
  EXPECT_EQ(0xAF, slots[1].type);
  EXPECT_EQ(0x07, slots[2].type);
  // The active flag set by hand in the image survives the rewrite of the MBR.
  EXPECT_EQ(0x80, slots[2].status);
  EXPECT_EQ(403456u, slots[3].start);
  EXPECT_EQ(16 * 2048u, slots[3].count);
  // A fifth partition does not fit beside a hybrid MBR.
  ASSERT_EQ(0u, Tree::Control(tree->Disk(), FDISK_IOCTL_REFRESH));
  items = Items();
  ASSERT_TRUE(ItemFree(items.back()));
  // Not offered either.
  FDISK_GET_CREATE_VOLUME can;
  ASSERT_EQ(
      0u, Tree::Control(items.back(), FDISK_IOCTL_GET_CREATE_VOLUME, nullptr, 0, &can, sizeof can));
  // With the slots full, the limit has to show in all three answers: the create flag is 0, the
  // largest size is 0, and an attempted create fails without adding a partition.
  EXPECT_EQ(0, can.Primary);
  FDISK_GET_CREATE_VOLUME_BASIC range;
  ASSERT_EQ(0u, Tree::Control(items.back(), FDISK_IOCTL_GET_CREATE_VOLUME_BASIC, nullptr, 0, &range,
                              sizeof range));
  EXPECT_EQ(0u, range.MaxSize);
  EXPECT_EQ(FDISK_E_TOO_MANY_RETAINED, Tree::Create(items.back(), 0, 8 * kMB, 0, 0));
  EXPECT_EQ(4u, SgdiskPartitions(image).size());
}

TEST_F(ItemsGpt, OnFourKibibyteSectorsPositionsAreInWholeSectors) {
  ASSERT_TRUE(MakeImage(image, 64 * kMB));
  // The tree is built by hand because Open() expects a GPT disk at 512 bytes per sector, and this
  // image is blank until the convert code below writes a table.
  tree = std::make_unique<Tree>(image, 4096);
  ASSERT_EQ(0u, tree->Open());
  ASSERT_EQ(0u, Tree::Control(tree->Disk(), FDISK_IOCTL_CONVERT_TO_GPT));
  auto items = Items();
  ASSERT_EQ(2u, items.size());  // the reserved partition, then free space
  // The entry array needs only four 4096-byte sectors (2 to 5) after the MBR and the header, so
  // the usable area begins at sector 6.
  EXPECT_EQ(6u * 4096, ItemStart(items[0]));
  uint32_t value = 0;
  EXPECT_EQ(0u, Tree::U32(items[1], FDISK_IOCTL_GET_SECTOR_SIZE, &value));
  EXPECT_EQ(4096u, value);
  PARTITION_INFORMATION_EX made;
  const uint64_t freeStart = ItemStart(items[1]);
  // The offset 12388 rounds down to 12288, three sectors. The end lies 100 + 1000 = 1100 bytes
  // past a sector boundary and rounds down too, which leaves exactly 8 MiB.
  ASSERT_EQ(0u, Tree::Create(items[1], 4096 * 3 + 100, 8 * kMB + 1000, 0, 0, &made));
  // The offset is rounded down to a sector, no leading free block for less
  // than a cylinder; the end is rounded down too.
  EXPECT_EQ(freeStart + 3 * 4096, made.StartingOffset);
  EXPECT_EQ(8 * kMB, made.PartitionLength);
  ASSERT_EQ(0u, Tree::Control(tree->Disk(), FDISK_IOCTL_REFRESH));
  items = Items();
  ASSERT_EQ(3u, items.size());
  FDISK_START_SECTOR start;
  ASSERT_EQ(
      0u, Tree::Control(items[1], FDISK_IOCTL_GET_START_SECTOR, nullptr, 0, &start, sizeof start));
  EXPECT_EQ(made.StartingOffset / 4096, start.StartSector);

  // sgdisk takes an image file as having 512-byte sectors and would look for the header in the
  // wrong place, so it reads the image through a loop device with 4096-byte sectors. The tree
  // checks above run even where no such device can be had.
  Loop4k loop(image);
  if (loop.dev().empty()) VX_MISSING() << "no loop device with 4096-byte sectors";
  std::string text;
  EXPECT_TRUE(SgdiskVerified(loop.dev(), &text)) << text;
  const std::string info = Shell("sgdisk -i 2 " + loop.dev()).out;
  EXPECT_NE(std::string::npos,
            info.find("First sector: " + std::to_string(made.StartingOffset / 4096) + " "))
      << info;
  // 8 MiB in 4096-byte sectors is 2048. The partition is number 2 because the reserved one made by
  // the conversion holds number 1.
  EXPECT_NE(std::string::npos, info.find("Partition size: 2048 sectors")) << info;
}

}  // namespace

}  // namespace items_gpt_test
