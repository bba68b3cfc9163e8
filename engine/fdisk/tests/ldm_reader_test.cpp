// SPDX-License-Identifier: GPL-2.0-or-later
// Dynamic-disk groups written by tools/fixtures/make_ldm.py, read by our
// reader and by ldmtool: both must see the same groups, volumes, sizes and
// members. Damaged databases are refused with their codes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "ldm_test_support.h"

namespace {

using namespace ldmtest;

class LdmReader : public ::testing::Test {
 protected:
  void SetUp() override { FDISK_NEED_ORACLE(HaveLdmtool(), "ldmtool is not installed"); }
};

TEST_F(LdmReader, EveryLayoutReadsAsLdmtoolReadsIt) {
  struct Case {
    const char* layout;
    const char* options;
  };
  // "all" holds a simple, a spanned, a striped, a mirrored and a RAID-5
  // volume over three disks.
  for (const Case& c : {Case{"all", ""}, Case{"all", "--gpt"}, Case{"all", "--v4"}}) {
    SCOPED_TRACE(std::string(c.layout) + " " + c.options);
    LdmSet set(c.layout, c.options);
    ASSERT_TRUE(set.made);
    ASSERT_EQ(0u, set.Open());
    const auto oracle = set.OracleLines();
    ASSERT_FALSE(oracle.empty());
    EXPECT_EQ(Joined(oracle), Joined(ReaderLines(set.groups)));
    CLdmDataBase* db = set.Group();
    ASSERT_NE(nullptr, db);
    EXPECT_EQ(set.paths.size(), db->m_disks.Count());
    EXPECT_EQ(static_cast<uint32_t>(LDM_GROUP_OK), db->m_state);
  }
}

TEST_F(LdmReader, PlexTypesAndLayoutTexts) {
  LdmSet set("all");
  ASSERT_EQ(0u, set.Open());
  struct Case {
    const char* volume;
    uint32_t types;
    const char* layout;
  };
  for (const Case& c :
       {Case{"Volume1", LDM_PLEX_SIMPLE, "simple"}, Case{"Volume2", LDM_PLEX_SPANNED, "spanned"},
        Case{"Volume3", LDM_PLEX_STRIPED, "stripe"},
        Case{"Volume4", LDM_PLEX_SIMPLE, "mirror,simple,simple"},
        Case{"Volume5", LDM_PLEX_RAID5, "raid"}}) {
    CLdmVolume* v = set.Volume(c.volume);
    ASSERT_NE(nullptr, v) << c.volume;
    LDM_VOLUME_INFO info;
    ASSERT_EQ(0u, GetLdmVolumeInfo(v, &info));
    EXPECT_EQ(c.types, static_cast<uint32_t>(info.PlexTypes)) << c.volume;
    EXPECT_STREQ(c.layout, info.Layout);
    EXPECT_EQ(std::strlen(c.layout) + 1, GetLdmVolumeTypeStr(v, nullptr, 0));
  }
  // A text that does not fit stays terminated and still tells the size.
  char small[10];
  EXPECT_EQ(21u, GetLdmVolumeTypeStr(set.Volume("Volume4"), small, sizeof small));
  EXPECT_STREQ("mirror,", small);
  // A mirror's plexes are listed in the reverse of their record order.
  CLdmPlex* first = nullptr;
  ASSERT_EQ(0u, GetFirstLdmPlex(set.Volume("Volume4"), &first));
  EXPECT_EQ("Volume4-02", Name(first));
  // Walking with a plex of another volume is refused.
  CLdmPlex* other = set.Volume("Volume1")->m_plexes.First();
  EXPECT_EQ(87u, GetNextLdmPlex(set.Volume("Volume4"), &other));
}

TEST_F(LdmReader, PrivateHeaderCopiesAreProbedInOrder) {
  LdmSet set("simple");
  ASSERT_TRUE(set.made);
  const std::string& img = set.paths[0];
  const uint64_t n = 131072;
  const uint64_t copies[] = {6, n - 1, n - 192};
  // All three copies valid: probed in this order, the one at N - 192 used.
  ASSERT_EQ(0u, set.Open());
  CDynDisk* disk = set.Group()->m_disks.First();
  ASSERT_EQ(3u, disk->m_headerCount);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(copies[i], disk->m_headerPositions[i]);
  FDISK_EXTENTS* extents = static_cast<FDISK_EXTENTS*>(calloc(1, 8 + 16 * 8));
  ASSERT_EQ(0u, GetLdmFdiskExtents(set.groups, 0, extents, 8));
  // Sector 0, each copy in probing order, the configuration area.
  ASSERT_EQ(5u, static_cast<uint32_t>(extents->Count));
  const uint64_t starts[] = {0, 6, n - 1, n - 192, n - 2048};
  const uint64_t lengths[] = {1, 1, 1, 1, 2048};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(starts[i] * 512, static_cast<uint64_t>(extents->Extent(i).Start)) << i;
    EXPECT_EQ(lengths[i] * 512, static_cast<uint64_t>(extents->Extent(i).Length)) << i;
  }
  free(extents);
  set.Close();

