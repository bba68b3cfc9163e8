// SPDX-License-Identifier: GPL-2.0-or-later
// Planning a copy of the demo disk (FAT32, HFS+, NTFS) onto a larger and a
// smaller disk, keeping the source's positions or resizing in proportion.
// sfdisk -d of the source and of the target judge the plan: kept
// positions are the source's, a proportional plan fills the target's
// usable area without overlaps, every partition within its bounds.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/handles.h"
#include "engine/diskfacet/diskfacetxml.h"
#include "engine/platform/omvl/hostservices.h"
#include "engine/stub1/copy/copydiskplan.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "mirel/errorcodes.h"
#include "prim/byteorder.h"

namespace {

using vxscan::kDemoEfi;
using vxscan::kDemoMac;
using vxscan::kDemoWin;
using vxscan::Sh;

struct SfEntry {
  uint64_t start, size;
};

// The entries and the usable area of a GPT image as sfdisk dumps them.
struct SfDump {
  std::vector<SfEntry> entries;
  uint64_t firstLba = 0, lastLba = 0;
};

SfDump Dump(const std::string& image) {
  SfDump d;
  const std::string text = Sh("sfdisk -d '" + image + "'");
  size_t at = 0;
  while (at < text.size()) {
    const size_t nl = text.find('\n', at);
    const std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    unsigned long long a = 0, b = 0;
    if (std::sscanf(line.c_str(), "first-lba: %llu", &a) == 1) d.firstLba = a;
    if (std::sscanf(line.c_str(), "last-lba: %llu", &a) == 1) d.lastLba = a;
    const size_t colon = line.find(" : start=");
    if (colon != std::string::npos &&
        std::sscanf(line.c_str() + colon, " : start= %llu, size= %llu", &a, &b) == 2)
      d.entries.push_back({a, b});
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return d;
}

class CopyDiskPlan : public vxscan::ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    source_ = DemoImage();
    large_ = Image("large.img", 400u << 20);
    small_ = Image("small.img", 180u << 20);
    int st = -1;
    Sh("sgdisk -o '" + large_ + "' && sgdisk -o '" + small_ + "'", &st);
    ASSERT_EQ(st, 0);
    Scan({source_, large_, small_}, true);
  }

  // A request for the demo disk's three partitions onto the disk of slot.
  std::vector<uint8_t> Request(uint32_t slot, uint16_t flags, uint16_t entryFlags) {
    std::vector<uint8_t> block(sizeof(ACT_COPY_DISK_IOSTRUCT) + 3 * sizeof(COPY_PARTITION_INFO), 0);
    auto* r = reinterpret_cast<ACT_COPY_DISK_IOSTRUCT*>(block.data());
    r->sourceHandle = HandleOf(Disk(0));
    r->targetHandle = HandleOf(Disk(slot));
    r->flags = flags;
    r->partitionsNumber = 3;
    uint32_t i = 0;
    for (uint64_t start : {kDemoEfi, kDemoMac, kDemoWin}) {
      COPY_PARTITION_INFO* e = CopyDiskEntry(r, i++);
      e->sourceHandle = HandleOf(Disk(0)->GetPartByStart(start));
      e->flags = entryFlags;
    }
    return block;
  }

  // Checks and prepares the request and plans it; the planner's answer.
  uint32_t Plan(std::vector<uint8_t>* block, FDISK::DISK_PARTITIONING_FACET** planned) {
    auto* r = reinterpret_cast<ACT_COPY_DISK_IOSTRUCT*>(block->data());
    CDisk *from = nullptr, *to = nullptr;
    EXPECT_EQ(CopyDisk_CheckParams(man_, r, static_cast<uint32_t>(block->size()), &from, &to),
              JRV_OK);
    if (!from || !to) return ~0u;
    DISK_PARTITIONING_CALCULATE_OPTIONS o{};
    FDISK::DISK_PARTITIONING_FACET* facet = nullptr;
    EXPECT_EQ(CopyDisk_PrepareParams(man_, r, from, to, &o, &facet), JRV_OK);
    if (!facet) return ~0u;
    const uint32_t answer = FDISK::CopyDisk_CalculatePartitioning(
        OMVL_GetMemoryManager(), facet, o.bResizeProportionaly != 0, true, o.bAlignPartitions != 0,
        o.newStart, o.newSize, &o.geometry, o.dstFirstUsableSector, o.dstLastUsableSector, planned);
    // Every planned record names its source partition.
    for (uint32_t i = 0; *planned && i < (*planned)->PartitionsNumber; ++i) {
      uint64_t tag = 0;
      std::memcpy(&tag, (*planned)->Entry(i).Tag, sizeof tag);
      EXPECT_EQ(tag, HandleOf(Disk(0)->GetPartByStart(facet->Entry(i).Start))) << i;
    }
    diskfacet::FreeFacet(facet);
    return answer;
  }

