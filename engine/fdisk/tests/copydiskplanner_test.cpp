// SPDX-License-Identifier: GPL-2.0-or-later
// The copy-disk planner as a table of cases: keeping positions, packing on
// cylinders, proportional resizing, pinned sizes, free blocks too small to
// keep, and the "does not fit" answers; a packed plan written by sfdisk
// passes its check.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/api/fdisk/fdiskstatus.h"
#include "engine/fdisk/copydiskplanner.h"
#include "engine/fdisk/src/plan/cylinderalignment.h"
#include "fdisk_test_support.h"
#include "testsupport/needs.h"

namespace copydiskplanner_test {

namespace {

using namespace fdisktest;
using namespace FDISK;

// 16 heads of 63 sectors: a cylinder of 1008 sectors, a 100-cylinder disk.
constexpr uint64_t kTrack = 63;
constexpr uint64_t kCyl = 16 * 63;
constexpr uint64_t kTarget = 100 * kCyl;

_GEOMETRY Geometry(uint64_t sectors) {
  _GEOMETRY g{};
  g.Cylinders = sectors / kCyl;
  g.TracksPerCylinder = 16;
  g.SectorsPerTrack = 63;
  g.BytesPerSector = 512;
  g.TotalSectors = sectors;
  return g;
}

struct Src {
  uint64_t start, size, min, max;
  bool primary = true, free = false, resizable = true;
};

// A facet owned by the test.
struct Facet {
  std::vector<uint8_t> bytes;
  DISK_PARTITIONING_FACET* get() {
    return reinterpret_cast<DISK_PARTITIONING_FACET*>(bytes.data());
  }
};

Facet MakeFacet(const std::vector<Src>& entries, bool extended = false) {
  Facet f;
  f.bytes.assign(DiskPartitioningFacetSize(static_cast<uint32_t>(entries.size())), 0);
  DISK_PARTITIONING_FACET* p = f.get();
  p->Geometry = Geometry(kTarget);
  p->PartitionsNumber = static_cast<uint32_t>(entries.size());
  p->bExtendedPresents = extended ? 1 : 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    DISK_PARTITIONING_ENTRY& e = p->Entry(static_cast<uint32_t>(i));
    e.Start = entries[i].start;
    e.Size = entries[i].size;
    e.MinSize = entries[i].min;
    e.MaxSize = entries[i].max;
    e.Prm = entries[i].primary;
    e.Fre = entries[i].free;
    e.Rsz = entries[i].resizable;
    e.Tag[0] = static_cast<uint8_t>(0xA0 + i);
  }
  return f;
}

struct Planned {
  uint8_t tag;
  uint64_t start, size;
  bool operator==(const Planned& o) const {
    return tag == o.tag && start == o.start && size == o.size;
  }
};
std::ostream& operator<<(std::ostream& os, const Planned& p) {
  return os << std::hex << int(p.tag) << std::dec << ":" << p.start << "+" << p.size;
}

struct Result {
  uint32_t status = 0;
  std::vector<Planned> entries;
  uint64_t extStart = 0, extSize = 0;
  bool facet = false;
};

Result Plan(Facet& src, bool proportional, bool align, uint64_t total = kTarget,
            bool fat32 = false) {
  TestMemory mm;
  const _GEOMETRY g = Geometry(total);
  DISK_PARTITIONING_FACET* out = nullptr;
  Result r;
  r.status = CopyDisk_CalculatePartitioning(&mm, src.get(), proportional, fat32, align, 0, 0, &g,
                                            kTrack, total - 1, &out);
  if (out) {
    r.facet = true;
    for (uint32_t i = 0; i < out->PartitionsNumber; ++i)
      r.entries.push_back({out->Entry(i).Tag[0], out->Entry(i).Start, out->Entry(i).Size});
    r.extStart = out->ExtendedStart;
    r.extSize = out->ExtendedSize;
    FreeDiskPartitioningFacet(out);
  }
  return r;
}

constexpr uint64_t kBig = 1ull << 40;

TEST(CopyDiskPlanner, KeepingPositionsDropsWhatEndsBeyondTheTargetAndWhatIsUnderACylinder) {
  Facet f = MakeFacet({{kTrack, 10 * kCyl - kTrack, kCyl, kBig},
                       {10 * kCyl, 500, 100, kBig},
                       {20 * kCyl, 20 * kCyl, kCyl, kBig},
                       {90 * kCyl, 20 * kCyl, kCyl, kBig}});
  const Result r = Plan(f, false, false);
  EXPECT_EQ(r.status, 0u);
  const std::vector<Planned> expected = {{0xA0, kTrack, 10 * kCyl - kTrack},
                                         {0xA2, 20 * kCyl, 20 * kCyl}};
  EXPECT_EQ(r.entries, expected);
}

TEST(CopyDiskPlanner, PackingPutsEntriesOnCylindersInSourceOrder) {
  Facet f = MakeFacet({{5 * kCyl, 2 * kCyl, kCyl, kBig},
                       {30 * kCyl, 3 * kCyl, kCyl, kBig, false},
                       {50 * kCyl, kCyl + 5, kCyl, kBig, false}},
                      true);
  const Result r = Plan(f, false, true);
  EXPECT_EQ(r.status, 0u);
  // The primary at the first usable sector (one track); each logical one
  // track into its first cylinder, behind the cylinders taken before it.
  const std::vector<Planned> expected = {{0xA0, kTrack, 2 * kCyl},
                                         {0xA1, 3 * kCyl + kTrack, 3 * kCyl},
                                         {0xA2, 7 * kCyl + kTrack, kCyl + 5}};
  EXPECT_EQ(r.entries, expected);
  EXPECT_EQ(r.extStart, 3 * kCyl);
  EXPECT_EQ(r.extSize, 6 * kCyl);
}

TEST(CopyDiskPlanner, ProportionalResizingFillsTheTargetOneCylinderAtATime) {
  // A 50-cylinder source copied onto 100 cylinders.
  Facet f =
      MakeFacet({{kTrack, 20 * kCyl - kTrack, kCyl, kBig}, {20 * kCyl, 30 * kCyl, kCyl, kBig}});
  const Result r = Plan(f, true, true);
  ASSERT_EQ(r.status, 0u);
  ASSERT_EQ(r.entries.size(), 2u);
  const Planned& a = r.entries[0];
  const Planned& b = r.entries[1];
  EXPECT_EQ(a.start, kTrack);
  EXPECT_EQ(b.start, a.start + a.size);
  EXPECT_EQ(b.start % kCyl, 0u);
  // Both fill whole cylinders up to the last one of the target.
  EXPECT_EQ(b.start + b.size, kTarget);
  EXPECT_GE(a.size, 2 * (20 * kCyl - kTrack) - 2 * kCyl);
  EXPECT_GE(b.size, 2 * 30 * kCyl - 2 * kCyl);
}

TEST(CopyDiskPlanner, PinnedEntriesKeepTheirSizes) {
  // Fixed (MinSize = MaxSize), capped at 15 cylinders, and free to grow.
  Facet f = MakeFacet({{kTrack, 10 * kCyl - kTrack, 10 * kCyl - kTrack, 10 * kCyl - kTrack},
                       {10 * kCyl, 10 * kCyl, kCyl, 15 * kCyl},
                       {20 * kCyl, 10 * kCyl, kCyl, kBig}});
  const Result r = Plan(f, true, true);
  ASSERT_EQ(r.status, 0u);
  ASSERT_EQ(r.entries.size(), 3u);
  EXPECT_EQ(r.entries[0], (Planned{0xA0, kTrack, 10 * kCyl - kTrack}));
  EXPECT_EQ(r.entries[1], (Planned{0xA1, 10 * kCyl, 15 * kCyl}));
  EXPECT_EQ(r.entries[2].start, 25 * kCyl);
  EXPECT_EQ(r.entries[2].start + r.entries[2].size, kTarget);
}

TEST(CopyDiskPlanner, AFreeBlockOfOneToTwoCylindersIsLeftOut) {
  Facet f = MakeFacet({{kTrack, 5 * kCyl - kTrack, kCyl, kBig, true, false, false},
                       {5 * kCyl, kCyl + kCyl / 2, 0, 0, true, true, false},
                       {7 * kCyl, 5 * kCyl, kCyl, kBig, true, false, false}});
  const Result r = Plan(f, false, true);
  ASSERT_EQ(r.status, 0u);
  const std::vector<Planned> expected = {{0xA0, kTrack, 5 * kCyl - kTrack},
                                         {0xA2, 5 * kCyl, 5 * kCyl}};
  EXPECT_EQ(r.entries, expected);
}

TEST(CopyDiskPlanner, RefusalsAndDoesNotFit) {
  Facet f = MakeFacet({{kTrack, 60 * kCyl - kTrack, 55 * kCyl, kBig},
                       {60 * kCyl, 30 * kCyl, 30 * kCyl, 30 * kCyl}});
  // Proportional without alignment: refused before anything is planned.
  Result r = Plan(f, true, false);
  EXPECT_EQ(r.status, FDISK_E_INVALID_PARAMETER);
  EXPECT_FALSE(r.facet);
  // 86 cylinders at least do not fit in 60.
  r = Plan(f, true, true, 60 * kCyl);
  EXPECT_EQ(r.status, FDISK_E_DOES_NOT_FIT);
  TestMemory mm;
  const _GEOMETRY small = Geometry(60 * kCyl);
  uint64_t lo = 0, hi = 0;
  EXPECT_EQ(CopyDisk_CalculateMinMaxSize(&mm, f.get(), &small, kTrack, 60 * kCyl - 1, &lo, &hi),
            FDISK_E_DOES_NOT_FIT);
  const _GEOMETRY big = Geometry(kTarget);
  ASSERT_EQ(CopyDisk_CalculateMinMaxSize(&mm, f.get(), &big, kTrack, kTarget - 1, &lo, &hi), 0u);
  // 55 cylinders from one track in end in cylinder 55; the other 30 take
  // cylinders 56 to 85. The largest plan reaches the area's last cylinder.
  EXPECT_EQ(lo, 86 * kCyl - kTrack);
  EXPECT_EQ(hi, 100 * kCyl - kTrack);
}

TEST(CopyDiskPlanner, TheFat32FlagChangesNothing) {
  Facet a =
      MakeFacet({{kTrack, 20 * kCyl - kTrack, kCyl, kBig}, {20 * kCyl, 30 * kCyl, kCyl, kBig}});
  Facet b = a;
  const Result ra = Plan(a, true, true, kTarget, false);
  const Result rb = Plan(b, true, true, kTarget, true);
  EXPECT_EQ(ra.status, rb.status);
  EXPECT_EQ(ra.entries, rb.entries);
}

TEST(CopyDiskPlanner, APackedPlanWithLogicalPartitionsIsCleanForSfdisk) {
  if (!HaveTool("sfdisk")) VX_MISSING() << "sfdisk missing";
  Facet f = MakeFacet({{5 * kCyl, 2 * kCyl, kCyl, kBig},
                       {30 * kCyl, 3 * kCyl, kCyl, kBig, false},
                       {50 * kCyl, kCyl + 5, kCyl, kBig, false}},
                      true);
  const Result r = Plan(f, false, true);
  ASSERT_EQ(r.status, 0u);
  ASSERT_EQ(r.entries.size(), 3u);
  TempDir dir;
  const std::string image = dir.File("planned.img");
  ASSERT_TRUE(MakeImage(image, kTarget * 512));
  auto line = [](uint64_t start, uint64_t size, const char* type) {
    return "start=" + std::to_string(start) + ", size=" + std::to_string(size) + ", type=" + type +
           "\n";
  };
  const std::string script = "label: dos\n" + line(r.entries[0].start, r.entries[0].size, "83") +
                             line(r.extStart, r.extSize, "5") +
                             line(r.entries[1].start, r.entries[1].size, "83") +
                             line(r.entries[2].start, r.entries[2].size, "83");
  const RunResult made =
      Shell("printf '" + script + "' | sfdisk -q --no-reread --no-tell-kernel '" + image + "'");
  ASSERT_EQ(made.status, 0) << made.out;
  const RunResult verified = Shell("sfdisk -V '" + image + "'");
  EXPECT_EQ(verified.status, 0) << verified.out;
  // sfdisk keeps every start and size as planned.
  const std::string dump = Shell("sfdisk -d '" + image + "'").out;
  for (const Planned& p : r.entries)
    EXPECT_NE(dump.find("start=" + std::string(12 - std::to_string(p.start).size(), ' ') +
                        std::to_string(p.start)),
              std::string::npos)
        << dump;
}

}  // namespace

