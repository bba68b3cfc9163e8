// SPDX-License-Identifier: GPL-2.0-or-later
// The smallest size of each partition of a disk copy once its exclusion
// lists leave files out, asked through stubAct over a scanned MBR disk
// with an NTFS partition (a big file among a few small ones) and an empty
// GPT target. ntfsinfo says how many clusters the volume uses; the big
// file's size is known from its making. The plan must take the estimate
// as the partition's smallest size, and nothing on either disk changes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/api/actblocks_copy.h"
#include "engine/base/handles.h"
#include "engine/diskfacet/diskfacetxml.h"
#include "engine/stub1/copy/copydiskplan.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/services/customliststore.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "mirel/errorcodes.h"
#include "testsupport/files.h"
#include "testsupport/textpattern.h"

namespace copydisk_estimate_test {

namespace {

using vxscan::Sh;

constexpr int32_t kEstimate = 34;
constexpr uint64_t kNtfs = 2048, kNtfsSectors = 131072, kCluster = 4096;
constexpr uint64_t kBig = 8u << 20;

// A multi-string of masks.
std::string Masks(std::initializer_list<const char*> masks) {
  std::string out;
  for (const char* m : masks) out.append(m).push_back('\0');
  out.push_back('\0');
  return out;
}

uint64_t ListOf(const std::string& masks) {
  uint32_t error = 0;
  return CustomListStore::AddCustomList(masks.data(), static_cast<uint32_t>(masks.size()), &error);
}

class CopyDiskEstimate : public vxscan::ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const char* tool : {"mkntfs", "ntfscp", "ntfsinfo", "sgdisk"})
      if (!vxscan::Have(tool)) VX_MISSING() << tool << " missing";
    source_ = Image("source.img", 80ull << 20);
    target_ = Image("target.img", 80ull << 20);
    volume_ = source_ + ".ntfs";
    int st = 0;
    std::string out = Sh("printf 'start=2048,size=131072,type=7\\n' | sfdisk -q '" + source_ +
                             "' && truncate -s " + std::to_string(kNtfsSectors * 512) + " '" +
                             volume_ + "' && mkntfs -F -Q -q -c 4096 -p 2048 -H 255 -S 63 '" +
                             volume_ + "' && sgdisk -o '" + target_ + "'",
                         &st);
    ASSERT_EQ(st, 0) << out;
    const struct {
      const char* name;
      size_t bytes;
    } files[] = {{"big.bin", kBig}, {"small.txt", 300}, {"data.bin", 200000}};
    for (const auto& f : files) {
      const std::string host = source_ + "." + f.name;
      std::string bytes(f.bytes, '\0');
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7919 >> 5);
      ASSERT_TRUE(vxtest::WriteFileBytes(host, bytes));
      out = Sh("ntfscp -f '" + volume_ + "' '" + host + "' " + f.name, &st);
      ASSERT_EQ(st, 0) << out;
    }
    out = Sh("dd if='" + volume_ + "' of='" + source_ + "' bs=1M seek=1 conv=notrunc status=none",
             &st);
    ASSERT_EQ(st, 0) << out;
    before_ = Sums();
    Scan({source_, target_});
    ASSERT_TRUE(Disk(0) && Disk(1));
    ntfs_ = Disk(0)->GetPartByStart(kNtfs);
    ASSERT_NE(ntfs_, nullptr);
  }
  void TearDown() override {
    CustomListStore::ClearCustomLists();
    ScanTest::TearDown();
  }

  std::string Sums() { return Sh("md5sum '" + source_ + "' '" + target_ + "'"); }

  uint64_t NtfsInfo(const std::string& label) {
    const std::string out = Sh("ntfsinfo -m '" + volume_ + "'");
    vxtest::PatternGroups m;
    if (!vxtest::TextPattern(label + ":?\\s*(\\d+)").Finds(out, &m)) return 0;
    return std::stoull(m[1]);
  }
  uint64_t UsedSectors() {
    return (NtfsInfo("Volume Size in Clusters") - NtfsInfo("Free Clusters")) * kCluster / 512;
  }

  // A request naming the NTFS partition once.
  std::vector<uint8_t> Request(uint16_t entryFlags) {
    std::vector<uint8_t> block(sizeof(ACT_COPY_DISK_IOSTRUCT) + sizeof(COPY_PARTITION_INFO), 0);
    auto* r = reinterpret_cast<ACT_COPY_DISK_IOSTRUCT*>(block.data());
    r->sourceHandle = HandleOf(Disk(0));
    r->targetHandle = HandleOf(Disk(1));
    r->flags = COPYDISK_RESIZE_PROPORTIONALY;
    r->partitionsNumber = 1;
    COPY_PARTITION_INFO* e = CopyDiskEntry(r, 0);
    e->sourceHandle = HandleOf(ntfs_);
    e->flags = entryFlags;
    return block;
  }
  static COPY_PARTITION_INFO* Entry(std::vector<uint8_t>* block) {
    return CopyDiskEntry(reinterpret_cast<ACT_COPY_DISK_IOSTRUCT*>(block->data()), 0);
  }
  static ACT_COPY_DISK_IOSTRUCT* Head(std::vector<uint8_t>* block) {
    return reinterpret_cast<ACT_COPY_DISK_IOSTRUCT*>(block->data());
  }
  JRV_STATUS Estimate(std::vector<uint8_t>* block) {
    return man_->ActCodes(kEstimate, block->data(), static_cast<uint32_t>(block->size()));
  }

  std::string source_, target_, volume_, before_;
  CPartition* ntfs_ = nullptr;
};

