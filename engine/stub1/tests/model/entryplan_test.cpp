// SPDX-License-Identifier: GPL-2.0-or-later
// Moving and resizing a partition's entry in the model (MoveFDisk,
// PrepareResizeFDisk): the extents they give on MBR disks with primaries
// and logicals in an extended partition, cylinder- and MiB-aligned, on a
// MiB-aligned GPT disk and on the demo disk's layout, both directions.
// The rows were recorded from the model's own arithmetic before the
// partition-table library planned these changes: the library must give
// the very same extents.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "engine/stub1/move/partitionentrymove.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/tests/scan_fixture.h"

namespace entryplan_test {

namespace {

using vxscan::ScanTest;
using vxscan::Sh;

enum class Layout { MbrCylinders, MbrMiB, GptMiB, Demo };
enum class Op { Move, Resize, ResizeAligned };

struct Row {
  Layout layout;
  uint64_t part;  // the partition's start before the change
  Op op;
  uint64_t value;  // the start asked for, or the size
  // What comes back: the status, the start or size handed back, and the
  // partition's extent afterwards.
  JRV_STATUS rc;
  uint64_t given, start, end;
};

constexpr uint64_t kCyl = 255 * 63;

// The sfdisk script of the cylinder-aligned MBR disk (8 GiB): three
// primaries, an extended partition with two logicals, free cylinders
// between them.
const char* const kMbrCylinders =
    "label: dos\\nstart=63, size=160587, type=7\\nstart=160650, size=1606500, type=83\\n"
    "start=14458500, size=96390, type=c\\nstart=14554890, size=401625, type=5\\n"
    "start=14554953, size=160587, type=83\\nstart=14715603, size=160587, type=7\\n";
// The MiB-aligned MBR disk (256 MiB), laid out alike.
const char* const kMbrMiB =
    "label: dos\\nstart=2048, size=40960, type=7\\nstart=81920, size=40960, type=83\\n"
    "start=163840, size=327680, type=5\\nstart=165888, size=40960, type=83\\n"
    "start=247808, size=40960, type=7\\n";

class EntryPlan : public ScanTest {
 protected:
  // Builds the model anew over the layout's disk (each made once per
  // test; the changes stay in the model, nothing is written).
  CDisk* Fresh(Layout layout) {
    switch (layout) {
      case Layout::MbrCylinders:
        EngineSettings::m_Layout.setFlagBits(LF_ALIGNMENT_MODE, 3, 0);
        break;
      case Layout::MbrMiB:
      case Layout::GptMiB:
        EngineSettings::m_Layout.setFlagBits(LF_ALIGNMENT_MODE, 3, 1);
        break;
      case Layout::Demo:
        SetLayoutDefaults(&EngineSettings::m_Layout);
        EngineSettings::m_Layout.setFlag(LF_LOADED, true);
        break;
    }
    std::string& made = made_[layout];
    if (made.empty()) made = Make(layout);
    Scan({made});
    return Disk(0);
  }

  std::string Make(Layout layout) {
    int st = 0;
    std::string image;
    switch (layout) {
      case Layout::MbrCylinders:
        image = Image("cyl.img", 8ull << 30);
        Sh(std::string("printf '") + kMbrCylinders + "' | sfdisk --no-reread --no-tell-kernel '" +
               image + "'",
           &st);
        break;
      case Layout::MbrMiB:
        image = Image("mib.img", 256ull << 20);
        Sh(std::string("printf '") + kMbrMiB + "' | sfdisk --no-reread --no-tell-kernel '" + image +
               "'",
           &st);
        break;
      case Layout::GptMiB:
        image = Image("gpt.img", 64ull << 20);
        Sh("sgdisk -n 1:2048:+4M -n 2:20480:+4M -n 3:40960:+8M '" + image + "'", &st);
        break;
      case Layout::Demo:
        image = DemoImage();
        break;
    }
    EXPECT_EQ(st, 0);
    return image;
  }

  std::map<Layout, std::string> made_;

