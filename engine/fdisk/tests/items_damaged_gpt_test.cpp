// SPDX-License-Identifier: GPL-2.0-or-later
// GPT disks whose entries overlap or leave the usable area, made by sgdisk
// and then damaged by hand: the tree marks those partitions, no edit
// touches them, and a write caused by an edit of another partition puts
// them back byte for byte as they were.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "engine/api/fdisk/volumerwblock.h"
#include "engine/fdisk/src/gpt/gptdisk.h"
#include "engine/fdisk/src/gpt/gptitem.h"
#include "gpt_test_support.h"
#include "items_test_support.h"
#include "testsupport/needs.h"

namespace items_damaged_gpt_test {

namespace {

using namespace itemstest;

constexpr uint64_t kDiskBytes = 64 * kMB;
constexpr uint64_t kSectors = kDiskBytes / 512;
constexpr uint64_t kLast = kSectors - 1;
constexpr uint64_t kArrays[] = {2, kLast - 32};  // where both entry arrays lie

using SlotEdit = std::function<void(FDISK::EfiPartitionEntry* slots)>;

// Applies an edit to the entry arrays of both copies and makes both
// headers' CRCs right again, as a damaged but consistent table.
bool DamageBothCopies(const std::string& image, const SlotEdit& edit) {
  for (const uint64_t arrayLba : kArrays) {
    auto array = ReadBytes(image, arrayLba * 512, 16384);
    if (array.size() != 16384) return false;
    edit(reinterpret_cast<FDISK::EfiPartitionEntry*>(array.data()));
    if (!WriteBytes(image, arrayLba * 512, array.data(), array.size())) return false;
    const uint32_t crc = FDISK::CalculateCrc32(array.data(), 16384);
    const uint64_t headerLba = arrayLba == 2 ? 1 : kLast;
    if (!PatchGptHeader(image, headerLba, [&](uint8_t*, FDISK::EfiPartitionTableHeader* h) {
          h->PartitionEntryArrayCRC32 = crc;
        }))
      return false;
  }
  return true;
}

std::vector<uint8_t> Slot(const std::string& image, uint64_t arrayLba, uint32_t number) {
  return ReadBytes(image, arrayLba * 512 + 128 * (number - 1), 128);
}

FDISK::CGptPartItem* AsGpt(IFDiskItem* item) {
  return static_cast<FDISK::CGptPartItem*>(static_cast<FDISK::CItem*>(item));
}

class DamagedGpt : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool("sgdisk")) VX_MISSING() << "sgdisk missing";
    image_ = dir_.File("damaged.img");
  }
  // ESP 8 MiB, partitions 2 (20 MiB), 3 (5 MiB) and 4 (10 MiB), free
  // space after 4.
  void Make(const SlotEdit& edit) {
    ASSERT_TRUE(SgdiskImage(image_, kDiskBytes,
                            {"-o -n 1:2048:18431 -t 1:ef00 -n 2:18432:59391 -t 2:af00 "
                             "-n 3:59392:69631 -t 3:0700 -n 4:71680:92159 -t 4:0700"}));
    ASSERT_TRUE(DamageBothCopies(image_, edit));
    tree_ = std::make_unique<Tree>(image_);
    ASSERT_EQ(0u, tree_->Open());
  }
  IFDiskItem* ItemOf(uint32_t number) {
    for (IFDiskItem* item : Tree::Children(tree_->Disk()))
      if (!ItemFree(item) && Tree::Info(item).GptPartition.PartitionNumber == number) return item;
    return nullptr;
  }
  std::vector<uint8_t> Tables() const {
    auto primary = ReadBytes(image_, 0, 34 * 512);
    auto backup = ReadBytes(image_, (kLast - 32) * 512, 33 * 512);
    primary.insert(primary.end(), backup.begin(), backup.end());
    return primary;
  }
  // Every code that would change the partition is refused and writes
  // nothing; limits are not offered and delete is not either.
  void ExpectUntouchable(uint32_t number) {
    SCOPED_TRACE("partition " + std::to_string(number));
    IFDiskItem* item = ItemOf(number);
    ASSERT_NE(nullptr, item);
    EXPECT_TRUE(AsGpt(item)->IsError());
    const auto before = Tables();
    tree_->disk.ClearWrites();
    FDISK_RESIZE_MOVE request{}, answer{};
    request.Offset = 0;
    request.Size = ItemLength(item) + 4 * kMB;
    EXPECT_EQ(87u, Tree::Control(item, FDISK_IOCTL_CHECK_RESIZE_MOVE, &request, sizeof request,
                                 &answer, sizeof answer));
    EXPECT_EQ(87u, Tree::Control(item, FDISK_IOCTL_RESIZE_MOVE, &request, sizeof request));
    request.Size = ItemLength(item) - kMB;
    EXPECT_EQ(87u, Tree::Control(item, FDISK_IOCTL_RESIZE_MOVE, &request, sizeof request));
    request.Offset = static_cast<int64_t>(kMB);
    request.Size = ItemLength(item);
    EXPECT_EQ(87u, Tree::Control(item, FDISK_IOCTL_RESIZE_MOVE, &request, sizeof request));
    EXPECT_EQ(87u, Tree::Control(item, FDISK_IOCTL_GET_RESIZE_LIMITS, nullptr, 0, &answer,
                                 sizeof answer));
    uint64_t grown = ItemLength(item) + 4 * kMB;
    EXPECT_EQ(87u, Tree::Control(item, FDISK_IOCTL_GROW, &grown, sizeof grown));
    uint32_t can = 1;
    EXPECT_EQ(0u, Tree::U32(item, FDISK_IOCTL_CAN_DELETE, &can));
    EXPECT_EQ(0u, can);
    EXPECT_EQ(87u, Tree::Control(item, FDISK_IOCTL_DELETE));
    CVolumeRWBlock* block = nullptr;
    ASSERT_EQ(0u, item->CreateRWBlock(&block, false));
    EXPECT_TRUE(block->IsReadOnly());
    block->Destroy();
    EXPECT_TRUE(tree_->disk.Writes().empty());
    EXPECT_EQ(before, Tables());
  }

  TempDir dir_;
  std::string image_;
  std::unique_ptr<Tree> tree_;
};

