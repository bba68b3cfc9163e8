// SPDX-License-Identifier: GPL-2.0-or-later
// An MBR disk with two primary FAT32 partitions and an extended partition
// holding two logical FAT32 partitions, copied partition by partition
// through the disk-copy action onto a larger and a smaller disk. Judged
// from outside: sfdisk -d shows the planned layout with the logical
// partitions inside the planned extended partition, sfdisk -V finds the
// table sound, fsck.fat -n finds every copy clean and mtools reads the
// source's files back from each. A copy cut at a write (the extended boot
// records' writes among the sampled ones) leaves a sound table whose
// entries are a run of the planned ones, each over a whole copy.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/api/actblocks_copy.h"
#include "engine/base/handles.h"
#include "engine/diskfacet/diskfacetxml.h"
#include "engine/platform/omvl/hostservices.h"
#include "engine/stub1/copy/copydiskplan.h"
#include "engine/stub1/tests/copy/copydisk_testing.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "mirel/errorcodes.h"
#include "testsupport/filedigest.h"
#include "testsupport/filerange.h"
#include "testsupport/tempdir.h"

namespace copy_disk_logical_test {

namespace {

using vxcopy::Extent;
using vxscan::Sh;

using vxcopy::kExtendedStart;
using vxcopy::kStarts;
using vxcopy::MakeMbrSourceWithLogicals;

bool IsExtendedType(const std::string& type) { return type == "5" || type == "f" || type == "85"; }

// The plan's records and extended partition.
struct Layout {
  std::vector<Extent> records;
  bool extended = false;
  Extent extendedExtent;
};

// A table as sfdisk dumps it: the extended entry apart from the others.
struct Table {
  std::vector<vxscan::SfPart> volumes;
  std::vector<vxscan::SfPart> extended;
};
Table ReadTable(const std::string& image) {
  Table t;
  for (const vxscan::SfPart& p : vxscan::SfdiskDump(image))
    (IsExtendedType(p.type) ? t.extended : t.volumes).push_back(p);
  return t;
}

struct Target {
  const char* what;
  uint64_t mib;
  uint16_t flags;
};
constexpr uint16_t kPacked = 0;  // neither kept positions nor resized

class CopyDiskLogical : public vxcopy::CopyDiskTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const char* tool : {"sfdisk", "mkfs.fat", "fsck.fat", "mcopy", "mdir", "mtype", "mmd"})
      if (!vxscan::Have(tool)) VX_MISSING() << tool << " missing";
  }

  // A fresh copy of the source (made once per test program) and an empty
  // MBR target of that size.
  void MakeDisks(uint64_t targetMib) {
    static std::unique_ptr<vxtest::TempDir> cache;
    static std::string made;
    if (!cache) {
      cache = std::make_unique<vxtest::TempDir>();
      made = MakeMbrSourceWithLogicals(cache->file("source.img"));
    }
    ASSERT_EQ(made, "");
    source_ = dir_ / "source.img";
    Sh("cp --sparse=always '" + cache->file("source.img") + "' '" + source_ + "'");
    NewTarget(targetMib);
  }
  void NewTarget(uint64_t mib) {
    int st = -1;
    Sh("rm -f '" + (dir_ / "target.img") + "'", &st);
    target_ = Image("target.img", mib << 20);
    Sh("echo 'label: dos' | sfdisk -q '" + target_ + "'", &st);
    ASSERT_EQ(st, 0);
  }

  // A request for the four volumes in disk order.
  std::vector<uint8_t> Request(uint16_t flags) {
    std::vector<uint8_t> block(sizeof(ACT_COPY_DISK_IOSTRUCT) + 4 * sizeof(COPY_PARTITION_INFO), 0);
    auto* r = reinterpret_cast<ACT_COPY_DISK_IOSTRUCT*>(block.data());
    r->sourceHandle = HandleOf(Disk(0));
    r->targetHandle = HandleOf(Disk(1));
    r->flags = flags;
    r->destinationAlignment = 1;
    r->partitionsNumber = 4;
    uint32_t i = 0;
    for (uint64_t start : kStarts) {
      COPY_PARTITION_INFO* e = CopyDiskEntry(r, i++);
      CPartition* p = Disk(0)->GetPartByStart(start);
      EXPECT_NE(p, nullptr) << start;
      e->sourceHandle = HandleOf(p);
      e->flags = (flags & COPYDISK_RESIZE_PROPORTIONALY) ? COPYPART_RESIZE : 0;
    }
    return block;
  }

  // The layout the planner makes of the request, on the model only.
  Layout Planned(std::vector<uint8_t> block) {
    Layout out;
    WithPlannedFacet(std::move(block), [&out](const FDISK::DISK_PARTITIONING_FACET& planned) {
      for (uint32_t i = 0; i < planned.PartitionsNumber; ++i)
        if (!planned.Entry(i).Fre)
          out.records.push_back({planned.Entry(i).Start, planned.Entry(i).Size});
      if (planned.bExtendedPresents) {
        out.extended = true;
        out.extendedExtent = {planned.ExtendedStart, planned.ExtendedSize};
      }
    });
    return out;
  }

  // sfdisk reads the table without a complaint.
  bool SoundTable(const std::string& image, std::string* said) {
    int st = -1;
    *said = Sh("sfdisk -V '" + image + "'", &st);
    return st == 0 && said->find("No errors detected") != std::string::npos;
  }

  int CheckFat(const Extent& e) {
    const std::string part = dir_ / "vol.img";
    EXPECT_TRUE(vxtest::ExtractRange(target_, e.start * 512, e.size * 512, part));
    int st = -1;
    Sh("fsck.fat -n '" + part + "'", &st);
    return st;
  }

  // What mtools lists of the volume, with its file's contents.
  static std::string Tree(const std::string& image, uint64_t start) {
    const std::string at = "-i '" + image + "@@" + std::to_string(start * 512) + "' ";
    return Sh("mdir -/ -b " + at + "::/ | sort") + Sh("mtype " + at + "::/dir/data.bin | b2sum");
  }
};