  std::string source_, large_, small_;
};

TEST_F(CopyDiskPlan, KeptPositionsOntoALargerDiskAreTheSourcesOwn) {
  std::vector<uint8_t> block = Request(1, COPYDISK_KEEP_LAYOUT, 0);
  FDISK::DISK_PARTITIONING_FACET* planned = nullptr;
  ASSERT_EQ(Plan(&block, &planned), 0u);
  ASSERT_NE(planned, nullptr);
  const SfDump src = Dump(source_), dst = Dump(large_);
  ASSERT_EQ(src.entries.size(), 3u);
  ASSERT_EQ(planned->PartitionsNumber, 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(planned->Entry(i).Start, src.entries[i].start) << i;
    EXPECT_EQ(planned->Entry(i).Size, src.entries[i].size) << i;
  }
  // The whole usable area was planned over and written back.
  const auto* r = reinterpret_cast<const ACT_COPY_DISK_IOSTRUCT*>(block.data());
  EXPECT_EQ(r->NewStart, dst.firstLba);
  EXPECT_EQ(r->NewSize, dst.lastLba - dst.firstLba + 1);
  diskfacet::FreeFacet(planned);
}

struct Proportional {
  const char* what;
  uint32_t slot;
  bool grows;
};

TEST_F(CopyDiskPlan, AProportionalPlanFillsTheTargetWithinEachPartitionsBounds) {
  const SfDump src = Dump(source_);
  ASSERT_EQ(src.entries.size(), 3u);
  for (const Proportional& c :
       {Proportional{"larger", 1, true}, Proportional{"smaller", 2, false}}) {
    SCOPED_TRACE(c.what);
    const SfDump dst = Dump(c.slot == 1 ? large_ : small_);
    std::vector<uint8_t> block = Request(c.slot, COPYDISK_RESIZE_PROPORTIONALY, COPYPART_RESIZE);
    FDISK::DISK_PARTITIONING_FACET* planned = nullptr;
    ASSERT_EQ(Plan(&block, &planned), 0u);
    ASSERT_NE(planned, nullptr);
    ASSERT_EQ(planned->PartitionsNumber, 3u);
    uint64_t end = dst.firstLba;
    for (uint32_t i = 0; i < 3; ++i) {
      const auto& e = planned->Entry(i);
      SCOPED_TRACE("record " + std::to_string(i));
      EXPECT_GE(e.Start, end);
      EXPECT_GE(e.Size, e.MinSize);
      EXPECT_LE(e.Size, e.MaxSize);
      if (c.grows) {
        EXPECT_GE(e.Size, src.entries[i].size);
      } else {
        EXPECT_LE(e.Size, src.entries[i].size);
      }
      end = e.Start + e.Size;
    }
    EXPECT_LE(end - 1, dst.lastLba);
    // The room is handed out: less than a cylinder of 1 MiB stays over.
    EXPECT_LT(dst.lastLba + 1 - end, 2048u * 2);
    diskfacet::FreeFacet(planned);
  }
}

struct BadRequest {
  const char* what;
  void (*change)(ACT_COPY_DISK_IOSTRUCT*, CDisk* source);
  JRV_STATUS expected;
};

const BadRequest kBadRequests[] = {
    {"the same disk twice",
     [](ACT_COPY_DISK_IOSTRUCT* r, CDisk*) { r->targetHandle = r->sourceHandle; },
     JRV_E_DISK_NOT_VALID},
    {"proportional and kept positions",
     [](ACT_COPY_DISK_IOSTRUCT* r, CDisk*) {
       r->flags = COPYDISK_RESIZE_PROPORTIONALY | COPYDISK_KEEP_LAYOUT;
     },
     JRV_E_BAD_PARAMETER},
    {"no entries", [](ACT_COPY_DISK_IOSTRUCT* r, CDisk*) { r->partitionsNumber = 0; },
     JRV_E_BAD_PARAMETER},
    {"more entries than the block holds",
     [](ACT_COPY_DISK_IOSTRUCT* r, CDisk*) { r->partitionsNumber = 4; }, JRV_E_PARAM_TOO_SMALL},
    {"a new size with kept positions",
     [](ACT_COPY_DISK_IOSTRUCT* r, CDisk*) {
       r->flags = COPYDISK_KEEP_LAYOUT;
       CopyDiskEntry(r, 0)->newSize = 100000;
     },
     JRV_E_BAD_PARAMETER},
    {"a partition of another disk",
     [](ACT_COPY_DISK_IOSTRUCT* r, CDisk*) {
       auto* target = static_cast<CDisk*>(ObjectFromHandle(r->targetHandle));
       CopyDiskEntry(r, 1)->sourceHandle = HandleOf(target->GetFirstPartition());
     },
     JRV_E_DISK_NOT_VALID},
    {"a cylinder too large",
     [](ACT_COPY_DISK_IOSTRUCT* r, CDisk*) {
       r->destinationAlignment = 4;
       r->destinationSectorsPerTrack = 1024;
       r->destinationTracksPerCylinder = 1024;
     },
     JRV_E_BAD_PARAMETER},
};