// Partition 3 moved inside partition 2 (from 20480, as a damaged table may
// hold it): both are marked and never changed; an edit beside them writes
// them back as they were.
TEST_F(DamagedGpt, OverlappingPartitionsAreMarkedAndNeverChanged) {
  Make([](FDISK::EfiPartitionEntry* s) {
    s[2].StartingLBA = 20480;
    s[2].EndingLBA = 30719;
  });
  ExpectUntouchable(2);
  ExpectUntouchable(3);
  EXPECT_FALSE(AsGpt(ItemOf(1))->IsError());
  EXPECT_FALSE(AsGpt(ItemOf(4))->IsError());
  uint32_t can = 0;
  EXPECT_EQ(0u, Tree::U32(ItemOf(4), FDISK_IOCTL_CAN_DELETE, &can));
  EXPECT_EQ(1u, can);

  // Deleting partition 4 rewrites the table; 2 and 3 stay as they were.
  const auto slot2 = Slot(image_, 2, 2), slot3 = Slot(image_, 2, 3);
  ASSERT_EQ(0u, Tree::Control(ItemOf(4), FDISK_IOCTL_DELETE));
  for (const uint64_t arrayLba : kArrays) {
    EXPECT_EQ(slot2, Slot(image_, arrayLba, 2));
    EXPECT_EQ(slot3, Slot(image_, arrayLba, 3));
  }
  const auto parts = SgdiskPartitions(image_);
  ASSERT_EQ(3u, parts.size());
  EXPECT_EQ(20480u, parts[2].first);
  EXPECT_NE(std::string::npos, Shell("sgdisk -v '" + image_ + "'").out.find("overlap"));
}

// A delete beside a marked partition whose write fails puts the tree back
// as it was, the mark included: the partition stays untouchable.
TEST_F(DamagedGpt, AFailedDeleteKeepsTheMarkBesideIt) {
  Make([](FDISK::EfiPartitionEntry* s) {
    s[2].StartingLBA = 20480;
    s[2].EndingLBA = 30719;
  });
  IFDiskItem* esp = ItemOf(1);
  ASSERT_NE(nullptr, esp);
  ASSERT_EQ(static_cast<IFDiskItem*>(ItemOf(2)), esp->GetNext());
  tree_->disk.m_failWritesAt = 2 * 512;  // the primary array
  EXPECT_NE(0u, Tree::Control(esp, FDISK_IOCTL_DELETE));
  tree_->disk.m_failWritesAt = ~0ull;
  EXPECT_EQ(esp, ItemOf(1));
  ExpectUntouchable(2);
  ExpectUntouchable(3);
}

// Entries that leave the usable area, each kept byte for byte through a
// write caused by deleting the ESP.
struct OutsideCase {
  const char* name;
  uint64_t start, end;  // LBAs written into partition 4's slot
};

const OutsideCase kOutside[] = {
    {"IntoTheBackupTable", 71680, kLast - 10},
    {"PastTheDiskEnd", 71680, kLast + 100},
    {"WhollyPastTheDiskEnd", kLast + 10, kLast + 5000},
    {"OverThePrimaryTable", 8, 1000},
    {"EndingBeforeItStarts", 92159, 71680},
};

void PrintTo(const OutsideCase& c, std::ostream* os) { *os << c.name; }

class DamagedGptOutside : public DamagedGpt, public ::testing::WithParamInterface<OutsideCase> {};

TEST_P(DamagedGptOutside, IsMarkedAndWrittenBackAsItWas) {
  const OutsideCase& c = GetParam();
  Make([&](FDISK::EfiPartitionEntry* s) {
    s[3].StartingLBA = c.start;
    s[3].EndingLBA = c.end;
  });
  ExpectUntouchable(4);
  const auto slot4 = Slot(image_, 2, 4);
  ASSERT_EQ(0u, Tree::Control(ItemOf(1), FDISK_IOCTL_DELETE));
  for (const uint64_t arrayLba : kArrays)
    EXPECT_EQ(slot4, Slot(image_, arrayLba, 4)) << "array at " << arrayLba;
  const auto parts = SgdiskPartitions(image_);
  ASSERT_FALSE(parts.empty());
  EXPECT_EQ(2u, parts[0].number);
  // The tree read again shows the same.
  ASSERT_EQ(0u, Tree::Control(tree_->Disk(), FDISK_IOCTL_REFRESH));
  ASSERT_NE(nullptr, ItemOf(4));
  EXPECT_TRUE(AsGpt(ItemOf(4))->IsError());
}

INSTANTIATE_TEST_SUITE_P(Gpt, DamagedGptOutside, ::testing::ValuesIn(kOutside),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace items_damaged_gpt_test