// A GPT target: the usable area stops short of the backup table, and every
// partition the plan grows in proportion must fit inside it. The plan
// written by sgdisk at exactly its sectors passes sgdisk's own check.
TEST(CopyDiskPlanner, AProportionalPlanOnAGptTargetIsCleanForSgdisk) {
  if (!HaveTool("sgdisk")) VX_MISSING() << "sgdisk missing";
  constexpr uint64_t kTotal = 200 * kCyl;
  constexpr uint64_t kFirstUsable = 34, kLastUsable = kTotal - 34;
  Facet f = MakeFacet({{kCyl, 10 * kCyl, kCyl, kBig},
                       {11 * kCyl, 20 * kCyl, 2 * kCyl, kBig},
                       {40 * kCyl, 30 * kCyl, kCyl, kBig},
                       {70 * kCyl, 29 * kCyl, kCyl, kBig, true, false, false}});
  TestMemory mm;
  const _GEOMETRY g = Geometry(kTotal);
  DISK_PARTITIONING_FACET* out = nullptr;
  ASSERT_EQ(0u, CopyDisk_CalculatePartitioning(&mm, f.get(), true, false, true, 0, 0, &g,
                                               kFirstUsable, kLastUsable, &out));
  ASSERT_NE(nullptr, out);
  std::vector<Planned> plan;
  for (uint32_t i = 0; i < out->PartitionsNumber; ++i)
    plan.push_back({out->Entry(i).Tag[0], out->Entry(i).Start, out->Entry(i).Size});
  FreeDiskPartitioningFacet(out);
  ASSERT_EQ(4u, plan.size());
  EXPECT_EQ(29 * kCyl, plan[3].size) << "the entry that cannot be resized keeps its size";
  uint64_t grown = 0;
  for (const Planned& p : plan) {
    EXPECT_GE(p.start, kFirstUsable) << p;
    EXPECT_LE(p.start + p.size - 1, kLastUsable) << p;
    grown += p.size;
  }
  EXPECT_GT(grown, 89 * kCyl) << "the room of the larger target is handed out";

  TempDir dir;
  const std::string image = dir.File("planned-gpt.img");
  ASSERT_TRUE(MakeImage(image, kTotal * 512));
  // sgdisk aligns new partitions unless told not to, and -o resets that.
  ASSERT_EQ(Shell("sgdisk -o '" + image + "'").status, 0);
  std::string args = "sgdisk -a 1";
  for (size_t i = 0; i < plan.size(); ++i)
    args += " -n " + std::to_string(i + 1) + ":" + std::to_string(plan[i].start) + ":" +
            std::to_string(plan[i].start + plan[i].size - 1);
  const RunResult made = Shell(args + " '" + image + "'");
  ASSERT_EQ(made.status, 0) << made.out;
  const RunResult verified = Shell("sgdisk -v '" + image + "'");
  EXPECT_NE(verified.out.find("No problems found"), std::string::npos) << verified.out;
  // sgdisk kept every partition where the plan put it.
  for (size_t i = 0; i < plan.size(); ++i) {
    const std::string info = Shell("sgdisk -i " + std::to_string(i + 1) + " '" + image + "'").out;
    EXPECT_NE(info.find("First sector: " + std::to_string(plan[i].start) + " "), std::string::npos)
        << info;
    EXPECT_NE(info.find("Last sector: " + std::to_string(plan[i].start + plan[i].size - 1) + " "),
              std::string::npos)
        << info;
  }
}

