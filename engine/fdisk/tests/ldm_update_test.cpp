// SPDX-License-Identifier: GPL-2.0-or-later
// Changing dynamic volumes: what our writer leaves on the disks is read back
// by ldmtool with the expected extents; re-encoding unchanged records
// writes the same bytes; refusals change nothing.
#include <gtest/gtest.h>

#include <sstream>

#include "ldm_test_support.h"

namespace {

using namespace ldmtest;

class LdmUpdate : public ::testing::Test {
 protected:
  void SetUp() override { FDISK_NEED_ORACLE(HaveLdmtool(), "ldmtool is not installed"); }

  static FDISK_RESIZE_MOVE Request(int64_t shiftSectors, uint64_t sizeSectors) {
    FDISK_RESIZE_MOVE r;
    r.Offset = shiftSectors * 512;
    r.Size = sizeSectors * 512;
    return r;
  }

  // The oracle's line for a name ("volume ... NAME ..." or "part VOL NAME ...").
  static std::string Find(const std::vector<std::string>& lines, const std::string& kind,
                          const std::string& name) {
    for (const auto& l : lines) {
      std::istringstream in(l);
      std::string k, a, b;
      in >> k >> a >> b;
      if (k == kind && (kind == "volume" ? b == name : b == name)) return l;
    }
    return "";
  }