  // The copies differ: the last one found wins, and the difference is
  // traced.
  auto sector = ReadBytes(img, copies[2] * 512, 512);
  WriteBe(&sector[291], 100000, 8);  // logical disk size
  WriteBe(&sector[8], GetLdmCheckSum(sector.data(), 512), 4);
  ASSERT_TRUE(WriteBytes(img, copies[2] * 512, sector.data(), 512));
  {
    TraceCatcher trace;
    ASSERT_EQ(0u, set.Open());
    EXPECT_EQ(100000u, set.Group()->m_disks.First()->m_privHead.LogicalDiskSize);
    EXPECT_TRUE(trace.Has("Private Headers differ at sector 0x1ffff and at sector 0x1ff40"));
    set.Close();
  }
  // Damaged later copies: a bad checksum is traced and skipped, a copy
  // without the signature is skipped silently; sector 6 is used.
  sector[100] ^= 1;
  ASSERT_TRUE(WriteBytes(img, copies[2] * 512, sector.data(), 512));
  std::vector<uint8_t> zero(512);
  ASSERT_TRUE(WriteBytes(img, copies[1] * 512, zero.data(), 512));
  {
    TraceCatcher trace;
    ASSERT_EQ(0u, set.Open());
    CDynDisk* d = set.Group()->m_disks.First();
    EXPECT_EQ(1u, d->m_headerCount);
    EXPECT_EQ(6u, d->m_headerPositions[0]);
    EXPECT_EQ(128961u, d->m_privHead.LogicalDiskSize);
    EXPECT_TRUE(trace.Has("CheckSum of Private Headers failed at sector 0x1ff40"));
  }
}

// On GPT the candidates are the last, then the first sector of the LDM
// metadata partition (sectors 34 to 2047 here): with both valid and
// different, the first sector's copy is used.
TEST_F(LdmReader, GptPrivateHeaderCopiesAreProbedLastSectorFirst) {
  LdmSet set("simple", "--gpt");
  ASSERT_TRUE(set.made);
  const std::string& img = set.paths[0];
  ASSERT_EQ(0u, set.Open());
  CDynDisk* disk = set.Group()->m_disks.First();
  ASSERT_EQ(1u, disk->m_headerCount);
  EXPECT_EQ(2047u, disk->m_headerPositions[0]);
  EXPECT_TRUE(disk->IsGpt());
  const uint64_t size = disk->m_privHead.LogicalDiskSize;
  set.Close();

  auto sector = ReadBytes(img, 2047 * 512, 512);
  WriteBe(&sector[291], size - 4096, 8);  // logical disk size
  WriteBe(&sector[8], GetLdmCheckSum(sector.data(), 512), 4);
  ASSERT_TRUE(WriteBytes(img, 34 * 512, sector.data(), 512));
  TraceCatcher trace;
  ASSERT_EQ(0u, set.Open());
  disk = set.Group()->m_disks.First();
  ASSERT_EQ(2u, disk->m_headerCount);
  EXPECT_EQ(2047u, disk->m_headerPositions[0]);
  EXPECT_EQ(34u, disk->m_headerPositions[1]);
  EXPECT_EQ(size - 4096, disk->m_privHead.LogicalDiskSize);
  EXPECT_TRUE(trace.Has("Private Headers differ at sector 0x7ff and at sector 0x22"));
}

