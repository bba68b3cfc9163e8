// SPDX-License-Identifier: GPL-2.0-or-later
// The search for lost partitions and their undelete. A FAT32 and an NTFS
// partition are made with the outside formatters and their entries deleted
// with sgdisk; the search (every sector, MiB steps and cylinder steps)
// must find both starts and sizes without writing, and the undelete must
// bring back entries that sgdisk finds sound, over volumes that fsck.fat,
// ntfsfix and blkid recognise. The undelete is cut after each of its
// writes (a sample in CI, every one under `exhaustive`); started again as
// a user would, it must end with the same disk.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/stub1/model/part/partbas.h"
#include "engine/stub1/model/table/tablecommit.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "mirel/errorcodes.h"
#include "testsupport/filedigest.h"
#include "testsupport/filerange.h"

namespace lostpart_test {

namespace {

using vxscan::ScanTest;
using vxscan::Sh;

constexpr uint64_t kSize = 131072;  // 64 MiB
constexpr uint64_t kLostFat = 2048, kLostNtfs = 2048 + kSize + 2048;

struct Found {
  uint64_t start, size;
  uint8_t fsType;
  std::string label;
};

class LostPart : public ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const char* tool : {"fsck.fat", "ntfsfix", "blkid", "mkfs.fat", "mkntfs"})
      if (!vxscan::Have(tool)) VX_MISSING() << tool << " missing";
  }
  void TearDown() override {
    CBaseObj::m_writeEnable = 0;
    ScanTest::TearDown();
  }

  // A GPT disk with a FAT32 volume at fat and an NTFS volume at ntfs, both
  // 64 MiB, whose entries were deleted.
  std::string MakeLost(const std::string& name, uint64_t fat, uint64_t ntfs) {
    std::string image = dir_ / name;
    Sh("rm -f '" + image + "'");
    Image(name, 144ull << 20);
    const std::string part = dir_ / (name + ".ntfs");
    int st = 0;
    std::string out = Sh(
        "sgdisk -a 1 -n 1:" + std::to_string(fat) + ":+64M -t 1:0700 -n 2:" + std::to_string(ntfs) +
            ":+64M -t 2:0700 '" + image + "' && mkfs.fat -F 32 -n VXFAT --offset " +
            std::to_string(fat) + " '" + image + "' 65536 && truncate -s 64M '" + part +
            "' && mkntfs -F -Q -q -L VXNTFS -p " + std::to_string(ntfs) + " '" + part + "'",
        &st);
    EXPECT_EQ(st, 0) << out;
    EXPECT_TRUE(vxtest::PutFileAt(part, image, ntfs * 512));
    out = Sh("rm -f '" + part + "' && sgdisk -d 1 -d 2 '" + image + "'", &st);
    EXPECT_EQ(st, 0) << out;
    return image;
  }

  static void Copy(const std::string& from, const std::string& to) {
    std::string command = "cp --sparse=always '";
    command += from;
    command += "' '";
    command += to;
    command += "'";
    Sh(command);
  }

  // The free block that holds `sector`.
  CPartition* FreeAt(uint64_t sector) {
    CDisk* disk = Disk(0);
    if (!disk) return nullptr;
    for (CPartition* p = disk->GetFirstPartition(); p; p = disk->GetNextPartition(p))
      if (p->IsFreeSpace() && p->GetStart() <= sector && sector <= p->GetEnd()) return p;
    return nullptr;
  }

  // Every find of one search over the free block that holds `inside`,
  // call by call.
  std::vector<Found> Search(uint64_t inside, uint8_t flags, uint32_t kinds = 0) {
    std::vector<Found> out;
    CPartition* block = FreeAt(inside);
    EXPECT_NE(block, nullptr);
    if (!block) return out;
    auto q = std::make_unique<_PART_FIND_DELETED>();
    q->firstSector = block->GetStart();
    q->endSector = block->GetEnd() + 1;
    q->flags = flags | FINDDEL_NEW_SEARCH;
    q->kinds = kinds;
    for (int calls = 0; calls < 8; ++calls) {
      const JRV_STATUS rc = block->FindDeletedPart(q.get());
      if (rc == JRV_E_SEARCH_ENDED) return out;
      EXPECT_EQ(rc, JRV_OK);
      if (rc != JRV_OK) return out;
      out.push_back({q->found.NewStart, q->found.Size, q->found.FSType, q->found.VolumeLabel});
      EXPECT_EQ(uint64_t(q->found.lastSector), uint64_t(q->found.NewStart) + q->found.Size - 1);
      q->firstSector = uint64_t(q->found.lastSector) + 1;
      q->flags = flags;
    }
    ADD_FAILURE() << "the search does not end";
    return out;
  }

  JRV_STATUS Undelete(uint64_t start, uint64_t size) {
    CPartition* block = FreeAt(start);
    if (!block) return JRV_E_BAD_PARAMETER;
    _PART_UNDEL u{};
    u.firstSector = start;
    u.lastSector = start + size - 1;
    return block->Undelete(&u);
  }

  // Both volumes back, as the outside tools see them.
  void JudgeRestored(const std::string& image, uint64_t fat, uint64_t ntfs) {
    std::string out = Sh("sgdisk -v '" + image + "'");
    EXPECT_NE(out.find("No problems found"), std::string::npos) << out;
    const auto parts = vxscan::SfdiskDump(image);
    ASSERT_EQ(parts.size(), 2u) << Sh("sfdisk -d '" + image + "'");
    EXPECT_EQ(parts[0].start, fat);
    EXPECT_EQ(parts[0].size, kSize);
    EXPECT_EQ(parts[1].start, ntfs);
    EXPECT_EQ(parts[1].size, kSize);
    EXPECT_EQ(vxscan::Blkid(image, fat, kSize, "TYPE"), "vfat");
    EXPECT_EQ(vxscan::Blkid(image, fat, kSize, "LABEL"), "VXFAT");
    EXPECT_EQ(vxscan::Blkid(image, ntfs, kSize, "TYPE"), "ntfs");
    EXPECT_EQ(vxscan::Blkid(image, ntfs, kSize, "LABEL"), "VXNTFS");
    int st = 0;
    const std::string part = dir_ / "judge.part";
    EXPECT_TRUE(vxtest::ExtractRange(image, fat * 512, kSize * 512, part));
    out = Sh("fsck.fat -n '" + part + "'", &st);
    EXPECT_EQ(st, 0) << out;
    EXPECT_TRUE(vxtest::ExtractRange(image, ntfs * 512, kSize * 512, part));
    out = Sh("ntfsfix -n '" + part + "'", &st);
    EXPECT_EQ(st, 0) << out;
    Sh("rm -f '" + part + "'");
  }

  // Searches and undeletes what is still lost (writes cut after `left`,
  // -1 none); the writes made.
  uint32_t Restore(const std::string& image, int64_t left) {
    Scan({image});
    for (auto* g : guards_) {
      g->failWrites = false;
      g->writesLeft = left;
    }
    if (!Disk(0)) {
      ADD_FAILURE() << "no disk";
      return 0;
    }
    CBaseObj::m_writeEnable = 1;
    // As at every start, two GPT copies that a cut left unlike are made
    // whole from the primary.
    CTableCommit(*Disk(0)).RepairTableCopies();
    // Every free block is searched: a cut may have left one volume back.
    std::vector<uint64_t> blocks;
    for (CPartition* p = Disk(0)->GetFirstPartition(); p; p = Disk(0)->GetNextPartition(p))
      if (p->IsFreeSpace() && p->GetSize() >= 2048) blocks.push_back(p->GetStart());
    std::vector<Found> lost;
    for (uint64_t b : blocks)
      for (const Found& f : Search(b, FINDDEL_MIB_STEPS)) lost.push_back(f);
    for (const Found& f : lost) Undelete(f.start, f.size);
    CBaseObj::m_writeEnable = 0;
    const uint32_t writes = Writes();
    Close();
    return writes;
  }

  void CrashPoints(bool every) {
    const uint64_t fat = kLostFat, ntfs = kLostNtfs;
    const std::string fresh = MakeLost("fresh.img", fat, ntfs);
    const std::string whole = dir_ / "whole.img";
    Copy(fresh, whole);
    const uint32_t total = Restore(whole, -1);
    ASSERT_GT(total, 0u);
    JudgeRestored(whole, fat, ntfs);
    std::vector<int64_t> points;
    if (every) {
      for (uint32_t k = 0; k < total; ++k) points.push_back(k);
    } else {
      points = {total / 2, total - 1};
    }
    for (int64_t k : points) {
      SCOPED_TRACE("cut after write " + std::to_string(k));
      const std::string image = dir_ / "cut.img";
      Copy(fresh, image);
      Restore(image, k);
      // The user starts again: what is still lost is found and restored.
      Restore(image, -1);
      JudgeRestored(image, fat, ntfs);
    }
  }
};

