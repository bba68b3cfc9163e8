// SPDX-License-Identifier: GPL-2.0-or-later
// Table entries and start/end correction: on a 255-head, 63-sector disk
// the entries FormPartitionEntry forms are byte for byte those sfdisk
// wrote (fdisk -x reads their C/H/S), cylinders from 1023 on written as
// 1022; CorrectNewStart and CorrectNewEnd on that geometry, on a 1 MiB
// aligned GPT disk and on a disk of 4096-byte sectors.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/tests/scan_fixture.h"

namespace entry_test {

namespace {

using vxscan::ScanTest;
using vxscan::Sh;

constexpr uint64_t kCyl = 255 * 63;

TEST_F(ScanTest, EntriesOnA255By63DiskAreThoseSfdiskWrote) {
  // 8 GiB: the physical geometry is 255 x 63 (1044 cylinders); the legacy
  // alignment works on it directly.
  EngineSettings::m_Layout.setFlagBits(LF_ALIGNMENT_MODE, 3, 0);
  const std::string image = Image("chs.img", 8ull << 30);
  int st = 0;
  const std::string out = Sh(
      "printf 'label: dos\\nstart=63, size=160587, type=7, bootable\\nstart=160650, size=1606500, "
      "type=83\\nstart=14458500, size=96390, type=c\\nstart=16546950, size=96390, type=83\\n' | "
      "sfdisk --no-reread --no-tell-kernel '" +
          image + "'",
      &st);
  ASSERT_EQ(st, 0) << out;
  Scan({image});
  CDisk* disk = Disk(0);
  ASSERT_NE(disk, nullptr);
  ASSERT_EQ(disk->GetCylinderSize(), kCyl);
  ASSERT_EQ(disk->GetHeads(), 255u);
  ASSERT_EQ(disk->GetLastCylinder(), 1044u);

  const auto sector0 = vxscan::ReadAt(image, 0, 512);
  ASSERT_EQ(sector0.size(), 512u);
  std::vector<uint8_t> ours(sector0);
  int slot = 0;
  for (CPartition* p = disk->GetFirstNotFreePartition(); p;
       p = disk->GetNextNotFreePartition(p), ++slot) {
    ASSERT_LT(slot, 4);
    t_PartitionInfo entry;
    std::memset(&entry, 0, sizeof entry);
    p->FormPartitionEntry(&entry, p->GetType(), p->IsBootable() ? 1 : 0, p->GetStart(),
                          static_cast<uint32_t>(p->GetStart()), p->GetSize());
    const uint8_t* theirs = sector0.data() + 446 + 16 * slot;
    if (slot < 3) {
      EXPECT_EQ(std::memcmp(&entry, theirs, 16), 0) << "slot " << slot;
    } else {
      // Beyond cylinder 1022 sfdisk writes 1023/254/63; the engine writes
      // 1022 with the head and sector of the real sector.
      EXPECT_EQ(std::memcmp(reinterpret_cast<const uint8_t*>(&entry) + 8, theirs + 8, 8), 0);
      EXPECT_EQ(theirs[3], 0xFF);
    }
    std::memcpy(ours.data() + 446 + 16 * slot, &entry, 16);
  }
  EXPECT_EQ(slot, 4);
  Close();
  EXPECT_EQ(Writes(), 0u);

  ASSERT_TRUE(vxtest::WriteFileBytes(image + ".mbr", ours));
  Sh("dd if='" + image + ".mbr' of='" + image + "' conv=notrunc status=none");
  const std::string x = Sh("fdisk -x '" + image + "'");
  EXPECT_NE(x.find("      0/1/1    9/254/63"), std::string::npos) << x;
  EXPECT_NE(x.find("     10/0/1  109/254/63"), std::string::npos) << x;
  EXPECT_NE(x.find("    900/0/1  905/254/63"), std::string::npos) << x;
  EXPECT_NE(x.find("   1022/0/1 1022/254/63"), std::string::npos) << x;
}

TEST_F(ScanTest, StartAndEndCorrectionFollowTheGridAndTheNeighbours) {
  EngineSettings::m_Layout.setFlagBits(LF_ALIGNMENT_MODE, 3, 0);
  const std::string image = Image("grid.img", 8ull << 30);
  int st = 0;
  Sh("printf 'label: dos\\nstart=63, size=160587, type=7\\nstart=160650, size=1606500, type=83\\n"
     "start=14458500, size=96390, type=c\\nstart=14554890, size=401625, type=5\\n"
     "start=14554953, size=160587, type=83\\nstart=14715603, size=160587, type=7\\n' | "
     "sfdisk --no-reread --no-tell-kernel '" +
         image + "'",
     &st);
  ASSERT_EQ(st, 0);
  Scan({image});
  CDisk* disk = Disk(0);
  ASSERT_NE(disk, nullptr);
  CPartition* p2 = disk->GetPartByStart(160650);
  CPartition* p3 = disk->GetPartByStart(14458500);
  CPartition* l1 = disk->GetPartByStart(14554953);
  CPartition* l2 = disk->GetPartByStart(14715603);
  ASSERT_TRUE(p2 && p3 && l1 && l2);
  const uint64_t last = disk->GetLastUsableSector();
  const struct {
    CPartition* part;
    bool start;
    uint64_t wanted, want;
  } cases[] = {
      // A start inside a cylinder goes to that cylinder's start.
      {p2, true, 200000, 12 * kCyl},
      // Below the end of the partition before: the cylinder after it.
      {p2, true, 100, 11 * kCyl},
      // A logical starts one track into its cylinder. At or after the
      // bound (the neighbour's end + 2) it stays in its own cylinder;
      // below it, it moves to the cylinder after the bound's.
      {l2, true, 14720000, 916 * kCyl + 63},
      {l2, true, 14700000, 917 * kCyl + 63},
      {l2, true, 14554953, 917 * kCyl + 63},
      // An end grows to its cylinder's last sector.
      {p2, false, 1800000, 113 * kCyl - 1},
      // It stops a cylinder short of the next partition.
      {p2, false, 14460000, 900 * kCyl - 1},
      // Before the extended partition that follows: the cylinder before.
      {p3, false, last, 14554890 - 1},
      // A logical stays inside the extended partition and ends before the
      // next logical's boot record.
      {l1, false, 14715603, 916 * kCyl - 1},
      {l2, false, 15000000, 14554890 + 401625 - 1},
  };
  // Past the last usable sector (which ends no cylinder): the end of the
  // cylinder before it.
  CPartition* ext = disk->GetExtended();
  ASSERT_NE(ext, nullptr);
  EXPECT_EQ(ext->CorrectNewEnd(last + 1000, 0), (last / kCyl) * kCyl - 1);
  for (const auto& c : cases) {
    const uint64_t got =
        c.start ? c.part->CorrectNewStart(c.wanted, 0) : c.part->CorrectNewEnd(c.wanted, 0);
    EXPECT_EQ(got, c.want) << (c.start ? "start " : "end ") << c.wanted << " of "
                           << c.part->GetStart();
  }
  Close();
  EXPECT_EQ(Writes(), 0u);
}

TEST_F(ScanTest, CorrectionOnOneMiBAlignedGptAndOn4096ByteSectors) {
  const std::string image = Image("grid.gpt", 64ull << 20);
  int st = 0;
  Sh("sgdisk -n 1:2048:+4M -n 2:20480:+4M '" + image + "'", &st);
  ASSERT_EQ(st, 0);
  Scan({image});
  CDisk* disk = Disk(0);
  ASSERT_NE(disk, nullptr);
  // Vista alignment: 1 MiB tracks, 2 MiB cylinders.
  ASSERT_EQ(disk->GetCylinderSize(), 4096u);
  CPartition* p1 = disk->GetPartByStart(2048);
  CPartition* p2 = disk->GetPartByStart(20480);
  ASSERT_TRUE(p1 && p2);
  EXPECT_EQ(p2->CorrectNewStart(13000, 0), 12288u);
  EXPECT_EQ(p2->CorrectNewStart(9000, 0), 12288u);  // below p1's end + 1
  EXPECT_EQ(p1->CorrectNewStart(0, 0), 2048u);      // never before the second track
  EXPECT_EQ(p1->CorrectNewEnd(15000, 0), 16383u);
  EXPECT_EQ(p1->CorrectNewEnd(21000, 0), 20479u);  // the cylinder before p2's
  const uint64_t last = disk->GetLastUsableSector();
  EXPECT_EQ(p2->CorrectNewEnd(last, 0), last / 4096 * 4096 - 1);
  Close();

  const std::string image4k = Image("grid4k.img", 64ull << 20);
  const std::string loop = Loop(image4k, 4096);
  if (loop.empty()) VX_MISSING() << "no loop device";
  Sh("sgdisk -n 1:256:+4M -n 2:2560:+4M '" + loop + "'", &st);
  ASSERT_EQ(st, 0);
  Scan({loop});
  disk = Disk(0);
  ASSERT_NE(disk, nullptr);
  ASSERT_EQ(disk->GetCylinderSize(), 512u);
  p1 = disk->GetPartByStart(256);
  p2 = disk->GetPartByStart(2560);
  ASSERT_TRUE(p1 && p2);
  EXPECT_EQ(p2->CorrectNewStart(1700, 0), 1536u);
  EXPECT_EQ(p1->CorrectNewStart(10, 0), 256u);
  EXPECT_EQ(p1->CorrectNewEnd(1300, 0), 1535u);
  EXPECT_EQ(p1->CorrectNewEnd(2600, 0), 2559u);
  t_PartitionInfo entry;
  std::memset(&entry, 0, sizeof entry);
  p2->FormPartitionEntry(&entry, 0x07, 0, p2->GetStart(), 2560, p2->GetSize());
  EXPECT_EQ(static_cast<uint32_t>(entry.RelativeSector), 2560u);
  EXPECT_EQ(static_cast<uint32_t>(entry.SectorCount), 1024u);
  EXPECT_EQ(entry.Status, 0);
  Close();
  EXPECT_EQ(Writes(), 0u);
}

}  // namespace

}  // namespace entry_test