  static std::vector<uint8_t> Database(const LdmSet& set, size_t disk) {
    return ReadBytes(set.paths[disk], (131072ull - 2048) * 512, 2048 * 512);
  }
};

TEST_F(LdmUpdate, UnchangedRecordsAreWrittenBackByteForByte) {
  for (const char* options : {"", "--v4 --gpt"}) {
    SCOPED_TRACE(options);
    LdmSet set("all", std::string(options) + " --size-mb 24");
    ASSERT_EQ(0u, set.Open());
    std::vector<std::vector<uint8_t>> images;
    for (const auto& p : set.paths) images.push_back(ReadBytes(p, 0, 24ull << 20));
    CLdmDataBase* db = set.Group();
    for (ObjList<CLdmObject>* list :
         {&db->m_volumes, &db->m_plexes, &db->m_partitions, &db->m_ldmDisks})
      for (CLdmObject* o = list->First(); o; o = list->Next(o->m_kindLink)) o->m_changed = true;
    ASSERT_EQ(0u, db->Update());
    for (size_t i = 0; i < set.paths.size(); ++i)
      EXPECT_TRUE(images[i] == ReadBytes(set.paths[i], 0, 24ull << 20)) << "disk " << i;
  }
}

TEST_F(LdmUpdate, ResizeMoveAndDeleteReadBackThroughLdmtool) {
  LdmSet set("all");
  ASSERT_EQ(0u, set.Open());
  FDISK_RESIZE_MOVE result;
  // The largest simple volume: up to the next extent on its disk.
  ASSERT_EQ(0u, ResizeAndMoveLdmVolume(set.Volume("Volume1"), nullptr, true, &result));
  EXPECT_EQ(0, static_cast<int64_t>(result.Offset));
  EXPECT_EQ((16384u + 2048u) * 512, static_cast<uint64_t>(result.Size));
  // Grow it by 1024 sectors.
  FDISK_RESIZE_MOVE request = Request(0, 17408);
  ASSERT_EQ(0u, ResizeAndMoveLdmVolume(set.Volume("Volume1"), &request, false, &result));
  // Shrink the spanned volume below its first extent: the second goes.
  request = Request(0, 4096);
  ASSERT_EQ(0u, ResizeAndMoveLdmVolume(set.Volume("Volume2"), &request, false, &result));
  // Grow the striped volume as far as both columns allow.
  ASSERT_EQ(0u, ResizeAndMoveLdmVolume(set.Volume("Volume3"), nullptr, true, &result));
  EXPECT_EQ(2u * 10240 * 512, static_cast<uint64_t>(result.Size));
  ASSERT_EQ(0u, ResizeAndMoveLdmVolume(set.Volume("Volume3"), &result, false, nullptr));
  // Move the RAID-5 volume 1024 sectors towards the disks' ends.
  request = Request(1024, 8192);
  ASSERT_EQ(0u, ResizeAndMoveLdmVolume(set.Volume("Volume5"), &request, false, &result));
  EXPECT_EQ(1024 * 512, static_cast<int64_t>(result.Offset));
  // Delete the mirror.
  ASSERT_EQ(0u, DeleteLdmVolume(set.Volume("Volume4")));
  EXPECT_EQ(nullptr, set.Volume("Volume4"));

  const auto lines = set.OracleLines();
  EXPECT_EQ(Joined(lines), Joined(ReaderLines(set.groups)));
  EXPECT_NE("", Find(lines, "volume", "Volume1"));
  EXPECT_NE(std::string::npos, Find(lines, "volume", "Volume1").find(" simple 17408 "));
  EXPECT_NE(std::string::npos, Find(lines, "part", "Disk1-01").find("Disk1 1985 17408"));
  EXPECT_NE(std::string::npos, Find(lines, "volume", "Volume2").find(" simple 4096 "))
      << Joined(lines);
  EXPECT_EQ("", Find(lines, "part", "Disk2-01"));
  EXPECT_NE(std::string::npos, Find(lines, "volume", "Volume3").find(" striped 20480 128 "));
  EXPECT_NE(std::string::npos, Find(lines, "part", "Disk3-01").find("Disk3 1985 10240"));
  EXPECT_NE(std::string::npos, Find(lines, "part", "Disk1-04").find("Disk1 37825 4096"));
  EXPECT_NE(std::string::npos, Find(lines, "part", "Disk2-03").find("Disk2 27585 4096"));
  EXPECT_EQ("", Find(lines, "volume", "Volume4"));
  EXPECT_EQ("", Find(lines, "part", "Disk1-03"));

  // A fresh reader sees the same as the one that wrote, free space included.
  std::vector<std::string> written = ReaderLines(set.groups);
  ASSERT_EQ(0u, set.Open());
  EXPECT_EQ(Joined(written), Joined(ReaderLines(set.groups)));
}

TEST_F(LdmUpdate, RequestsAreCutToTheSpaceThereIs) {
  LdmSet set("simple");
  ASSERT_EQ(0u, set.Open());
  CLdmVolume* v = set.Volume("Volume1");
  FDISK_RESIZE_MOVE result;
  // The same size and no shift: nothing is written.
  FDISK_RESIZE_MOVE request = Request(0, 16384);
  for (auto& d : set.disks) d->writes = 0;
  ASSERT_EQ(0u, ResizeAndMoveLdmVolume(v, &request, false, &result));
  EXPECT_EQ(0, set.disks[0]->writes);
  // Moving before the start of the data area stops at its start.
  request = Request(-100000, 16384);
  ASSERT_EQ(0u, ResizeAndMoveLdmVolume(v, &request, true, &result));
  EXPECT_EQ(-1985 * 512, static_cast<int64_t>(result.Offset));
  // Growing past the data area is cut to its end.
  const uint64_t area = 128961;
  request = Request(0, 1ull << 30);
  ASSERT_EQ(0u, ResizeAndMoveLdmVolume(v, &request, true, &result));
  EXPECT_EQ((area - 1985) * 512, static_cast<uint64_t>(result.Size));
  // Shrinking to nothing fails.
  request = Request(0, 0);
  EXPECT_EQ(87u, ResizeAndMoveLdmVolume(v, &request, true, &result));
  // Move it to the start and give it the whole data area.
  request = Request(-1985, area);
  ASSERT_EQ(0u, ResizeAndMoveLdmVolume(v, &request, false, &result));
  const auto lines = set.OracleLines();
  EXPECT_NE(std::string::npos, Find(lines, "part", "Disk1-01").find("Disk1 0 128961"))
      << Joined(lines);
}

TEST_F(LdmUpdate, RefusalsLeaveTheDisksAlone) {
  LdmSet set("all");
  // A group with a disk missing cannot be resized, but a volume can be
  // deleted.
  ASSERT_EQ(0u, set.Open({true, true, false}));
  const auto before = Database(set, 0);
  FDISK_RESIZE_MOVE request = Request(0, 17408);
  EXPECT_EQ(LDM_E_NOT_CONNECTED,
            ResizeAndMoveLdmVolume(set.Volume("Volume1"), &request, false, nullptr));
  EXPECT_TRUE(before == Database(set, 0));
  ASSERT_EQ(0u, DeleteLdmVolume(set.Volume("Volume1")));
  EXPECT_FALSE(before == Database(set, 0));

  // The database changed behind the reader: nothing is written.
  LdmSet other("all");
  ASSERT_EQ(0u, other.Open());
  // Another reader deletes a volume on the disks.
  {
    std::vector<std::unique_ptr<ImageDisk>> disks;
    std::vector<CDiskRWBlock*> blocks;
    for (size_t i = 0; i < other.paths.size(); ++i) {
      disks.push_back(std::make_unique<ImageDisk>(other.paths[i]));
      disks.back()->Info().DiskNumber = static_cast<uint32_t>(i);
      blocks.push_back(disks.back().get());
    }
    TestMemory mm;
    CDynGroups* groups = nullptr;
    ASSERT_EQ(0u, InitLdm(blocks.data(), static_cast<uint32_t>(blocks.size()), &mm, &groups));
    ASSERT_EQ(0u, DeleteLdmVolume(FindVolume(groups, "Volume4")));
    CloseLdm(groups);
  }
  const auto changed = Database(other, 0);
  TraceCatcher trace;
  EXPECT_EQ(87u, ResizeAndMoveLdmVolume(other.Volume("Volume1"), &request, false, nullptr));
  EXPECT_TRUE(trace.Has("Ldm changed suddenly"));
  EXPECT_TRUE(changed == Database(other, 0));
}

TEST_F(LdmUpdate, RetainedPartitionsFollowInTheMbr) {
  LdmSet set("simple", "--retained");
  ASSERT_EQ(0u, set.Open());
  CLdmPartition* part = set.Volume("Volume1")->m_plexes.First()->m_partitions.First();
  ASSERT_TRUE(part->m_retained);
  EXPECT_EQ(0u, part->m_retainedSlot);
  EXPECT_NE(0u, part->m_retainedBoot);
  LDM_PART_INFO info;
  ASSERT_EQ(0u, GetLdmPartitionInfo(part, &info));
  EXPECT_EQ(1u, info.Retained);
  // Grow the volume: the MBR slot follows with type 0x42 and its flag.
  FDISK_RESIZE_MOVE request = Request(0, 20480);
  ASSERT_EQ(0u, ResizeAndMoveLdmVolume(set.Volume("Volume1"), &request, false, nullptr));
  const auto mbr = ReadBytes(set.paths[0], 0, 512);
  EXPECT_EQ(0x80, mbr[446]);
  EXPECT_EQ(0x42, mbr[446 + 4]);
  EXPECT_EQ(63u, le::u32(&mbr[446 + 8]));
  EXPECT_EQ(20480u, le::u32(&mbr[446 + 12]));
  // The rest of the data area is covered by another 0x42 entry.
  EXPECT_EQ(0x42, mbr[462 + 4]);
  EXPECT_EQ(63u + 20480, le::u32(&mbr[462 + 8]));
  const auto lines = set.OracleLines();
  EXPECT_NE(std::string::npos, Find(lines, "part", "Disk1-01").find("Disk1 0 20480"))
      << Joined(lines);
}

}  // namespace