TEST_F(LostPart, EverySearchModeFindsBothVolumesWithoutWriting) {
  // Starts on the MiB grid for the MiB and every-sector modes; on the
  // cylinder grid of this disk for the cylinder mode.
  const std::string probe = Image("probe.img", 144ull << 20);
  Sh("sgdisk -o '" + probe + "'");
  Scan({probe});
  ASSERT_NE(Disk(0), nullptr);
  const uint64_t cylinder = Disk(0)->GetCylinderSize();
  Close();
  ASSERT_GT(cylinder, 0u);
  const uint64_t c1 = (2048 + cylinder - 1) / cylinder * cylinder;
  const uint64_t c2 = (c1 + kSize + 4096 + cylinder - 1) / cylinder * cylinder;

  const struct {
    const char* name;
    uint64_t fat, ntfs;
    uint8_t flags;
  } cases[] = {
      {"MiB steps", kLostFat, kLostNtfs, FINDDEL_MIB_STEPS},
      {"every sector", kLostFat + 8, kLostNtfs + 9, FINDDEL_EVERY_SECTOR},
      {"cylinder steps", c1, c2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image = MakeLost("lost.img", c.fat, c.ntfs);
    const std::string sum = vxtest::FileDigest(image);
    Scan({image});
    ASSERT_NE(Disk(0), nullptr);
    const std::vector<Found> found = Search(c.fat, c.flags);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].start, c.fat);
    EXPECT_EQ(found[0].size, kSize);
    EXPECT_EQ(found[0].fsType, FS_FAT32);
    EXPECT_EQ(found[0].label, "VXFAT");
    EXPECT_EQ(found[1].start, c.ntfs);
    EXPECT_EQ(found[1].size, kSize);
    EXPECT_EQ(found[1].fsType, FS_NTFS);
    EXPECT_EQ(found[1].label, "VXNTFS");
    // Only the kinds asked for are found.
    const std::vector<Found> ntfsOnly = Search(c.fat, c.flags, FINDDEL_NTFS);
    ASSERT_EQ(ntfsOnly.size(), 1u);
    EXPECT_EQ(ntfsOnly[0].start, c.ntfs);
    Close();
    EXPECT_EQ(Writes(), 0u);
    EXPECT_EQ(vxtest::FileDigest(image), sum);
  }
}

