// SPDX-License-Identifier: GPL-2.0-or-later
// Hybrid MBRs as sgdisk -h makes them, with and without the EFI system
// partition mirrored in a slot of its own, through partitions created and
// deleted with the item tree: after every edit sgdisk -v finds no problem,
// no two MBR entries overlap, the 0xEE cover ends before the first mirror
// and every mirror keeps its type and active flag.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "gpt_test_support.h"
#include "items_test_support.h"
#include "testsupport/needs.h"

namespace items_hybrid_test {

namespace {

using namespace itemstest;

constexpr uint64_t kDiskBytes = 128 * kMB;
// NTFS ends 16 MiB before the disk's last usable sector: room for a new
// partition.
constexpr char kRecipe[] =
    "-o -n 1:2048:+16M -t 1:ef00 -n 2:0:+40M -t 2:af00 -n 3:0:-16M -t 3:0700";

struct HybridKind {
  const char* name;
  const char* mirrors;  // the argument of sgdisk -h
};

const HybridKind kKinds[] = {
    {"EspCovered", "2:3"},
    {"EspMirrored", "1:2:3"},
};

struct Mirror {
  uint8_t type;
  uint8_t status;
};

class HybridDisk : public ::testing::Test {
 protected:
  void Make(const HybridKind& kind) {
    if (!HaveTool("sgdisk") || !HaveTool("gdisk")) VX_MISSING() << "gptfdisk missing";
    image_ = dir_.File("hybrid.img");
    // -h only takes effect as a call of its own.
    ASSERT_TRUE(SgdiskImage(image_, kDiskBytes, {kRecipe, std::string("-h ") + kind.mirrors}));
    // Windows starts from the NTFS mirror.
    auto slots = MbrSlots(image_);
    for (int i = 0; i < 4; ++i) {
      if (slots[i].type != 0x07) continue;
      const uint8_t active = 0x80;
      ASSERT_TRUE(WriteBytes(image_, 446 + 16 * i, &active, 1));
    }
    ASSERT_NE(std::string::npos, Shell("gdisk -l '" + image_ + "'").out.find("MBR: hybrid"));
    // What each mirrored partition's slot holds now, by partition number.
    for (const auto& p : SgdiskPartitions(image_)) {
      for (const auto& s : MbrSlots(image_)) {
        if (s.type == 0 || s.type == 0xEE) continue;
        if (s.start == p.first && s.start + s.count - 1 == p.last)
          mirrors_[p.number] = {s.type, s.status};
      }
    }
    tree_ = std::make_unique<Tree>(image_);
    ASSERT_EQ(0u, tree_->Open());
    ASSERT_EQ(1u, Tree::Info(tree_->Disk()).GptDisk.Retained);
  }

  IFDiskItem* ItemOf(uint32_t number) {
    for (IFDiskItem* item : Tree::Children(tree_->Disk())) {
      const FDISK_ITEM info = Tree::Info(item);
      if (!ItemFree(item) && info.GptPartition.PartitionNumber == number) return item;
    }
    return nullptr;
  }

  // sector 0 against the GPT as sgdisk reads it.
  void ExpectSoundHybrid(const std::string& when) {
    SCOPED_TRACE(when);
    std::string verify;
    EXPECT_TRUE(SgdiskVerified(image_, &verify)) << verify;
    EXPECT_EQ(std::string::npos, verify.find("overlap")) << verify;
    EXPECT_NE(std::string::npos, Shell("gdisk -l '" + image_ + "'").out.find("MBR: hybrid"));
    const auto parts = SgdiskPartitions(image_);
    const auto slots = MbrSlots(image_);
    ASSERT_EQ(4u, slots.size());
    // No two used slots share a sector.
    for (int i = 0; i < 4; ++i)
      for (int j = i + 1; j < 4; ++j) {
        if (!slots[i].type || !slots[j].type) continue;
        const uint64_t a0 = slots[i].start, a1 = a0 + slots[i].count;
        const uint64_t b0 = slots[j].start, b1 = b0 + slots[j].count;
        EXPECT_TRUE(a1 <= b0 || b1 <= a0) << "MBR slots " << i << " and " << j << " overlap";
      }
    // Slot 0 is the cover from LBA 1; it reaches no mirrored partition.
    EXPECT_EQ(0xEE, slots[0].type);
    EXPECT_EQ(1u, slots[0].start);
    uint64_t firstMirror = UINT64_MAX;
    for (const auto& [number, mirror] : mirrors_) {
      const SgPartition* p = nullptr;
      for (const auto& q : parts)
        if (q.number == number) p = &q;
      ASSERT_NE(nullptr, p);
      bool found = false;
      for (int i = 1; i < 4; ++i) {
        if (slots[i].start != p->first || slots[i].start + slots[i].count - 1 != p->last) continue;
        found = true;
        EXPECT_EQ(mirror.type, slots[i].type) << "partition " << number;
        EXPECT_EQ(mirror.status, slots[i].status) << "partition " << number;
      }
      EXPECT_TRUE(found) << "partition " << number << " lost its mirror";
      if (p->first < firstMirror) firstMirror = p->first;
    }
    EXPECT_LE(1u + slots[0].count, firstMirror);
  }

  TempDir dir_;
  std::string image_;
  std::map<uint32_t, Mirror> mirrors_;
  std::unique_ptr<Tree> tree_;
};

// Creating and deleting partitions rewrites the hybrid from the tree: the
// cover stays in slot 0, and a partition it covers gets no slot besides.
class HybridCreateDelete : public HybridDisk, public ::testing::WithParamInterface<HybridKind> {
 protected:
  void SetUp() override { Make(GetParam()); }
};

TEST_P(HybridCreateDelete, CreateAndDeleteKeepTheHybrid) {
  IFDiskItem* ntfs = ItemOf(3);
  ASSERT_NE(nullptr, ntfs);
  auto items = Tree::Children(tree_->Disk());
  ASSERT_TRUE(ItemFree(items.back()));
  ASSERT_EQ(0u, Tree::Create(items.back(), 0, 8 * kMB, 0, 0));
  ExpectSoundHybrid("after create");
  ASSERT_EQ(0u, Tree::Control(tree_->Disk(), FDISK_IOCTL_REFRESH));
  ASSERT_EQ(4u, SgdiskPartitions(image_).size());
  ASSERT_EQ(0u, Tree::Control(ItemOf(3), FDISK_IOCTL_DELETE));
  mirrors_.erase(3);
  ExpectSoundHybrid("after delete");
  ASSERT_EQ(0u, Tree::Control(tree_->Disk(), FDISK_IOCTL_REFRESH));
  EXPECT_EQ(1u, Tree::Info(tree_->Disk()).GptDisk.Retained);
}

INSTANTIATE_TEST_SUITE_P(Hybrid, HybridCreateDelete, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace items_hybrid_test