TEST_F(CopyDiskPlan, RequestsBreakingARuleAreRefused) {
  for (const BadRequest& c : kBadRequests) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> block = Request(1, 0, COPYPART_RESIZE);
    auto* r = reinterpret_cast<ACT_COPY_DISK_IOSTRUCT*>(block.data());
    c.change(r, Disk(0));
    CDisk *from = nullptr, *to = nullptr;
    EXPECT_EQ(CopyDisk_CheckParams(man_, r, static_cast<uint32_t>(block.size()), &from, &to),
              c.expected);
  }
  // A new size outside what the partition allows, found while the facet
  // is built.
  std::vector<uint8_t> block = Request(1, 0, COPYPART_RESIZE);
  auto* r = reinterpret_cast<ACT_COPY_DISK_IOSTRUCT*>(block.data());
  CopyDiskEntry(r, 2)->newSize = 16;
  CDisk *from = nullptr, *to = nullptr;
  ASSERT_EQ(CopyDisk_CheckParams(man_, r, static_cast<uint32_t>(block.size()), &from, &to), JRV_OK);
  DISK_PARTITIONING_CALCULATE_OPTIONS o{};
  FDISK::DISK_PARTITIONING_FACET* facet = nullptr;
  EXPECT_EQ(CopyDisk_PrepareParams(man_, r, from, to, &o, &facet), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(facet, nullptr);
}

TEST_F(CopyDiskPlan, AnAreaToTheDisksLastSectorStopsBeforeTheBackupTable) {
  const SfDump dst = Dump(large_);
  std::vector<uint8_t> block = Request(1, COPYDISK_KEEP_LAYOUT, 0);
  auto* r = reinterpret_cast<ACT_COPY_DISK_IOSTRUCT*>(block.data());
  r->NewStart = 4096;
  r->NewSize = (400u << 11) - 4096;  // to the disk's last sector
  CDisk *from = nullptr, *to = nullptr;
  ASSERT_EQ(CopyDisk_CheckParams(man_, r, static_cast<uint32_t>(block.size()), &from, &to), JRV_OK);
  DISK_PARTITIONING_CALCULATE_OPTIONS o{};
  FDISK::DISK_PARTITIONING_FACET* facet = nullptr;
  ASSERT_EQ(CopyDisk_PrepareParams(man_, r, from, to, &o, &facet), JRV_OK);
  EXPECT_EQ(r->NewStart, 4096u);
  EXPECT_EQ(r->NewStart + r->NewSize - 1, dst.lastLba);
  EXPECT_EQ(o.dstLastUsableSector, dst.lastLba);
  diskfacet::FreeFacet(facet);
}

TEST_F(CopyDiskPlan, TheSmallestTargetAreaHoldsThePlanAndALittleLessDoesNot) {
  constexpr int32_t kCopyDiskMinMax = 31;
  std::vector<uint8_t> request = Request(1, COPYDISK_RESIZE_PROPORTIONALY, COPYPART_RESIZE);
  std::vector<uint8_t> block(16, 0);
  block.insert(block.end(), request.begin(), request.end());
  ASSERT_EQ(man_->ActCodes(kCopyDiskMinMax, block.data(), static_cast<uint32_t>(block.size())),
            JRV_OK);
  const uint64_t smallest = le::get<uint64_t>(block.data());
  const uint64_t largest = le::get<uint64_t>(block.data() + 8);
  ASSERT_GT(smallest, 0u);
  // The largest area is never below the smallest, also when the largest
  // layout stops fitting before its last partition.
  EXPECT_GE(largest, smallest);
  // The sum of what the partitions need at least, and no more than the
  // source's extent once they may not shrink.
  EXPECT_LE(smallest, kDemoWin + (kDemoWin - kDemoMac) * 2);
  for (const auto& [area, fits] :
       {std::pair{smallest, true}, {smallest - 4096, false}, {largest, true}}) {
    SCOPED_TRACE(area);
    std::vector<uint8_t> b = request;
    auto* r = reinterpret_cast<ACT_COPY_DISK_IOSTRUCT*>(b.data());
    r->NewStart = 0;  // the first usable sector, where the sizes count from
    r->NewSize = area;
    FDISK::DISK_PARTITIONING_FACET* planned = nullptr;
    const uint32_t answer = Plan(&b, &planned);
    EXPECT_EQ(answer == 0, fits) << std::hex << answer;
    diskfacet::FreeFacet(planned);
  }
  // A short block is refused before anything is looked at.
  EXPECT_EQ(man_->ActCodes(kCopyDiskMinMax, block.data(), 6170), JRV_E_PARAM_TOO_SMALL);
}

}  // namespace