// The smaller disk holds the source's partitions but not its free tail.
// Each volume keeps its size: a FAT32 volume of 512-byte clusters this
// small cannot shrink, and growing one after its copy is not done here.
const Target kTargets[] = {
    {"larger, positions kept", 320, COPYDISK_KEEP_LAYOUT},
    {"larger, packed", 320, kPacked},
    {"smaller, packed", 200, kPacked},
};

TEST_F(CopyDiskLogical, TheLogicalPartitionsLandInsideThePlannedExtendedPartition) {
  for (const Target& t : kTargets) {
    SCOPED_TRACE(t.what);
    MakeDisks(t.mib);
    Scan({source_, target_}, false);
    std::vector<uint8_t> block = Request(t.flags);
    const Layout plan = Planned(block);
    ASSERT_EQ(plan.records.size(), 4u);
    ASSERT_TRUE(plan.extended);
    const std::string sourceSum = vxtest::FileDigest(source_);
    ASSERT_EQ(Copy(&block), JRV_OK);
    for (uint32_t i = 0; i < 4; ++i)
      EXPECT_NE(static_cast<uint64_t>(
                    CopyDiskEntry(reinterpret_cast<ACT_COPY_DISK_IOSTRUCT*>(block.data()), i)
                        ->createdHandle),
                0u)
          << i;
    Close();
    EXPECT_EQ(vxtest::FileDigest(source_), sourceSum);
    std::string said;
    EXPECT_TRUE(SoundTable(target_, &said)) << said;
    const Table table = ReadTable(target_);
    ASSERT_EQ(table.extended.size(), 1u) << Sh("sfdisk -d '" + target_ + "'");
    const Extent extended{table.extended[0].start, table.extended[0].size};
    EXPECT_EQ(extended, plan.extendedExtent);
    // With kept positions it starts where the source's does.
    if (t.flags & COPYDISK_KEEP_LAYOUT) {
      EXPECT_EQ(extended.start, kExtendedStart);
    }
    ASSERT_EQ(table.volumes.size(), 4u) << Sh("sfdisk -d '" + target_ + "'");
    for (size_t i = 0; i < 4; ++i) {
      SCOPED_TRACE("volume " + std::to_string(i));
      const vxscan::SfPart& v = table.volumes[i];
      const Extent e{v.start, v.size};
      EXPECT_EQ(e, plan.records[i]);
      if (t.flags & COPYDISK_KEEP_LAYOUT) {
        EXPECT_EQ(e.start, kStarts[i]);
      }
      // The first two stay primary, the last two are logical and lie
      // wholly inside the extended partition.
      if (i < 2) {
        EXPECT_LE(v.number, 4);
        EXPECT_TRUE(e.end() < extended.start || e.start > extended.end());
      } else {
        EXPECT_GE(v.number, 5);
        EXPECT_GT(e.start, extended.start);
        EXPECT_LE(e.end(), extended.end());
      }
      EXPECT_EQ(CheckFat(e), 0);
      EXPECT_EQ(Tree(target_, e.start), Tree(source_, kStarts[i]));
    }
    EXPECT_TRUE(table.volumes[0].bootable);
  }
}