TEST_F(LostPart, UndeleteBringsBothVolumesBackAsTheToolsSeeThem) {
  const uint64_t fat = kLostFat, ntfs = kLostNtfs;
  const std::string image = MakeLost("lost.img", fat, ntfs);
  // Recorded: the model takes the partitions, the disk is not touched.
  Scan({image});
  ASSERT_EQ(Undelete(fat, kSize), JRV_OK);
  CPartition* p = Disk(0)->GetPartByStart(fat);
  ASSERT_NE(p, nullptr);
  EXPECT_FALSE(p->IsFreeSpace());
  EXPECT_EQ(p->GetSize(), kSize);
  EXPECT_EQ(p->CachedInfo().FSType, FS_FAT32);
  EXPECT_STREQ(p->GetLabel(), "VXFAT");
  Close();
  EXPECT_EQ(Writes(), 0u);

  // Applied.
  Restore(image, -1);
  JudgeRestored(image, fat, ntfs);
  Scan({image});
  CPartition* back = Disk(0)->GetPartByStart(ntfs);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->GetFSType(), uint32_t(FS_NTFS));
  EXPECT_EQ(vxscan::SgdiskInfo(image, 2, "Partition GUID code"),
            "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7");
}

TEST_F(LostPart, UndeleteRefusesWhatWouldNotBeASoundPartition) {
  const uint64_t fat = kLostFat, ntfs = kLostNtfs;
  const std::string image = MakeLost("lost.img", fat, ntfs);
  // A partition made since over the tail of the lost FAT volume.
  Sh("sgdisk -n 1:" + std::to_string(fat + kSize / 2) + ":+16M -t 1:8300 '" + image + "'");
  const std::string sum = vxtest::FileDigest(image);
  Scan({image});
  for (auto* g : guards_) g->failWrites = true;
  CBaseObj::m_writeEnable = 1;
  // The FAT volume would reach into the new partition.
  EXPECT_EQ(Undelete(fat, kSize), JRV_E_NO_FREE_SPACE);
  // Nothing the library knows starts there.
  EXPECT_EQ(Undelete(ntfs + 8, 2048), JRV_E_UNKNOWN_FS_TYPE);
  // Only a free block holds lost partitions.
  CPartition* used = Disk(0)->GetPartByStart(fat + kSize / 2);
  ASSERT_NE(used, nullptr);
  _PART_UNDEL u{};
  u.firstSector = ntfs;
  u.lastSector = ntfs + kSize - 1;
  EXPECT_EQ(used->Undelete(&u), JRV_E_NO_FREE_SPACE);
  EXPECT_EQ(used->Undelete(nullptr), JRV_E_BAD_PARAMETER);
  _PART_FIND_DELETED q{};
  EXPECT_EQ(used->FindDeletedPart(&q), JRV_E_NO_FREE_SPACE);
  // A search too close to the disk's end ends at once.
  CPartition* tail = FreeAt(ntfs);
  ASSERT_NE(tail, nullptr);
  q.firstSector = Disk(0)->GetEnd() - 40;
  q.endSector = Disk(0)->GetEnd();
  q.flags = FINDDEL_NEW_SEARCH;
  EXPECT_EQ(tail->FindDeletedPart(&q), JRV_E_SEARCH_ENDED);
  CBaseObj::m_writeEnable = 0;
  Close();
  EXPECT_EQ(Writes(), 0u);
  EXPECT_EQ(vxtest::FileDigest(image), sum);
}

TEST_F(LostPart, ACutUndeleteStartedAgainEndsWithBothVolumesBack) { CrashPoints(false); }
TEST_F(LostPart, ExhaustiveACutUndeleteStartedAgainEndsWithBothVolumesBack) { CrashPoints(true); }

}  // namespace

}  // namespace lostpart_test
