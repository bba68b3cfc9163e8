// SPDX-License-Identifier: GPL-2.0-or-later
// The disk restore's own arithmetic and choices: the overlap of two
// ranges, where an archived block lands, which restore an archive gets,
// and the fit plan that refuses a disk before anything is touched.
#include <gtest/gtest.h>

#include <vector>

#include "engine/api/actblocks_part.h"
#include "engine/base/handles.h"
#include "engine/stub1/arc/arcinfo.h"
#include "engine/stub1/arc/diskrestorekind.h"
#include "engine/stub1/arc/diskrestoreparts.h"
#include "engine/stub1/arc/diskrestoreplan.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/tests/arc/archive_double.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "polder/imghdr.h"
#include "testsupport/filedigest.h"

namespace diskrestore_test {
namespace {

using diskrestore::Range;

// Each row goes through both forms, the one returning a Range and the one filling two out
// pointers, so the two are held to the same answers. Where nothing is shared the answer is {0, 0},
// whatever the inputs' starts: an empty range at 5 inside 0 to 9 gives {0, 0}, not {5, 0}.
TEST(DiskRestoreIntersection, Table) {
  struct Case {
    const char* what;
    // A Range is a start and a length, so {0, 3} covers sectors 0 to 2 and {2, 3} covers 2 to 4;
    // they share sector 2, written {2, 1}.
    Range a, b, shared;
  };
  const Case cases[] = {
      {"identical", {10, 5}, {10, 5}, {10, 5}},
      {"disjoint", {0, 10}, {20, 10}, {0, 0}},
      {"touching: one ends where the other starts", {0, 10}, {10, 10}, {0, 0}},
      {"contained", {100, 50}, {110, 5}, {110, 5}},
      {"containing", {110, 5}, {100, 50}, {110, 5}},
      {"odd lengths sharing one sector", {0, 3}, {2, 3}, {2, 1}},
      {"odd lengths sharing one sector, reversed", {2, 3}, {0, 3}, {2, 1}},
      {"odd and even, one sector", {0, 3}, {2, 4}, {2, 1}},
      {"overlap at the top of the range",
       {UINT64_MAX - 10, 10},
       {UINT64_MAX - 5, 5},
       {UINT64_MAX - 5, 5}},
      {"empty range", {5, 0}, {0, 10}, {0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(diskrestore::Intersection(c.a, c.b), c.shared) << c.what;
    // Both start at 99, which no row expects, so a call that leaves them alone for ranges that do
    // not meet shows up.
    uint64_t start = 99, length = 99;
    GetIntersection(c.a.start, c.a.length, c.b.start, c.b.length, &start, &length);
    EXPECT_EQ((Range{start, length}), c.shared) << c.what;
  }
  uint64_t start = 7;
  GetIntersection(0, 3, 2, 3, &start, nullptr);
  EXPECT_EQ(start, 7u) << "a null out pointer leaves both alone";
}

// A block crossing the disk's last usable sector is cut there; one that
// starts past it is left out; a count of clusters of many sectors does
// not wrap at 32 bits.
TEST(DiskRestoreClip, Table) {
  struct Case {
    const char* what;
    // `last` is the last usable sector itself, not a count: 8 sectors from 996 run to 1003, and
    // with last 1000 there remain 1000 - 996 + 1 = 5.
    uint64_t start, count, last, written;
  };
  // The largest row asks for 0x20000 * 0x10000 = 2^33 sectors, a product that comes to 0 in 32
  // bits. Its last sector is UINT64_MAX - 1, so that last + 1 still fits in 64 bits.
  const Case cases[] = {
      {"inside", 100, 8, 1000, 8},
      {"ending on the last sector", 993, 8, 1000, 8},
      {"crossing the last sector", 996, 8, 1000, 5},
      {"starting on the last sector", 1000, 8, 1000, 1},
      {"starting past it", 1001, 8, 1000, 0},
      {"empty", 100, 0, 1000, 0},
      {"more than 32 bits of sectors", 0, uint64_t{0x20000} * 0x10000, UINT64_MAX - 1,
       uint64_t{0x20000} * 0x10000},
  };
  for (const Case& c : cases)
    EXPECT_EQ(diskrestore::ClipToEnd(c.start, c.count, c.last), c.written) << c.what;
}

polder::IMGHDR HeaderOf(uint8_t flags, uint32_t options) {
  polder::IMGHDR h{};
  h.flags = flags;
  h.options = options;
  return h;
}

TEST(DiskRestoreKind, RequestedAgainstArchive) {
  using diskrestore::RestoreKind;
  // The MBR and first-track archives are told by a flag, the layout archive by an option bit with
  // no flag set. The disk header carries the GPT option as well, which the two checks at the end
  // of the test need.
  const polder::IMGHDR mbr = HeaderOf(polder::kHdrMbrArchive, 0);
  const polder::IMGHDR track = HeaderOf(polder::kHdrFirstTrackArchive, 0);
  const polder::IMGHDR layout = HeaderOf(0, polder::kOptionLayoutArchive);
  const polder::IMGHDR disk = HeaderOf(polder::kHdrOneToOne, polder::kOptionGptDisk);
  struct Case {
    const char* what;
    uint32_t area;
    const polder::IMGHDR* header;
    JRV_STATUS rc;
    RestoreKind kind;
  };
  // Area 0 lets the archive decide. A named area must suit it: the MBR asked of a layout archive
  // turns into a layout restore, whereas the first track asked of an MBR archive is refused with
  // JRV_E_BAD_PARAMETER.
  const Case cases[] = {
      {"nothing asked, MBR archive", 0, &mbr, JRV_OK, RestoreKind::masterBootRecord},
      {"nothing asked, first track", 0, &track, JRV_OK, RestoreKind::firstTrack},
      {"nothing asked, layout", 0, &layout, JRV_OK, RestoreKind::partitionLayout},
      {"nothing asked, disk", 0, &disk, JRV_OK, RestoreKind::wholeDisk},
      {"MBR from a layout", diskrestore::kAreaMasterBootRecord, &layout, JRV_OK,
       RestoreKind::partitionLayout},
      {"MBR from a disk", diskrestore::kAreaMasterBootRecord, &disk, JRV_OK,
       RestoreKind::masterBootRecord},
      {"first track from an MBR archive", diskrestore::kAreaFirstTrack, &mbr, JRV_E_BAD_PARAMETER,
       RestoreKind::wholeDisk},
      {"first track from a layout", diskrestore::kAreaFirstTrack, &layout, JRV_E_BAD_PARAMETER,
       RestoreKind::wholeDisk},
      {"first track from a disk", diskrestore::kAreaFirstTrack, &disk, JRV_OK,
       RestoreKind::firstTrack},
      {"layout from a first track", diskrestore::kAreaPartitionLayout, &track, JRV_E_BAD_PARAMETER,
       RestoreKind::wholeDisk},
      {"layout from a disk", diskrestore::kAreaPartitionLayout, &disk, JRV_E_BAD_PARAMETER,
       RestoreKind::wholeDisk},
      {"layout from a layout", diskrestore::kAreaPartitionLayout, &layout, JRV_OK,
       RestoreKind::partitionLayout},
  };
  for (const Case& c : cases) {
    RestoreKind kind = RestoreKind::wholeDisk;
    EXPECT_EQ(diskrestore::ChooseRestore(c.area, *c.header, &kind), c.rc) << c.what;
    // The kind counts where the call succeeds; the wholeDisk in the refused rows is not compared
    // with anything.
    if (c.rc == JRV_OK) {
      EXPECT_EQ(kind, c.kind) << c.what;
    }
  }
  EXPECT_TRUE(diskrestore::IsArchiveOfGptDisk(disk));
  EXPECT_FALSE(diskrestore::IsArchiveOfGptDisk(mbr));
}

using diskrestore::ArchivedPartition;
using diskrestore::DiskRoom;
using diskrestore::FitPlan;

// Both sectors are inclusive. Alignment, kept range and source grid stay at their defaults until a
// test sets them.
DiskRoom Room(uint64_t first, uint64_t last) {
  DiskRoom room;
  room.firstUsable = first;
  room.lastUsable = last;
  return room;
}

TEST(DiskRestorePlan, ArchivedPlacesMustFit) {
  // The second and third numbers are start and size. The last partition ends on 156672 + 40000 - 1
  // = 196671, the sector the limits below are built around.
  const std::vector<ArchivedPartition> parts = {
      {1, 2048, 100000, true}, {2, 104448, 50000, false}, {3, 156672, 40000, false}};
  struct Case {
    const char* what;
    DiskRoom room;
    JRV_STATUS rc;
  };
  DiskRoom keptAfter = Room(34, 400000);
  keptAfter.kept = Range{196672, 1000};  // starts on the sector after the last one
  DiskRoom keptOverlap = Room(34, 400000);
  keptOverlap.kept = Range{196671, 1000};  // shares the last sector
  // The kept range covers 156000 to 156671. Partition 2 ends on 154447 and partition 3 begins on
  // 156672, so the one thing it can hit is the boot record, taken to lie directly in front of a
  // logical that names none.
  DiskRoom keptOnEbr = Room(34, 400000);
  keptOnEbr.kept = Range{156000, 672};  // ends on the extended boot record's sector
  const Case cases[] = {
      {"same size", Room(34, 196671), JRV_OK},
      {"one sector short", Room(34, 196670), JRV_E_NO_FREE_SPACE},
      {"much smaller", Room(34, 65535), JRV_E_NO_FREE_SPACE},
      {"first partition in front of the usable sectors", Room(4096, 400000), JRV_E_NO_FREE_SPACE},
      {"hidden partition right behind", keptAfter, JRV_OK},
      {"hidden partition sharing one sector", keptOverlap, JRV_E_BK_CROSSLINK},
      {"hidden partition over a boot record", keptOnEbr, JRV_E_BK_CROSSLINK},
  };
  for (const Case& c : cases) {
    FitPlan plan;
    EXPECT_EQ(diskrestore::PlanFit(parts, c.room, false, &plan), c.rc) << c.what;
    if (c.rc != JRV_OK) continue;
    ASSERT_EQ(plan.parts.size(), parts.size()) << c.what;
    for (size_t i = 0; i < parts.size(); ++i)
      EXPECT_EQ(plan.parts[i].start, parts[i].start) << c.what;
  }
}

TEST(DiskRestorePlan, SpreadScalesAndStaysOnTheDisk) {
  const std::vector<ArchivedPartition> parts = {
      {1, 2048, 100000, true}, {2, 102048, 100000, true}, {3, 202049, 60000, false}};
  const uint64_t archivedEnd = 262048;
  struct Case {
    const char* what;
    uint64_t last;
    bool spread;
  };
  // The last row asks for spreading too, but 100 spare sectors are less than one step of the 2048
  // alignment, so the plan has to report that it did not spread.
  const Case cases[] = {
      {"twice the size", 2 * archivedEnd, true},
      {"ten times the size", 10 * archivedEnd, true},
      {"the same size", archivedEnd + 100, false},
  };
  for (const Case& c : cases) {
    DiskRoom room = Room(34, c.last);
    room.alignment = 2048;
    FitPlan plan;
    ASSERT_EQ(diskrestore::PlanFit(parts, room, true, &plan), JRV_OK) << c.what;
    EXPECT_EQ(plan.spread, c.spread) << c.what;
    uint64_t previousEnd = 0;
    for (const auto& p : plan.parts) {
      EXPECT_GT(p.start, previousEnd) << c.what;
      EXPECT_GE(p.share, p.archived.size) << c.what;
      EXPECT_LE(p.start + p.archived.size - 1, c.last) << c.what;
      previousEnd = p.start + p.archived.size - 1;
    }
    if (c.spread) {
      // On a larger disk the last partition has to have moved toward the end; the order and bounds
      // checked above would also hold for a plan that moved nothing.
      EXPECT_GT(plan.parts.back().start, parts.back().start) << c.what;
    }
  }
  // A hidden partition that stays switches spreading off; the partitions
  // still grow afterwards.
  DiskRoom kept = Room(34, 10 * archivedEnd);
  // This range starts at 1310240, far behind the last archived sector 262048, so it conflicts with
  // no partition and the plan succeeds.
  kept.kept = Range{5 * archivedEnd, 1000};
  FitPlan plan;
  ASSERT_EQ(diskrestore::PlanFit(parts, kept, true, &plan), JRV_OK);
  EXPECT_FALSE(plan.spread);
  EXPECT_TRUE(plan.growOnly);
  EXPECT_EQ(plan.parts[1].start, parts[1].start);
}

// The grid of an archived start: the MiB, the archived disk's cylinder or
// track, else the largest power of two up to a MiB it lies on.
TEST(DiskRestorePlan, TheGridOfAStartIsTheCoarsestItLiesOn) {
  const diskrestore::SourceGrid grid{.mib = 2048, .track = 63, .cylinder = 255 * 63};
  // 16065 is also a multiple of 63, but the coarser cylinder wins; 16128 = 256 * 63 misses the
  // cylinder and falls to the track. 40 = 8 * 5 gives 8, and 4096 is capped at the MiB's 2048.
  const struct {
    uint64_t start, grid;
  } cases[] = {
      {2048, 2048}, {75776, 2048}, {40, 8},      {34, 2},      {16065, 16065},
      {63, 63},     {16128, 63},   {1024, 1024}, {4096, 2048}, {1, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(grid.Of(c.start), c.grid) << c.start;
  EXPECT_EQ(diskrestore::SourceGrid{}.Of(63), 1u) << "no archived geometry";
}

// Spread over a larger disk, the first partition keeps its start, every
// start lies on the grid its archived start lay on, and a logical keeps
// the sectors its boot record had in front of it.
TEST(DiskRestorePlan, SpreadKeepsEachStartOnItsArchivedGrid) {
  struct Case {
    const char* what;
    std::vector<ArchivedPartition> parts;
  };
  // The fifth number of a logical is its boot record's sector. It lies 2048 in front of the start
  // in the MiB row (208896 - 206848) and 63 in the cylinder row (16128 - 16065).
  const Case cases[] = {
      {"a Mac's disk", {{1, 40, 73728, true}, {2, 75776, 186335, true}}},
      {"logicals by the MiB",
       {{1, 2048, 204800, true},
        {2, 208896, 204800, false, 206848},
        {3, 415744, 204800, false, 413696}}},
      {"logicals by the cylinder",
       {{1, 63, 16002, true}, {2, 16128, 32067, false, 16065}, {3, 48258, 16002, false, 48195}}},
  };
  DiskRoom room = Room(34, 4 * 1048576);
  room.alignment = 2048;
  room.source = {.mib = 2048, .track = 63, .cylinder = 255 * 63};
  for (const Case& c : cases) {
    FitPlan plan;
    ASSERT_EQ(diskrestore::PlanFit(c.parts, room, true, &plan), JRV_OK) << c.what;
    ASSERT_TRUE(plan.spread) << c.what;
    EXPECT_EQ(plan.parts[0].start, c.parts[0].start) << c.what;
    uint64_t previousEnd = 0;
    for (size_t i = 0; i < c.parts.size(); ++i) {
      const ArchivedPartition& a = c.parts[i];
      const diskrestore::PlannedPartition& p = plan.parts[i];
      // The grid is taken from the archived start and applied to the planned one: a logical
      // archived at 16128 lies on the 63 grid, so its new start must divide by 63.
      EXPECT_EQ(p.start % room.source.Of(a.start), 0u) << c.what << " " << i;
      if (!a.primary) {
        EXPECT_EQ(p.start - p.ebr, a.start - a.ebr) << c.what << " " << i;
      }
      // For a logical the expression comes down to p.ebr, for a primary to p.start, so with
      // logicals it is the boot record that must lie behind the previous partition.
      EXPECT_GT(p.start - (a.primary ? 0 : p.start - p.ebr), previousEnd) << c.what << " " << i;
      previousEnd = p.start + a.size - 1;
    }
  }
}

// The extended partition keeps its archived place only where it holds
// every logical with its boot record and crosses no primary partition.
TEST(DiskRestorePlan, TheExtendedPartitionKeepsItsPlaceWhenItHoldsTheLogicals) {
  // The logicals cover 135168 to 155647 and 180224 to 200703; the primary ends on 102047.
  const std::vector<ArchivedPartition> parts = {
      {1, 2048, 100000, true}, {2, 135168, 20480, false}, {3, 180224, 20480, false}};
  // The range that fits runs from 133120 to 243711. Started at 135168 it loses the first boot
  // record; cut to 60000 sectors it ends on 193119, inside the second logical; begun at 100000 it
  // covers the primary's tail; with 200000 sectors it passes the disk's last sector 262143.
  struct Case {
    const char* what;
    Range extended;
    bool spread;
    bool kept;
  } cases[] = {
      {"as archived", {133120, 110592}, false, true},
      {"the first boot record in front of it", {135168, 108544}, false, false},
      {"a logical past its end", {133120, 60000}, false, false},
      {"over the primary partition", {100000, 143712}, false, false},
      {"past the disk's end", {133120, 200000}, false, false},
      {"spread", {133120, 110592}, true, false},
  };
  for (const Case& c : cases) {
    FitPlan plan;
    // Spreading onto a disk four times the size moves every logical.
    DiskRoom room = Room(34, c.spread ? 4 * 262144 - 1 : 262143);
    room.alignment = 2048;
    // An extended range that cannot stay is no reason to refuse: the plan succeeds in each row and
    // leaves plan.extended empty.
    ASSERT_EQ(diskrestore::PlanFit(parts, room, c.spread, &plan, c.extended), JRV_OK) << c.what;
    EXPECT_EQ(plan.spread, c.spread) << c.what;
    EXPECT_EQ(plan.extended.has_value(), c.kept) << c.what;
    if (c.kept) {
      EXPECT_EQ(*plan.extended, c.extended) << c.what;
    }
  }
  FitPlan plan;
  ASSERT_EQ(diskrestore::PlanFit(parts, Room(34, 262143), false, &plan), JRV_OK);
  EXPECT_FALSE(plan.extended) << "no archived extended partition";
}

// A partition archive that describes its partition and holds nothing.
class ChildDouble : public vxarc::TestArchive {
 public:
  ChildDouble(uint64_t start, uint64_t size) {
    kindOnRead = ARC_KIND_PARTITION;
    record_.source.part.NewStart = start;
    record_.source.part.Size = size;
    record_.source.part.sectorSize = 512;
    record_.source.part.stateFlags = PINFO_PRIMARY;
    record_.source.part.PartMbrType = 7;
  }
  // The base double sees the call first, then its answer is replaced by the record. info must not
  // be null here, unlike in DiskDouble::GetInfo.
  JRV_STATUS GetInfo2(_GET_ARCHIVE_INFO* info) override {
    vxarc::TestArchive::GetInfo(info, 1);
    *info = record_;
    return JRV_OK;
  }

 private:
  _GET_ARCHIVE_INFO record_{};
};

// A disk archive of a disk of `sectors` whose children are the doubles.
class DiskDouble : public vxarc::TestArchive {
 public:
  DiskDouble(uint64_t sectors, uint32_t sectorSize) {
    kindOnRead = ARC_KIND_DISK;
    header_.buf_sectors = 4096;
    record_.source.disk.size = sectors;
    record_.source.disk.bytesPerSector = sectorSize;
    record_.source.disk.heads = 255;
    record_.source.disk.sectorsPerTrack = 63;
  }
  JRV_STATUS ReadHeader() override { return JRV_OK; }
  const polder::IMGHDR* GetHeader() override { return &header_; }
  JRV_STATUS GetInfo(_GET_ARCHIVE_INFO* info, int mode) override {
    vxarc::TestArchive::GetInfo(info, mode);
    if (info) *info = record_;
    return JRV_OK;
  }
  // With a null table just the count is given. Otherwise the table comes from new[] and is the
  // caller's to free, while the handles in it refer to children this object owns and end with it.
  JRV_STATUS GetChildren(uint64_t** table, uint32_t* count, uint32_t) override {
    *count = static_cast<uint32_t>(children.size());
    if (!table) return JRV_OK;
    *table = new uint64_t[children.size() + 1];
    for (size_t i = 0; i < children.size(); ++i) (*table)[i] = HandleOf(children[i].get());
    return JRV_OK;
  }
  std::vector<std::unique_ptr<ChildDouble>> children;

 private:
  polder::IMGHDR header_{};
  _GET_ARCHIVE_INFO record_{};
};

class DiskRestoreRefusal : public vxscan::ScanTest {};

// A disk archive that does not fit is refused before the disk is
// touched: no partition is deleted, no boot record written.
TEST_F(DiskRestoreRefusal, DiskTooSmallIsLeftAsItWas) {
  const std::string image = Image("small.img", 64u << 20);
  vxscan::Sh(
      "printf 'label: dos\\nstart=2048, size=40960, type=7\\nstart=43008, size=40960, "
      "type=83\\n' | sfdisk -q '" +
      image + "'");
  const std::string digest = vxtest::FileDigest(image);
  struct Case {
    const char* what;
    uint64_t archivedSectors;
    uint32_t sectorSize;
    std::vector<std::pair<uint64_t, uint64_t>> parts;
    JRV_STATUS rc;
  };
  // In the second row 43008 + 88065 = 131073, one sector more than the 64 MiB image has. In the
  // third, 1000 sectors at 256 would fit, which leaves the sector size of 4096 as the reason to
  // refuse.
  const Case cases[] = {
      {"a partition past the end",
       4u << 21,
       512,
       {{2048, 100000}, {102048, 3000000}},
       JRV_E_NO_FREE_SPACE},
      {"the last partition one sector too long",
       131072,
       512,
       {{2048, 40960}, {43008, 88065}},
       JRV_E_NO_FREE_SPACE},
      {"another sector size", 131072, 4096, {{256, 1000}}, JRV_E_BAD_SECTOR_SIZE},
  };
  for (const Case& c : cases) {
    DiskDouble arc(c.archivedSectors, c.sectorSize);
    for (const auto& [start, size] : c.parts)
      arc.children.push_back(std::make_unique<ChildDouble>(start, size));
    Scan({image}, false);
    // Writing is switched on, so a count of no writes shows that the restore refused, not that
    // writes were blocked. The switch is a static member and outlives the model, hence the reset
    // after the call.
    CBaseObj::m_writeEnable = 1;
    EXPECT_EQ(Disk(0)->ArcRestore(&arc, 0.0f, 100.0f), c.rc) << c.what;
    CBaseObj::m_writeEnable = 0;
    EXPECT_EQ(Writes(), 0u) << c.what;
    Close();
    // Compared after Close, so a write made while closing would also be caught.
    EXPECT_EQ(vxtest::FileDigest(image), digest) << c.what;
  }
}

}  // namespace
}  // namespace diskrestore_test