// A cut at a write through the target: nothing more reaches it. Its table
// then reads as sound and names a run of the planned volumes, each a whole
// copy; an extended partition named is the planned one.
class CopyDiskLogicalCut : public CopyDiskLogical {
 protected:
  void Cuts(bool every) {
    MakeDisks(320);
    Scan({source_, target_}, false);
    std::vector<std::pair<uint64_t, uint32_t>> writes;
    guards_[1]->log = &writes;
    std::vector<uint8_t> block = Request(COPYDISK_KEEP_LAYOUT);
    const Layout plan = Planned(block);
    ASSERT_EQ(Copy(&block), JRV_OK);
    guards_[1]->log = nullptr;
    Close();
    ASSERT_EQ(plan.records.size(), 4u);
    const auto total = static_cast<int64_t>(writes.size());
    ASSERT_GT(total, 4);
    std::vector<int64_t> cuts;
    if (every) {
      for (int64_t n = 0; n < total; ++n) cuts.push_back(n);
    } else {
      cuts = {0, total / 2};
      // The first and the last write of an extended boot record: inside
      // the extended partition, outside each logical volume.
      std::vector<int64_t> records;
      for (int64_t n = 0; n < total; ++n) {
        const uint64_t at = writes[static_cast<size_t>(n)].first;
        const bool inExtended = at >= plan.extendedExtent.start && at <= plan.extendedExtent.end();
        const bool inVolume = (at >= plan.records[2].start && at <= plan.records[2].end()) ||
                              (at >= plan.records[3].start && at <= plan.records[3].end());
        if (inExtended && !inVolume) records.push_back(n);
      }
      ASSERT_FALSE(records.empty()) << "no write of an extended boot record seen";
      cuts.push_back(records.front());
      cuts.push_back(records.back());
    }
    const std::string sourceSum = vxtest::FileDigest(source_);
    for (int64_t cut : cuts) {
      SCOPED_TRACE("cut at write " + std::to_string(cut) + " of " + std::to_string(total));
      NewTarget(320);
      Scan({source_, target_}, false);
      guards_[1]->writesLeft = cut;
      std::vector<uint8_t> again = Request(COPYDISK_KEEP_LAYOUT);
      EXPECT_NE(Copy(&again), JRV_OK);
      Close();
      std::string said;
      EXPECT_TRUE(SoundTable(target_, &said)) << said;
      const Table table = ReadTable(target_);
      ASSERT_LE(table.extended.size(), 1u);
      if (!table.extended.empty()) {
        EXPECT_EQ((Extent{table.extended[0].start, table.extended[0].size}), plan.extendedExtent);
      }
      ASSERT_LE(table.volumes.size(), plan.records.size());
      for (size_t i = 0; i < table.volumes.size(); ++i) {
        SCOPED_TRACE("volume " + std::to_string(i));
        const Extent e{table.volumes[i].start, table.volumes[i].size};
        EXPECT_EQ(e, plan.records[i]);
        EXPECT_EQ(CheckFat(e), 0);
      }
    }
    EXPECT_EQ(vxtest::FileDigest(source_), sourceSum);
  }
};

TEST_F(CopyDiskLogicalCut, ACutAtSampledWritesLeavesASoundTableAndWholeCopies) { Cuts(false); }
TEST_F(CopyDiskLogicalCut, ACutAtEveryWriteLeavesASoundTableAndWholeCopies) { Cuts(true); }

}  // namespace

}  // namespace copy_disk_logical_test