TEST_F(LdmReader, MissingDisksLeaveTheGroupIncomplete) {
  LdmSet set("all");
  const std::vector<bool> use = {true, false, true};
  ASSERT_EQ(0u, set.Open(use));
  EXPECT_EQ(Joined(set.OracleLines(use)), Joined(ReaderLines(set.groups)));
  CLdmDataBase* db = set.Group();
  EXPECT_EQ(static_cast<uint32_t>(LDM_GROUP_INCOMPLETE), db->m_state);
  struct Case {
    const char* volume;
    uint32_t state;
  };
  for (const Case& c : {Case{"Volume1", LDM_VOLUME_OK}, Case{"Volume2", LDM_VOLUME_INCOMPLETE},
                        Case{"Volume3", LDM_VOLUME_INCOMPLETE}, Case{"Volume4", LDM_VOLUME_OK},
                        Case{"Volume5", LDM_VOLUME_INCOMPLETE}})
    EXPECT_EQ(c.state, set.Volume(c.volume)->GetState()) << c.volume;
  // The missing disk's record: no index, no area, not present.
  CLdmPartition* part = set.Volume("Volume2")->m_plexes.First()->m_partitions.Last();
  CLdmDisk* disk = nullptr;
  ASSERT_EQ(0u, GetLdmDisk(part, &disk));
  LDM_DISK_INFO info;
  std::memset(&info, 0, sizeof info);
  ASSERT_EQ(0u, GetLdmDiskInfo(disk, &info));
  EXPECT_EQ(kLdmNotPresent, static_cast<uint32_t>(info.DiskIndex));
  EXPECT_EQ(0u, static_cast<uint64_t>(info.LogicalDiskSize));
  EXPECT_EQ(0u, static_cast<uint32_t>(info.Flags) & 1);
  EXPECT_EQ(0u, LdmDiskState(set.groups, 0));
  EXPECT_EQ(0xA0000101u, LdmDiskState(set.groups, 1));
}

TEST_F(LdmReader, FreeSpaceGapsLargerThanAMegabyte) {
  LdmSet set("all");
  ASSERT_EQ(0u, set.Open());
  // Disk 1: 1985 free, the simple volume, a gap of exactly 2048 (not
  // shown), ..., then the rest of the data area.
  CLdmDisk* disk = set.Group()->m_disks.Last()->m_ldmDisk;
  std::vector<std::string> seen;
  for (CLdmPartition* p = nullptr;;) {
    if (!p)
      GetFirstLdmDiskPartition(disk, &p);
    else
      GetNextLdmDiskPartition(disk, &p);
    if (!p) break;
    LDM_PART_INFO info;
    GetLdmPartitionInfo(p, &info);
    seen.push_back((info.Free ? std::string("free") : std::string(info.Name)) + "@" +
                   std::to_string(info.Start >> 9) + "+" + std::to_string(info.Size >> 9));
  }
  const std::vector<std::string> expected = {"Disk1-01@1985+16384", "Disk1-02@20417+8192",
                                             "Disk1-03@30657+4096", "Disk1-04@36801+4096",
                                             "free@40897+88064"};
  EXPECT_EQ(expected, seen);
}