  // Finds the partition or logical that starts there.
  static CPartition* At(CDisk* disk, uint64_t start) {
    for (CPartition* p = disk->GetFirstPartition(); p; p = disk->GetNextPartition(p)) {
      if (p->GetStart() == start && !p->IsFreeSpace()) return p;
      if (p->GetObjType() != OBJ_TYPE_EXTENDED_PARTITION) continue;
      auto* ext = static_cast<CExtendedPartition*>(p);
      for (CPartition* m = ext->GetFirstPartition(); m; m = ext->GetNextPartition(m))
        if (m->GetStart() == start && !m->IsFreeSpace()) return m;
    }
    return nullptr;
  }
};

const Row kRows[] = {
    // Cylinder-aligned MBR: a primary between two primaries.
    {Layout::MbrCylinders, 160650, Op::Move, 200000, JRV_OK, 192780, 192780, 1799279},
    {Layout::MbrCylinders, 160650, Op::Move, 100, JRV_OK, 176715, 176715, 1783214},
    {Layout::MbrCylinders, 160650, Op::Move, 13000000, JRV_OK, 12852000, 12852000, 14458499},
    {Layout::MbrCylinders, 160650, Op::Move, 14458000, JRV_OK, 12852000, 12852000, 14458499},
    {Layout::MbrCylinders, 160650, Op::Resize, 3000000, JRV_OK, 3000000, 160650, 3160649},
    {Layout::MbrCylinders, 160650, Op::ResizeAligned, 3000000, JRV_OK, 3004155, 160650, 3164804},
    {Layout::MbrCylinders, 160650, Op::Resize, 20000000, JRV_OK, 14297850, 160650, 14458499},
    {Layout::MbrCylinders, 160650, Op::ResizeAligned, 20000000, JRV_OK, 14297850, 160650, 14458499},
    {Layout::MbrCylinders, 160650, Op::Resize, 800000, JRV_OK, 800000, 160650, 960649},
    {Layout::MbrCylinders, 160650, Op::ResizeAligned, 800000, JRV_OK, 800000, 160650, 963899},
    // The primary before the extended partition, and the extended one.
    {Layout::MbrCylinders, 14458500, Op::Move, 14500000, JRV_OK, 14458500, 14458500, 14554889},
    {Layout::MbrCylinders, 14458500, Op::Move, 14000000, JRV_OK, 13992615, 13992615, 14089004},
    {Layout::MbrCylinders, 14458500, Op::ResizeAligned, 200000, JRV_OK, 96390, 14458500, 14554889},
    {Layout::MbrCylinders, 14554890, Op::Resize, 2000000, JRV_OK, 2000000, 14554890, 16554889},
    {Layout::MbrCylinders, 14554890, Op::ResizeAligned, 2000000, JRV_OK, 2008125, 14554890,
     16563014},
    {Layout::MbrCylinders, 14554890, Op::Move, 14000000, JRV_OK, 14554952, 14554952, 14956576},
    // Logicals: up and down inside the extended partition, past the next
    // logical and past the extended partition's end.
    {Layout::MbrCylinders, 14554953, Op::Move, 14560000, JRV_OK, 14560000, 14554953, 14715539},
    {Layout::MbrCylinders, 14554953, Op::Move, 14000000, JRV_OK, 13992678, 13992678, 14153264},
    {Layout::MbrCylinders, 14715603, Op::Move, 14700000, JRV_OK, 14731668, 14731668, 14892254},
    {Layout::MbrCylinders, 14715603, Op::Move, 14750000, JRV_OK, 14747733, 14747733, 14908319},
    {Layout::MbrCylinders, 14554953, Op::Resize, 400000, JRV_OK, 160650, 14554953, 14715602},
    {Layout::MbrCylinders, 14554953, Op::ResizeAligned, 100000, JRV_OK, 100000, 14554953, 14667344},
    {Layout::MbrCylinders, 14715603, Op::Resize, 900000, JRV_OK, 240912, 14715603, 14956514},
    {Layout::MbrCylinders, 14715603, Op::ResizeAligned, 100 * kCyl, JRV_OK, 240912, 14715603,
     14956514},
    {Layout::MbrCylinders, 14715603, Op::ResizeAligned, 50000, JRV_OK, 50000, 14715603, 14779799},
    // MiB-aligned MBR.
    {Layout::MbrMiB, 2048, Op::Move, 30000, JRV_OK, 28672, 28672, 69631},
    {Layout::MbrMiB, 2048, Op::Move, 60000, JRV_OK, 40960, 40960, 81919},
    {Layout::MbrMiB, 81920, Op::Move, 10000, JRV_OK, 45056, 45056, 86015},
    {Layout::MbrMiB, 81920, Op::Move, 100000, JRV_OK, 98304, 98304, 139263},
    {Layout::MbrMiB, 81920, Op::Move, 150000, JRV_OK, 122880, 122880, 163839},
    {Layout::MbrMiB, 2048, Op::Resize, 70000, JRV_OK, 70000, 2048, 72047},
    {Layout::MbrMiB, 2048, Op::ResizeAligned, 70000, JRV_OK, 71680, 2048, 73727},
    {Layout::MbrMiB, 2048, Op::ResizeAligned, 30000, JRV_OK, 30000, 2048, 32767},
    {Layout::MbrMiB, 163840, Op::ResizeAligned, 500000, JRV_OK, 360448, 163840, 524287},
    {Layout::MbrMiB, 165888, Op::Move, 180000, JRV_OK, 178176, 178176, 219135},
    {Layout::MbrMiB, 165888, Op::Move, 150000, JRV_OK, 149504, 149504, 190463},
    {Layout::MbrMiB, 247808, Op::Move, 215000, JRV_OK, 215040, 215040, 255999},
    {Layout::MbrMiB, 247808, Op::Move, 300000, JRV_OK, 301056, 301056, 342015},
    {Layout::MbrMiB, 165888, Op::ResizeAligned, 100000, JRV_OK, 79872, 165888, 245759},
    {Layout::MbrMiB, 247808, Op::Resize, 300000, JRV_OK, 243712, 247808, 491519},
    {Layout::MbrMiB, 247808, Op::ResizeAligned, 20000, JRV_OK, 20000, 247808, 270335},
    // MiB-aligned GPT.
    {Layout::GptMiB, 2048, Op::Move, 5000, JRV_OK, 4096, 4096, 12287},
    {Layout::GptMiB, 20480, Op::Move, 9000, JRV_OK, 12288, 12288, 20479},
    {Layout::GptMiB, 20480, Op::Move, 30000, JRV_OK, 28672, 28672, 36863},
    {Layout::GptMiB, 20480, Op::Move, 36000, JRV_OK, 32768, 32768, 40959},
    {Layout::GptMiB, 2048, Op::Resize, 15000, JRV_OK, 15000, 2048, 17047},
    {Layout::GptMiB, 2048, Op::ResizeAligned, 15000, JRV_OK, 18432, 2048, 20479},
    {Layout::GptMiB, 20480, Op::ResizeAligned, 5000, JRV_OK, 5000, 20480, 28671},
    {Layout::GptMiB, 40960, Op::Resize, 200000, JRV_OK, 90079, 40960, 131038},
    {Layout::GptMiB, 40960, Op::ResizeAligned, 200000, JRV_OK, 86016, 40960, 126975},
    {Layout::GptMiB, 40960, Op::Move, 80000, JRV_OK, 77824, 77824, 94207},
    // The demo disk: the Mac partition grows into the Windows one's room
    // and shrinks; the Windows partition moves down and up.
    {Layout::Demo, 83968, Op::Resize, 200000, JRV_OK, 153600, 83968, 237567},
    {Layout::Demo, 83968, Op::ResizeAligned, 100000, JRV_OK, 100000, 83968, 184319},
    {Layout::Demo, 83968, Op::Resize, 120000, JRV_OK, 120000, 83968, 203967},
    {Layout::Demo, 237568, Op::Move, 200000, JRV_OK, 200000, 237568, 391167},
    {Layout::Demo, 237568, Op::Move, 250000, JRV_OK, 250000, 237568, 391167},
    {Layout::Demo, 237568, Op::ResizeAligned, 100000, JRV_OK, 100000, 237568, 339967},
    {Layout::Demo, 237568, Op::Resize, 200000, JRV_OK, 155615, 237568, 393182},
    {Layout::Demo, 2048, Op::Move, 40, JRV_OK, 40, 2048, 83967},
};

const char* Name(Layout l) {
  switch (l) {
    case Layout::MbrCylinders:
      return "Layout::MbrCylinders";
    case Layout::MbrMiB:
      return "Layout::MbrMiB";
    case Layout::GptMiB:
      return "Layout::GptMiB";
    case Layout::Demo:
      return "Layout::Demo";
  }
  return "?";
}

const char* Name(Op o) {
  switch (o) {
    case Op::Move:
      return "Op::Move";
    case Op::Resize:
      return "Op::Resize";
    case Op::ResizeAligned:
      return "Op::ResizeAligned";
  }
  return "?";
}

TEST_F(EntryPlan, MovesAndResizesGiveTheRecordedExtents) {
  std::ostringstream got;
  bool allMatch = true;
  for (const Row& row : kRows) {
    CDisk* disk = Fresh(row.layout);
    ASSERT_NE(disk, nullptr);
    CPartition* part = At(disk, row.part);
    ASSERT_NE(part, nullptr) << Name(row.layout) << " " << row.part;
    uint64_t value = row.value;
    JRV_STATUS rc = JRV_OK;
    if (row.op == Op::Move)
      rc = CPartitionEntryMove(*part).Move(value);
    else
      rc = CPartitionEntryMove(*part).PrepareResize(
          value, row.op == Op::ResizeAligned ? EntryEnd::OnGrid : EntryEnd::AsAsked);
    const Row seen{row.layout, row.part, row.op,           row.value,
                   rc,         value,    part->GetStart(), part->GetEnd()};
    const bool match = seen.rc == row.rc && seen.given == row.given && seen.start == row.start &&
                       seen.end == row.end;
    EXPECT_TRUE(match) << Name(row.layout) << " " << row.part << " " << Name(row.op) << " "
                       << row.value << ": rc " << rc << " given " << value << " extent "
                       << part->GetStart() << ".." << part->GetEnd();
    allMatch = allMatch && match;
    got << "    {" << Name(row.layout) << ", " << row.part << ", " << Name(row.op) << ", "
        << row.value << ", " << (rc == JRV_OK ? "JRV_OK" : std::to_string(rc)) << ", " << value
        << ", " << part->GetStart() << ", " << part->GetEnd() << "},\n";
    Close();
    EXPECT_EQ(Writes(), 0u);
  }
  if (!allMatch) std::cout << got.str();
}

}  // namespace

}  // namespace entryplan_test