// Wherever the masks come from (the entry, the disk, the further list),
// the estimate leaves out the big file and only it. Without the entry's
// estimate option the masks name the user files that stay: the others
// (here data.bin) are left out.
TEST_F(CopyDiskEstimate, MasksFromEveryListLeaveOutTheMaskedFile) {
  const uint64_t used = UsedSectors();
  ASSERT_GT(used, kBig / 512);
  const uint64_t withoutBig = used - kBig / 512;
  const uint64_t withoutData = used - (200000 + kCluster - 1) / kCluster * kCluster / 512;
  const uint64_t big = ListOf(Masks({"big.bin"}));
  const uint64_t nothing = ListOf(Masks({"/nothing.here"}));
  ASSERT_NE(big, 0u);
  ASSERT_NE(nothing, 0u);
  constexpr uint16_t kLeaveOut = COPYPART_RESIZE | COPYPART_ESTIMATE_OPTION;
  struct Case {
    const char* name;
    uint16_t flags;
    uint64_t entry, disk, further;
    uint64_t expected;
  };
  const Case cases[] = {
      {"entry", kLeaveOut, big, 0, 0, withoutBig},
      {"disk", kLeaveOut, 0, big, 0, withoutBig},
      {"further", kLeaveOut, 0, 0, big, withoutBig},
      {"all three, joined once", kLeaveOut, big, big, big, withoutBig},
      {"a mask that matches nothing", kLeaveOut, nothing, 0, 0, used},
      {"masks of what stays", COPYPART_RESIZE, big, 0, 0, withoutData},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> block = Request(c.flags);
    Entry(&block)->excludeMasks = c.entry;
    Head(&block)->diskExcludeMasks = c.disk;
    Head(&block)->furtherExcludeMasks = c.further;
    EXPECT_EQ(Estimate(&block), JRV_OK) << c.name;
    EXPECT_EQ(Entry(&block)->estimatedMinSize, c.expected) << c.name;
  }
  EXPECT_EQ(Sums(), before_);
}

// Without exclusions, or when the entry fixes the partition's size, the
// answer is the partition's smallest size on the target, masks or not.
TEST_F(CopyDiskEstimate, AnEntryThatCannotShrinkGetsItsSmallestSize) {
  const uint64_t smallest = ntfs_->GetMinSize(Disk(1), 0);
  ASSERT_GT(smallest, UsedSectors() - kBig / 512);
  const uint64_t big = ListOf(Masks({"big.bin"}));
  struct Case {
    const char* name;
    uint16_t flags;
    uint64_t newSize, masks;
  };
  const Case cases[] = {
      {"no lists", COPYPART_RESIZE, 0, 0},
      {"no resize allowed", 0, 0, big},
      {"sector by sector", COPYPART_RESIZE | COPYPART_ONE_TO_ONE, 0, big},
      {"a size of its own", COPYPART_RESIZE, 100000, big},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> block = Request(c.flags);
    Entry(&block)->newSize = c.newSize;
    Entry(&block)->excludeMasks = c.masks;
    Entry(&block)->estimatedMinSize = 1;
    EXPECT_EQ(Estimate(&block), JRV_OK) << c.name;
    EXPECT_EQ(Entry(&block)->estimatedMinSize, smallest) << c.name;
  }
}

// The plan takes the estimate as the partition's smallest size: both are
// counted in sectors.
TEST_F(CopyDiskEstimate, ThePlanShrinksThePartitionToTheEstimate) {
  std::vector<uint8_t> block = Request(COPYPART_RESIZE | COPYPART_ESTIMATE_OPTION);
  Entry(&block)->excludeMasks = ListOf(Masks({"big.bin"}));
  ASSERT_EQ(Estimate(&block), JRV_OK);
  const uint64_t estimate = Entry(&block)->estimatedMinSize;
  ASSERT_LT(estimate, ntfs_->GetMinSize(Disk(1), 0));
  CDisk *from = nullptr, *to = nullptr;
  ASSERT_EQ(
      CopyDisk_CheckParams(man_, Head(&block), static_cast<uint32_t>(block.size()), &from, &to),
      JRV_OK);
  DISK_PARTITIONING_CALCULATE_OPTIONS o{};
  FDISK::DISK_PARTITIONING_FACET* facet = nullptr;
  ASSERT_EQ(CopyDisk_PrepareParams(man_, Head(&block), from, to, &o, &facet), JRV_OK);
  ASSERT_NE(facet, nullptr);
  EXPECT_EQ(facet->Entry(0).MinSize, estimate);
  diskfacet::FreeFacet(facet);
}

TEST_F(CopyDiskEstimate, BadRequestsAreRefused) {
  std::vector<uint8_t> block = Request(COPYPART_RESIZE);
  EXPECT_EQ(man_->ActCodes(kEstimate, nullptr, static_cast<uint32_t>(block.size())),
            JRV_E_BAD_PARAMETER);
  EXPECT_EQ(man_->ActCodes(kEstimate, block.data(), 6154), JRV_E_PARAM_TOO_SMALL);
  // A count the block cannot hold is never read past its end.
  Head(&block)->partitionsNumber = 2;
  EXPECT_EQ(Estimate(&block), JRV_E_PARAM_TOO_SMALL);
  Head(&block)->partitionsNumber = 1;
  // A target that is no disk.
  Head(&block)->targetHandle = HandleOf(ntfs_);
  std::memset(&Head(&block)->targetId, 0, sizeof(ObjID_tag));
  EXPECT_NE(Estimate(&block), JRV_OK);
  EXPECT_EQ(Sums(), before_);
}

}  // namespace

}  // namespace copydisk_estimate_test