// Damage to the raw database, and the code it is refused with.
TEST_F(LdmReader, DamagedDatabasesAreRefused) {
  const uint64_t config = 131072 - 2048;
  const uint64_t vmdb = (config + 4) * 512;
  const uint64_t slot0 = vmdb + 512;
  struct Case {
    const char* what;
    uint64_t at;
    std::vector<uint8_t> bytes;
    uint32_t status;
  };
  const std::vector<Case> cases = {
      {"no TOC in the first three sectors", (config + 2) * 512, {'X'}, LDM_E_NO_TOC},
      {"no VMDB signature", vmdb, {'X'}, LDM_E_BAD_VMDB},
      {"slot without VBLK", slot0 + 2 * 128, {'X'}, LDM_E_BAD_RECORD},
      {"VBLK size of a header", vmdb + 8, {0, 0, 0, 24}, LDM_E_BAD_RECORD},
      {"VBLK size zero", vmdb + 8, {0, 0, 0, 0}, 87},
      {"VBLK offset past the area", vmdb + 12, {0x7F, 0, 0, 0}, 87},
      {"data length past the slot", slot0 + 20, {0, 0, 0, 105}, LDM_E_BAD_RECORD},
      {"object id longer than 8 bytes", slot0 + 24, {9}, LDM_E_BAD_RECORD},
      {"name longer than its field", slot0 + 26, {40}, LDM_E_BAD_RECORD},
      {"undefined flag bit", slot0 + 18, {0x01}, LDM_E_BAD_RECORD},
      {"missing continuation",
       slot0 + 14,
       {0, 3, 0, 0, 0, 0x51, 0, 0, 0, 200},
       LDM_E_NO_CONTINUATION},
      {"more records than slots",
       slot0 + 14,
       {0xFF, 0xFF, 0, 0, 0, 0x51, 0, 0, 0, 200},
       LDM_E_NO_CONTINUATION},
      {"no group record", slot0 + 4 * 128 + 19, {0x77}, LDM_E_NO_GROUP},
  };
  LdmSet set("simple");
  ASSERT_TRUE(set.made);
  const std::string img = set.dir.File("damaged.img");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(0, Shell("cp --sparse=always '" + set.paths[0] + "' '" + img + "'").status);
    ASSERT_TRUE(WriteBytes(img, c.at, c.bytes.data(), c.bytes.size()));
    ImageDisk disk(img);
    TestMemory mm;
    DRIVE_LAYOUT_INFORMATION_EX* layout = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(0u, GetDriveLayoutExInt(&disk, &mm, nullptr, &layout, &size));
    auto* dyn = new (&mm) CDynDisk(&mm);
    ASSERT_EQ(0u, dyn->Init(&disk, layout, &disk.Info(), 0));
    auto* db = new (&mm) CLdmDataBase(&mm);
    EXPECT_EQ(c.status, db->Init(dyn));
    delete db;
    delete dyn;
    mm.Free(layout);
    layout = nullptr;
    size = 0;
    EXPECT_EQ(0u, mm.Outstanding());
    // The whole scan finds no database and keeps the disk as one without.
    CDiskRWBlock* blocks[] = {&disk};
    ASSERT_EQ(0u, GetDriveLayoutExInt(&disk, &mm, nullptr, &layout, &size));
    CDynGroups* groups = nullptr;
    EXPECT_EQ(LDM_E_NO_DATABASE, InitLdmEx(blocks, &layout, nullptr, 1, &mm, &groups));
    EXPECT_EQ(nullptr, groups);
    mm.Free(layout);
    EXPECT_EQ(0u, mm.Outstanding());
  }
}

// Starts, sizes and offsets are handed out in bytes: a record whose byte
// values would not fit 64 bits is refused as a record that does not decode.
TEST_F(LdmReader, ExtentsAndSizesBeyondBytesAreRefused) {
  struct Case {
    const char* what;
    std::function<void(CLdmVolume*, CLdmPartition*)> damage;
  };
  const Case cases[] = {
      {"extent start", [](CLdmVolume*, CLdmPartition* p) { p->m_rec.Start = 1ull << 55; }},
      {"extent size", [](CLdmVolume*, CLdmPartition* p) { p->m_rec.Size = (1ull << 55) - 1000; }},
      {"volume offset", [](CLdmVolume*, CLdmPartition* p) { p->m_rec.Offset = 1ull << 60; }},
      {"volume size", [](CLdmVolume* v, CLdmPartition*) { v->m_rec.Size = int64_t{1} << 56; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LdmSet set("simple");
    ASSERT_EQ(0u, set.Open());
    CLdmVolume* v = set.Volume("Volume1");
    CLdmPartition* p = v->m_plexes.First()->m_partitions.First();
    c.damage(v, p);
    v->m_changed = p->m_changed = true;
    ASSERT_EQ(0u, set.Group()->Update());
    EXPECT_EQ(LDM_E_NO_DATABASE, set.Open());
    EXPECT_EQ(nullptr, set.groups);
  }
}

TEST_F(LdmReader, TwoCopiesOfAGroupThatDisagreeStaySeparate) {
  LdmSet set("spanned");
  // Another committed sequence on the second disk.
  const uint64_t seq = (131072 - 2048 + 4) * 512 + 117;
  std::vector<uint8_t> b(8, 0);
  b[7] = 9;
  ASSERT_TRUE(WriteBytes(set.paths[1], seq, b.data(), b.size()));
  ASSERT_EQ(0u, set.Open());
  uint32_t count = 0;
  for (CLdmDataBase* db = set.groups->m_databases.First(); db;
       db = set.groups->m_databases.Next(db->m_groupsLink)) {
    ++count;
    EXPECT_EQ(static_cast<uint32_t>(LDM_GROUP_INCOMPLETE), db->m_state);
  }
  EXPECT_EQ(2u, count);
}

}  // namespace