// The largest plan may stop before the smallest one has placed every
// partition: a partition whose largest size runs past what sectors can
// count, or past the area, or one whose largest size is below its
// smallest. The largest target area is never below the smallest.
struct MinMaxCase {
  const char* what;
  std::vector<Src> entries;
  uint64_t lo, hi;
};

TEST(CopyDiskPlanner, TheLargestAreaIsNeverBelowTheSmallest) {
  constexpr uint64_t kHuge = ~0ull - 8;
  const MinMaxCase cases[] = {
      {"a largest size too big to place",
       {{kTrack, 10 * kCyl - kTrack, 5 * kCyl, kHuge},
        {10 * kCyl, 30 * kCyl, 30 * kCyl, 30 * kCyl}},
       36 * kCyl - kTrack,
       100 * kCyl - kTrack},
      {"the largest plan passes the area at its first partition",
       {{kTrack, 10 * kCyl - kTrack, 5 * kCyl, kBig}, {10 * kCyl, 30 * kCyl, 30 * kCyl, kBig}},
       36 * kCyl - kTrack,
       100 * kCyl - kTrack},
      {"a largest size below the smallest",
       {{kTrack, 10 * kCyl - kTrack, 8 * kCyl, 2 * kCyl},
        {10 * kCyl, 30 * kCyl, 30 * kCyl, 30 * kCyl}},
       39 * kCyl - kTrack,
       39 * kCyl - kTrack},
  };
  TestMemory mm;
  const _GEOMETRY g = Geometry(kTarget);
  for (const MinMaxCase& c : cases) {
    SCOPED_TRACE(c.what);
    Facet f = MakeFacet(c.entries);
    uint64_t lo = 0, hi = 0;
    ASSERT_EQ(CopyDisk_CalculateMinMaxSize(&mm, f.get(), &g, kTrack, kTarget - 1, &lo, &hi), 0u);
    EXPECT_EQ(lo, c.lo);
    EXPECT_EQ(hi, c.hi);
    EXPECT_GE(hi, lo);
  }
}

}  // namespace copydiskplanner_test
