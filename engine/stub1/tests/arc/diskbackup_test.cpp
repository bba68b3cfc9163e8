// SPDX-License-Identifier: GPL-2.0-or-later
// Whole-disk backups of disks the outside tools laid out: the disk
// archive's header read back from its file (kinds, records in disk order,
// reference slots, the 0xFF of the unused handle space), the partition
// archives beside it and their database rows, the free-space archive of a
// one-to-one image compared byte for byte with the image, sizes, and the
// failures that must leave no row and no whole-looking archive. The
// source disk is only read: every write through it fails the test.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/api/actblocks_backup.h"
#include "engine/api/actblocks_part.h"
#include "engine/archtable/archtable.h"
#include "engine/backupindex/sourcerecords.h"
#include "engine/base/handles.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/stub1/arc/diskarchivedisc.h"
#include "engine/stub1/arc/diskarchivefile.h"
#include "engine/stub1/arc/newarchive.h"
#include "engine/stub1/arc/obrsessions.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/table/extended.h"
#include "engine/stub1/tests/arc/diskarc_fixture.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "obr/obr.h"
#include "polder/archguid.h"
#include "polder/imgref.h"
#include "polder/namemfile.h"
#include "testsupport/files.h"
#include "testsupport/needs.h"

namespace diskbackup_test {
namespace {

using namespace diskarc;
using vxscan::Sh;

// A disk archive's handle area starts with one record of this size, followed by partition records
// of kPartRec bytes each, so record i begins at kDiskRec + i * kPartRec from the start of that
// area.
constexpr size_t kDiskRec = SourceRecords::kDiskRecordBytes;
constexpr size_t kPartRec = SourceRecords::kPartRecordBytes;

// Fixture for the tests that need a scanned disk. ScanDisk copies an image into the test's folder
// and scans it, NewArchive sets up an archive from a parameter block, and Create or Backup runs
// the engine on the two. The session GUID and CBaseObj::m_writeEnable are global state, so the
// helpers set and reset them around each run.
class DiskBackup : public vxscan::ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    // All the tools are asked for before a test starts, so a machine without one of them reports
    // its name here instead of a shell error halfway through making a disk.
    for (const char* tool : {"mkfs.fat", "mcopy", "mkntfs", "ntfscp", "sha256sum", "cmp"})
      if (!vxscan::Have(tool)) VX_MISSING() << tool << " missing";
    ::setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
  }
  void TearDown() override {
    // Create clears the GUID itself but Backup does not, and a failed ASSERT can leave a test
    // early. Clearing it here keeps one test's session out of the next.
    naSetSessionGuid(nullptr);
    ScanTest::TearDown();
  }

  // A fresh copy of a disk made once per program.
  std::string Disk(const std::string& kind) {
    // Laying out a disk runs many outside tools, so each kind is built once and kept for the life
    // of the program. The message in `made` is kept too: a kind that failed to build is not tried
    // again, and each later call reports the same text.
    static std::unique_ptr<vxtest::TempDir> cache;
    static std::map<std::string, std::string> made;
    if (!cache) cache = std::make_unique<vxtest::TempDir>();
    const std::string original = cache->file(kind + ".img");
    if (!made.count(kind)) {
      // "mbr" and "mac" are matched by name, and any other kind gives the empty disk.
      made[kind] = kind == "mbr"   ? MakeMbrDisk(original)
                   : kind == "mac" ? MakeMacDisk(original)
                                   : MakeEmptyDisk(original);
    }
    EXPECT_EQ(made[kind], "");
    std::string copy = dir_ / (kind + ".img");
    // The test works on its own copy, so the cached original stays as it was made. A sparse copy
    // leaves the image's long runs of zeros as holes, which saves time and space on a 128 MiB
    // disk.
    Sh("cp --sparse=always " + Q(original) + " " + Q(copy));
    return copy;
  }
  CDisk* ScanDisk(const std::string& kind) {
    // Digest reads image_, so it gives the sum of the disk scanned last and needs a ScanDisk call
    // before it.
    image_ = Disk(kind);
    Scan({image_});
    // The base class must be named, because Disk(kind) in this class hides the Disk(index) of
    // ScanTest.
    return ScanTest::Disk(0);
  }

  std::unique_ptr<CNewArchive> NewArchive(const std::string& path,
                                          const std::vector<uint8_t>& block) {
    // A GUID left by an earlier backup is dropped first, so the new archive does not start out in
    // that session.
    naSetSessionGuid(nullptr);
    auto arc = vxarc::NewArchiveAt(path);
    arc->SetStubMan(man_);
    const auto* info = reinterpret_cast<const _BACKUP_INFO*>(block.data());
    EXPECT_EQ(arc->SetBackupInfo(info, info->length), JRV_OK);
    // The one-to-one mode is set on the archive as well as in the block's flags; deriving it from
    // the flag keeps the two in step for each caller.
    if (info->flags & BACKUP_ONE_TO_ONE) arc->SetOneToOne(true);
    return arc;
  }
  // Only the container of the archive.
  JRV_STATUS Create(CDisk* disk, const std::string& path, const std::vector<uint8_t>& block) {
    auto arc = NewArchive(path, block);
    const JRV_STATUS st = disk->ArcCreate(arc.get());
    // The archive is closed before the status is returned, even when ArcCreate failed, so the
    // caller can open the path again at once to read the header back.
    arc->Close(1);
    naSetSessionGuid(nullptr);
    return st;
  }
  // The whole backup.
  JRV_STATUS Backup(CDisk* disk, const std::string& path, const std::vector<uint8_t>& block) {
    auto arc = NewArchive(path, block);
    // Writing is enabled only for the length of the ArcBackup call and switched off again whatever
    // its result, since the switch is shared by the whole process.
    CBaseObj::m_writeEnable = 1;
    const JRV_STATUS st = disk->ArcBackup(arc.get(), nullptr, 0, 100);
    CBaseObj::m_writeEnable = 0;
    arc->Close(1);
    return st;
  }
  // A checksum of the whole image file. Tests take it before and after a backup to show that the
  // source did not change, whichever way a write might have reached it.
  std::string Digest() { return vxscan::Trim(Sh("sha256sum < " + Q(image_))); }

  std::string image_;
};

// ---- The header ------------------------------------------------------------------

struct HeaderCase {
  const char* name;
  const char* disk;
  uint32_t flags;
  uint8_t type;
  // The number of partitions that get an archive of their own. It also sets the room in the handle
  // area, which has N + 1 partition slots even for the kinds that write no partition record.
  uint32_t archived;    // N
  // On the MBR disk this is one more than N, because the extended partition has a record but no
  // archive: two primaries, the extended one and two logicals make 5 records for N = 4.
  uint32_t records;     // partition records written
  uint32_t refs;        // D
  uint8_t flagBits;     // expected among bits 0x08/0x10 of byte 38
  uint32_t optionBits;  // expected among bits 0x04/0x08 of word 232
  // True when the last reference stands for the free-space archive, which adds one to the
  // references: 4 partitions + 1 = 5 on the MBR disk.
  bool freeRef;
};

TEST_F(DiskBackup, HeaderOfEachKindHoldsItsRecordsAndReferences) {
  const HeaderCase cases[] = {
      {"empty", "empty", 0, 3, 0, 0, 0, 0, 0, false},
      {"mbr", "mbr", 0, 3, 4, 5, 4, 0, 0, false},
      {"mbr one-to-one", "mbr", BACKUP_ONE_TO_ONE, 3, 4, 5, 5, 0, 0, true},
      {"master boot record", "mbr", BACKUP_MBR, 6, 4, 0, 0, 0x08, 0, false},
      {"first track", "mbr", BACKUP_FIRST_TRACK, 7, 4, 0, 0, 0x10, 0, false},
      {"layout", "mbr", BACKUP_LAYOUT, 10, 4, 0, 0, 0, 0x04, false},
      {"gpt", "mac", 0, 3, 2, 2, 2, 0, 0x08, false},
  };
  const std::string comment = "a comment of the backup";
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    CDisk* disk = ScanDisk(c.disk);
    ASSERT_NE(disk, nullptr);
    // The name is built from type and disk, so both type 3 cases on the MBR disk use h3mbr.qbf,
    // and the second is created where the first one was. The free-space name expected further down
    // relies on that "h3mb".
    const std::string path = dir_ / (std::string("h") + std::to_string(c.type) + c.disk + ".qbf");
    const int64_t before = std::time(nullptr);
    ASSERT_EQ(Create(disk, path, BackupBlock(path, c.flags, comment, "disk label")), JRV_OK);
    EXPECT_EQ(Writes(), 0u);
    const ReadBack r = ReadArchive(path, false);
    ASSERT_EQ(r.open, JRV_OK);
    const polder::IMGHDR* h = r.Header();
    ASSERT_NE(h, nullptr);

    // For the MBR disk this is the disk record plus 5 partition slots, for the GPT disk plus 3,
    // and for the empty disk plus 1.
    const uint32_t handleArea = static_cast<uint32_t>(kDiskRec + (c.archived + 1) * kPartRec);
    EXPECT_EQ(h->arc_kind, c.type);
    EXPECT_EQ(uint32_t{h->hdl_size}, handleArea);
    EXPECT_EQ(h->ref_count, c.refs);
    // The mask 0x18 covers just bits 0x08 and 0x10, and 0x0C on the next line just 0x04 and 0x08.
    // Other bits in these two fields may be set without failing the case.
    EXPECT_EQ(h->flags & 0x18, c.flagBits);
    EXPECT_EQ(uint32_t{h->options} & 0x0C, c.optionBits);
    EXPECT_EQ((h->flags & polder::kHdrOneToOne) != 0, (c.flags & BACKUP_ONE_TO_ONE) != 0);
    EXPECT_EQ(uint32_t{h->cmt_size}, comment.size());
    EXPECT_EQ(uint32_t{h->buf_sectors}, 4096u);
    EXPECT_EQ(h->sector_shift, 9);
    EXPECT_STREQ(h->label, "disk label");
    const int64_t created = static_cast<int64_t>(le::get<uint64_t>(h->caller_time));
    EXPECT_GE(created, before);
    EXPECT_LE(created, std::time(nullptr));
    // GetRefSize gives the size of the whole reference area, so dividing by the count gives the
    // size of one slot. The kinds without references must skip the division by zero.
    const uint32_t refBytes = c.refs ? static_cast<uint32_t>(h->GetRefSize() / c.refs) : 0;
    if (c.refs) {
      EXPECT_GE(refBytes, 2213u);
    }
    // The header is the fixed 1240 bytes, the handle area, the reference slots and the comment, in
    // that order with no gap. The comment is therefore found by counting back from the end.
    EXPECT_EQ(uint32_t{h->header_size},
              1240 + handleArea + refBytes * c.refs + static_cast<uint32_t>(comment.size()));
    EXPECT_EQ(std::string(r.header.end() - static_cast<long>(comment.size()), r.header.end()),
              comment);

    // Records in disk order: primaries, the extended partition, logicals;
    // what no record fills is 0xFF.
    const uint8_t* handles = r.header.data() + 1240;
    uint64_t lastStart = 0;
    for (uint32_t i = 0; i < c.records; ++i) {
      const auto [start, size] = RecordPlace(handles + kDiskRec + i * kPartRec);
      EXPECT_GT(size, 0u) << i;
      // Starts must rise strictly, also across the step into the extended partition: its start,
      // 133120, lies before the first logical at 135168. As lastStart begins at 0, the first
      // record cannot claim sector 0.
      EXPECT_GT(start, lastStart) << i;
      lastStart = start;
    }
    const size_t used = kDiskRec + c.records * kPartRec;
    bool allFF = true;
    // How much is left to check depends on the case. The MBR disk fills its 5 slots, so the loop
    // has nothing to do; the GPT disk leaves one of 3 slots, and the kinds without records leave
    // all of them.
    for (size_t i = used; i < handleArea; ++i) allFF = allFF && handles[i] == 0xFF;
    EXPECT_TRUE(allFF);
    // The first byte of the disk record must differ from the filler, which shows that the record
    // was written even where no partition record follows it.
    EXPECT_NE(handles[0], 0xFF);

    const std::vector<std::vector<uint8_t>> refs = Refs(h);
    ASSERT_EQ(refs.size(), c.refs);
    for (uint32_t i = 0; i < c.refs; ++i) {
      const auto* ref = reinterpret_cast<const polder::imgref_*>(refs[i].data());
      // The free-space reference comes last, after those of the partitions, and is told apart by
      // role 11 instead of 6.
      const bool free = c.freeRef && i + 1 == c.refs;
      EXPECT_EQ(ref->Role(), free ? 11 : 6) << i;
      if (free) {
        EXPECT_EQ(ref->kind, 5);
        // The name takes four characters of the archive's name, the disk number padded to two
        // digits, and "00.f00": disk 1 gives h3mb0100.f00.
        EXPECT_EQ(RefName(refs[i]), (dir_ / "h3mb") + (disk->GetDiskNumber() < 10 ? "0" : "") +
                                        std::to_string(disk->GetDiskNumber()) + "00.f00");
      } else {
        // Cutting four characters removes ".qbf", so a partition archive must carry the disk
        // archive's own path, followed by an underscore.
        EXPECT_NE(RefName(refs[i]).find(path.substr(0, path.size() - 4) + "_"), std::string::npos)
            << RefName(refs[i]);
      }
    }
  }
}

TEST_F(DiskBackup, MbrRecordsFollowTheDiskOrderWithTheExtendedBeforeItsMembers) {
  CDisk* disk = ScanDisk("mbr");
  ASSERT_NE(disk, nullptr);
  const std::string path = dir_ / "order.qbf";
  ASSERT_EQ(Create(disk, path, BackupBlock(path, 0)), JRV_OK);
  const ReadBack r = ReadArchive(path, false);
  ASSERT_NE(r.Header(), nullptr);
  const uint8_t* records = r.header.data() + 1240 + kDiskRec;
  const std::pair<uint64_t, uint64_t> expected[] = {{kNtfs, kNtfsSectors},
                                                    {kFat, kFatSectors},
                                                    {kExt, kExtSectors},
                                                    {kLog1, kLog1Sectors},
                                                    {kLog2, kLog2Sectors}};
  // The extended partition stands third, between the primaries and its own logicals, so a reader
  // of the records meets the container before its members.
  for (size_t i = 0; i < std::size(expected); ++i)
    EXPECT_EQ(RecordPlace(records + i * kPartRec), expected[i]) << i;
}

TEST_F(DiskBackup, ANameThatCannotBeFormedLeavesNoContainer) {
  CDisk* disk = ScanDisk("mbr");
  ASSERT_NE(disk, nullptr);
  // A reference whose names fill their room: no child name fits (the
  // folders need not exist: nothing may be created).
  std::string path = dir_.path();
  // Each folder name has 200 characters, which a file system would accept as a single name. It is
  // the whole path, more than 1000 characters, that leaves no room for a child's name.
  for (int i = 0; i < 5; ++i) path += "/" + std::string(200, 'd');
  path += "/noext";
  std::vector<uint8_t> block = BackupBlock(path, 0);
  auto* info = reinterpret_cast<_BACKUP_INFO*>(block.data());
  // The last byte is left alone and is still zero from BackupBlock, so the index path is as long
  // as it can be and yet terminated.
  std::memset(info->indexFile.path, 'i', sizeof info->indexFile.path - 1);
  EXPECT_EQ(Create(disk, path, block), JRV_E_BAD_PARAMETER);
  // Looking for the outermost folder is enough, since nothing deeper could exist without it.
  EXPECT_FALSE(std::filesystem::exists(dir_ / std::string(200, 'd')));
  EXPECT_EQ(Writes(), 0u);
}

// ---- Names, walks, sizes -------------------------------------------------------

TEST(DiskArcNames, FreeSpaceNameKeepsFourCharactersAndTheDiskNumber) {
  // The expected names show the rule. A short name is padded with underscores to four characters,
  // a long one is cut to four, and a dot among those four turns into an underscore: "ab.qbf" gives
  // "ab_q". The folder is kept.
  struct Case {
    const char* file;
    uint32_t disk;
    const char* expected;
  } cases[] = {
      {"/d/ab", 1, "/d/ab__0100.f00"},
      {"/d/backup.qbf", 2, "/d/back0200.f00"},
      {"/d/ab.qbf", 1, "/d/ab_q0100.f00"},
      {"ab", 12, "ab__1200.f00"},
  };
  for (const Case& c : cases) {
    vxarc::OwnedRefPtr ref = vxarc::OwnedRef(c.file);
    ASSERT_TRUE(FormFreeSpaceRefName(ref.get(), c.disk)) << c.file;
    EXPECT_STREQ(imgRef_GetFileName(ref.get()), c.expected);
    EXPECT_EQ(ref->Role(), 11);
  }
  CDisk disk;
  disk.FormNameForFreeSpace(nullptr);  // nothing happens
}

TEST(DiskArcSizes, CountsBeyondOneByteAreRefused) {
  // A reference count must fit in one byte. 255 partitions pass, but 255 with a free-space
  // reference would make 256 and are refused. 256 partitions are refused even for a small kind,
  // which has no references at all.
  struct Case {
    uint32_t archived;
    bool small, freeRef;
    JRV_STATUS expected;
    uint32_t refs;
  } cases[] = {
      {0, false, false, JRV_OK, 0},
      {4, false, true, JRV_OK, 5},
      {4, true, true, JRV_OK, 0},
      {255, false, false, JRV_OK, 255},
      {255, false, true, JRV_E_BAD_PARAMETER, 0},
      {256, false, false, JRV_E_BAD_PARAMETER, 0},
      {256, true, false, JRV_E_BAD_PARAMETER, 0},
  };
  for (const Case& c : cases) {
    DiskArcSizes s;
    ASSERT_EQ(PlanDiskArcSizes(c.archived, c.small, c.freeRef, 100, 7, &s), c.expected)
        << c.archived;
    // A refused plan has no sizes to judge, so only its status is compared.
    if (c.expected != JRV_OK) continue;
    EXPECT_EQ(s.refCount, c.refs);
    EXPECT_EQ(s.refBytes, 2213u);
    EXPECT_EQ(s.handleArea, 21778 + (c.archived + 1) * 23726);
    // For 4 partitions with a free-space reference the handle area is 21778 + 5 * 23726 = 140408
    // bytes, and the total is 1240 + 140408 + 5 * 2213 + 7 = 152720.
    EXPECT_EQ(s.total, 1240 + s.handleArea + 2213 * c.refs + 7);
  }
}

TEST(DiskArcChildBlock, TakesTheNameMasksWritersAndComment) {
  // The length 7 is given because the mask list contains zero bytes: "*.tmp" has 5 characters and
  // two zeros end the list. Without it the string would stop at the first zero.
  const std::string parentPath = "/x/disk.qbf", masks = std::string("*.tmp\0\0", 7), writers = "w1",
                    comment = "cmt";
  std::vector<uint8_t> p(
      sizeof(_BACKUP_INFO) + parentPath.size() + 1 + masks.size() + writers.size() + comment.size(),
      0);
  auto* info = reinterpret_cast<_BACKUP_INFO*>(p.data());
  info->length = static_cast<uint32_t>(p.size());
  info->compression = 5;
  size_t at = sizeof(_BACKUP_INFO);
  std::memcpy(p.data() + at, parentPath.c_str(), parentPath.size() + 1);
  at += parentPath.size() + 1;
  // Offsets in the block count from its first byte. `at` moves on by the length of each area, so
  // path, masks, writers and comment lie one after another.
  info->excludeOffset = static_cast<uint32_t>(at);
  info->excludeLength = static_cast<uint32_t>(masks.size());
  std::memcpy(p.data() + at, masks.data(), masks.size());
  at += masks.size();
  info->writersOffset = static_cast<uint32_t>(at);
  info->writersLength = static_cast<uint32_t>(writers.size());
  std::memcpy(p.data() + at, writers.data(), writers.size());
  at += writers.size();
  // The comment has no length field of its own: it runs from trailerOffset to the end of the block
  // and has to be the last area.
  info->trailerOffset = static_cast<uint32_t>(at);
  std::memcpy(p.data() + at, comment.data(), comment.size());

  const std::string child = "/x/disk_0001p.000";
  const std::vector<uint8_t> c = BuildChildBackupInfo(p.data(), p.size(), child.c_str());
  ASSERT_FALSE(c.empty());
  const auto* ci = reinterpret_cast<const _BACKUP_INFO*>(c.data());
  // With a 17-character child name, 7 bytes of masks and 2 of writers, s = 3975 + 17 + 7 + 2 =
  // 4001. The name starts at 3973 and ends with its zero at 3990, so the sum leaves one more byte
  // somewhere before the writers at 3999.
  const size_t s = 3975 + child.size() + masks.size() + writers.size();
  EXPECT_EQ(uint32_t{ci->length}, s + comment.size());
  EXPECT_EQ(uint32_t{ci->trailerOffset}, s);
  EXPECT_EQ(uint32_t{ci->compression}, 5u);
  EXPECT_STREQ(reinterpret_cast<const char*>(c.data() + 3973), child.c_str());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.data() + uint32_t{ci->excludeOffset}),
                        masks.size()),
            masks);
  EXPECT_EQ(uint32_t{ci->writersOffset}, s - writers.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.data() + s), comment.size()), comment);
  // A parent whose areas lie outside it gives no block.
  info->writersLength = 100000;
  // `info` still points into p, so the changed length is what the call sees. A range reaching past
  // p.size() gives an empty result, not a shortened copy.
  EXPECT_TRUE(BuildChildBackupInfo(p.data(), p.size(), child.c_str()).empty());
}

TEST_F(DiskBackup, TheWalkVisitsEveryItemInDiskOrder) {
  CDisk* disk = ScanDisk("mbr");
  ASSERT_NE(disk, nullptr);
  const std::vector<CPartition*> items = DiskArcWalk(disk);
  // `next` is the first sector after the last item that is not the extended partition. An item may
  // start later than that, but never earlier, so gaps are allowed and overlaps are not.
  uint64_t next = 0;
  bool sawExt = false;
  for (CPartition* p : items) {
    if (p->IsExtended()) {
      sawExt = true;
      EXPECT_EQ(p->GetStart(), kExt);
      continue;  // its members start inside it
    }
    EXPECT_GE(p->GetStart(), next) << p->GetStart();
    next = p->GetEnd() + 1;
  }
  EXPECT_TRUE(sawExt);
  // The last item reaches sector 262143, the end of the disk, so the walk also delivers the free
  // space after the last partition.
  EXPECT_EQ(items.back()->GetEnd(), kDiskSectors - 1);
  // Without a current item there is no next one: a null argument does not start the walk at the
  // beginning.
  EXPECT_EQ(GetNextPartition(disk, nullptr), nullptr);
}

TEST_F(DiskBackup, SizesSumTheItemsAndTheSmallKindsAreOneByte) {
  CDisk* disk = ScanDisk("mbr");
  ASSERT_NE(disk, nullptr);
  std::vector<uint8_t> block = BackupBlock(dir_ / "s.qbf", 0);
  auto* info = reinterpret_cast<_BACKUP_INFO*>(block.data());
  // With no parameter block the size is that of the whole disk, 262144 * 512 = 134217728 bytes,
  // the same as for a one-to-one image.
  EXPECT_EQ(disk->GetBackupSizeBytes(nullptr), kDiskSectors * 512);
  info->flags = BACKUP_ONE_TO_ONE;
  EXPECT_EQ(disk->GetBackupSizeBytes(info), kDiskSectors * 512);
  for (uint32_t f : {BACKUP_MBR, BACKUP_FIRST_TRACK, BACKUP_LAYOUT}) {
    info->flags = f;
    EXPECT_EQ(disk->GetBackupSizeBytes(info), 1u) << f;
  }
  info->flags = 0;
  uint64_t sum = 0, predicted = 0;
  // Only the three top-level partitions are added up. The logicals are not listed, so whatever
  // they contribute has to come through the extended partition's own figure.
  for (uint64_t start : {kNtfs, kFat, kExt}) {
    CPartition* p = disk->GetPartByStart(start);
    ASSERT_NE(p, nullptr) << start;
    sum += p->GetBackupSizeBytes(info);
    predicted += p->ArcPredictArchiveSize(0, PREDICT_USED_SIZE, nullptr);
  }
  EXPECT_GT(sum, 0u);
  EXPECT_EQ(disk->GetBackupSizeBytes(info), sum);
  EXPECT_EQ(disk->ArcPredictArchiveSize(0, PREDICT_USED_SIZE, nullptr), predicted);
}

// ---- The whole backup ----------------------------------------------------------

TEST_F(DiskBackup, OneToOneImageKeepsEveryFreeBlockInOneArchiveWithAbsoluteSectors) {
  CDisk* disk = ScanDisk("mbr");
  ASSERT_NE(disk, nullptr);
  const std::string before = Digest();
  const std::string path = dir_ / "whole.qbf";
  ASSERT_EQ(Backup(disk, path, BackupBlock(path, BACKUP_ONE_TO_ONE)), JRV_OK);
  EXPECT_EQ(Digest(), before);
  EXPECT_EQ(Writes(), 0u);

  const ReadBack parent = ReadArchive(path, false);
  ASSERT_NE(parent.Header(), nullptr);
  const std::vector<std::vector<uint8_t>> refs = Refs(parent.Header());
  // Four partitions and the free-space archive make five references, and the last one leads to the
  // free space.
  ASSERT_EQ(refs.size(), 5u);
  const std::string freePath = RefName(refs.back());
  ASSERT_TRUE(std::filesystem::exists(freePath)) << freePath;

  const ReadBack free = ReadArchive(freePath);
  ASSERT_NE(free.Header(), nullptr);
  EXPECT_EQ(free.Header()->arc_kind, 9);
  // The free-space archive has no handle area, so no partition record tells where its data
  // belongs. The place comes from each block's own start sector.
  EXPECT_EQ(uint32_t{free.Header()->hdl_size}, 0u);
  EXPECT_EQ(free.end, JRV_E_END_OF_ARCHIVE);
  // Every free block's sectors, and nothing else, byte for byte.
  uint64_t freeSectors = 0;
  for (CPartition* p : DiskArcWalk(disk))
    if (p->IsFreeSpace()) freeSectors += p->GetSize();
  // The source was only read, so the image file still holds what the backup saw, and sector n of
  // the disk is at byte n * 512 of this buffer.
  const std::vector<uint8_t> image = vxtest::ReadFileBytes(image_);
  uint64_t stored = 0;
  for (const diskarc::Block& b : free.blocks) {
    const uint64_t start = b.h.GetStartSct();
    // This check has to stop the test when it fails, because the comparison below would otherwise
    // read past the end of the image.
    ASSERT_LE((start * 512) + b.data.size(), image.size());
    // Only the block's first sector is looked up here. A free block that was left out would not
    // show in this loop at all; the total after it catches that.
    CPartition* holder = disk->GetPartByAddress(start);
    EXPECT_TRUE(holder && holder->IsFreeSpace()) << start;
    EXPECT_EQ(std::memcmp(b.data.data(), image.data() + start * 512, b.data.size()), 0) << start;
    stored += b.data.size() / 512;
  }
  EXPECT_EQ(stored, freeSectors);
  // 262144 - 133120 - 110592 = 18432 sectors lie after the extended partition. This fixed lower
  // bound guards against a walk that finds no free space, where both sides of the check above
  // would be 0.
  EXPECT_GE(stored, kDiskSectors - kExt - kExtSectors);  // at least the tail of the disk

  // The free-space archive's row names the disk archive as its parent.
  auto rows = Rows();
  ASSERT_TRUE(rows.count(freePath));
  EXPECT_STREQ(rows[freePath]->fieldAsString(ArchiveDirectory::ParentType), "1");
}

TEST_F(DiskBackup, PartitionArchivesSitBesideTheDiskArchiveWithTheirRows) {
  CDisk* disk = ScanDisk("mbr");
  ASSERT_NE(disk, nullptr);
  const std::string path = dir_ / "ord.qbf";
  ASSERT_EQ(Backup(disk, path, BackupBlock(path, 0)), JRV_OK);
  const ReadBack parent = ReadArchive(path);
  ASSERT_NE(parent.Header(), nullptr);
  EXPECT_FALSE(parent.blocks.empty());  // the boot records
  const std::vector<std::vector<uint8_t>> refs = Refs(parent.Header());
  ASSERT_EQ(refs.size(), 4u);  // no free-space archive
  ArchiveDirectory::ARC_GUID parentGuid{parent.Header()->guid_low, parent.Header()->guid_high};
  auto rows = Rows();
  ASSERT_TRUE(rows.count(path));
  // The extended partition is missing from this list because it has no archive of its own; its two
  // logicals have.
  const uint64_t starts[] = {kNtfs, kFat, kLog1, kLog2};
  for (size_t i = 0; i < refs.size(); ++i) {
    const std::string child = RefName(refs[i]);
    SCOPED_TRACE(child);
    const ReadBack r = ReadArchive(child, false);
    ASSERT_NE(r.Header(), nullptr);
    EXPECT_EQ(r.Header()->arc_kind, 0);
    // In a partition archive the partition record comes first in the handle area, directly after
    // the 1240 fixed bytes, with no disk record before it.
    EXPECT_EQ(RecordPlace(r.header.data() + 1240).first, starts[i]);
    // The disk archive's own reference leads back to it.
    bool back = false;
    // A partition archive may hold several references, so the loop looks for one with role 4 whose
    // name is the disk archive's path.
    for (const auto& ref : Refs(r.Header()))
      back = back || (reinterpret_cast<const polder::imgref_*>(ref.data())->Role() == 4 &&
                      RefName(ref) == path);
    EXPECT_TRUE(back);
    ASSERT_TRUE(rows.count(child));
    ArchiveDirectory::ARC_GUID id{0, 0};
    EXPECT_TRUE(rows[child]->fieldAsGUID(ArchiveDirectory::ParentID, id));
    // The link is kept twice, as the reference in the file and as the parent GUID in the database
    // row. The GUID must equal the one in the disk archive's header.
    EXPECT_TRUE(id == parentGuid);
    EXPECT_STREQ(rows[child]->fieldAsString(ArchiveDirectory::ParentType), "1");
  }
}

// An archive whose own block writes fail: the disk's boot records cannot
// be stored.
class BootWriteFails final : public CNewArchive {
 public:
  using CNewArchive::CNewArchive;
  // Only this call is replaced; creating and closing the archive run as in CNewArchive.
  JRV_STATUS SequenceWriteBlock(polder::imgblk_*, const void*, const void*, _PROGRESS_RW_STATISTIC*,
                                uint32_t*) override {
    return JRV_E_WRITE_FILE;
  }
};

TEST_F(DiskBackup, BootRecordsThatCannotBeWrittenFailTheBackupAndLeaveNoRow) {
  for (const char* kind : {"mbr", "mac"}) {
    SCOPED_TRACE(kind);
    CDisk* disk = ScanDisk(kind);
    ASSERT_NE(disk, nullptr);
    const std::string path = dir_ / (std::string(kind) + "-boot.qbf");
    const std::vector<uint8_t> block = BackupBlock(path, 0);
    naSetSessionGuid(nullptr);
    // The helper NewArchive makes its own kind of object, so its steps are repeated here by hand
    // for the failing class.
    auto arc = std::make_unique<BootWriteFails>();
    polder::imgref_* ref = CArchive::CreateEmptyRef3("", path.c_str(), 0, false, nullptr);
    ASSERT_EQ(arc->Create(nullptr, ref, nullptr, nullptr), JRV_OK);
    // The reference belongs to the caller and is released with std::free, once Create has used it.
    std::free(ref);
    arc->SetStubMan(man_);
    ASSERT_EQ(arc->SetBackupInfo(reinterpret_cast<const _BACKUP_INFO*>(block.data()),
                                 static_cast<uint32_t>(block.size())),
              JRV_OK);
    CBaseObj::m_writeEnable = 1;
    EXPECT_NE(disk->ArcBackup(arc.get(), nullptr, 0, 100), JRV_OK);
    CBaseObj::m_writeEnable = 0;
    arc->Close(1);
    EXPECT_EQ(Rows().count(path), 0u);
    const ReadBack r = ReadArchive(path);
    // The file may fail to open, lack its proper end or hold no blocks. Any one of these is enough
    // to keep it from passing as a finished backup.
    EXPECT_TRUE(r.open != JRV_OK || r.end != JRV_E_END_OF_ARCHIVE || r.blocks.empty());
    EXPECT_EQ(Writes(), 0u);
  }
}

TEST_F(DiskBackup, ABreakBetweenPartitionsRollsBackEveryRow) {
  CDisk* disk = ScanDisk("mbr");
  ASSERT_NE(disk, nullptr);
  const std::string before = Digest();
  const std::string path = dir_ / "break.qbf";
  // CritAns is a global callback, so the old one is kept and put back. The replacement answers 1
  // to each question at once, so the run does not wait for a person.
  const CRITANS_PROC saved = CritAns;
  CritAns = [](uint32_t, void*) -> int32_t { return 1; };
  // The user asks to stop once the first partition archive is there.
  std::atomic<bool> stop{false};
  // Partition archives are named like break_0..., so this prefix does not match break.qbf itself,
  // which is there earlier.
  const std::string first = path.substr(0, path.size() - 4) + "_0";
  std::thread user([&] {
    while (!stop) {
      bool started = false;
      for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
        started = started || e.path().string().rfind(first, 0) == 0;
      // The flag is set again on each round while the file exists, until the backup has returned,
      // so a single early request cannot get lost.
      if (started) BreakFlag = 1;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  const JRV_STATUS st = Backup(disk, path, BackupBlock(path, 0));
  stop = true;
  // The thread must have ended before BrkClear, or one more round could set BreakFlag again and
  // break a later test.
  user.join();
  CritAns = saved;
  BrkClear();
  EXPECT_EQ(st, JRV_E_BROKEN_BY_USER);
  // Neither the disk archive nor the partition archive already written
  // has a row.
  for (const auto& [location, row] : Rows())
    EXPECT_NE(location.rfind(path.substr(0, path.size() - 4), 0), 0u) << location;
  EXPECT_EQ(Digest(), before);
  const ReadBack r = ReadArchive(path);
  EXPECT_TRUE(r.open != JRV_OK || r.end != JRV_E_END_OF_ARCHIVE);
}

// On discs the disk archive stays in memory: nothing is written at the
// archive's own path, only disc images into the folder named for them.
TEST_F(DiskBackup, DiscArchivesWriteOnlyDiscImages) {
  CDisk* disk = ScanDisk("mbr");
  ASSERT_NE(disk, nullptr);
  const std::string path = dir_ / "disc.QBF";
  const std::string iso = dir_ / "iso";
  std::vector<uint8_t> block = BackupBlock(path, BACKUP_BURN);
  auto* info = reinterpret_cast<_BACKUP_INFO*>(block.data());
  info->burner = OBR_EMULATED_CD;
  std::memcpy(info->isoFolder, iso.c_str(), iso.size() + 1);
  auto arc = NewArchive(path, block);
  // The disk's boot area goes into the disk archive: its room on each disc
  // is reserved for the disk that owns the archive.
  arc->SetOwnerObj(disk);
  // The image builder only; no recording core.
  ASSERT_EQ(obrInit(16, 0, nullptr), 0);
  EXPECT_EQ(disk->ArcBackup(arc.get(), nullptr, 0, 100), JRV_OK);
  OBR_ResetCurrentDiskNumber();
  obrDone();
  // The archive's own path must stay unused for the whole run, although it was given as the
  // backup's target.
  EXPECT_FALSE(std::filesystem::exists(path));
  size_t images = 0;
  for (const auto& e : std::filesystem::directory_iterator(iso)) {
    EXPECT_EQ(e.path().extension(), ".iso") << e.path();
    ++images;
  }
  // How many discs are needed depends on the data, so only one is required. If the folder were
  // missing, the iterator above would throw and fail the test.
  EXPECT_GE(images, 1u);
}

// The disk archive's copy on a disc goes whole into the room reserved for
// it, or not at all: one grown past that room fails the backup rather
// than leave a cut copy on the disc.
TEST_F(DiskBackup, TheDiscCopyOfTheDiskArchiveIsWholeOrNone) {
  CDisk* disk = ScanDisk("mbr");
  ASSERT_NE(disk, nullptr);
  const std::string path = dir_ / "disc.QBF";
  std::vector<uint8_t> block = BackupBlock(path, BACKUP_BURN);
  reinterpret_cast<_BACKUP_INFO*>(block.data())->burner = OBR_EMULATED_CD;
  auto arc = NewArchive(path, block);
  arc->SetOwnerObj(disk);
  ASSERT_EQ(disk->ArcCreate(arc.get()), JRV_OK);
  // The test calls DiskArchiveObrCB itself from here on, so no session callback is left set.
  OBR_SetSessionCallback(nullptr, nullptr);
  // The cast succeeds only if the disk archive is held in a memory file, which is what a backup to
  // disc relies on.
  auto* mem = dynamic_cast<CNAMemFile*>(arc->GetFile());
  ASSERT_NE(mem, nullptr);
  uintptr_t key = kDiskQbfKey;

  std::unique_ptr<CNAMemFile> whole(CNAMemFile::CreateInstance());
  EXPECT_EQ(DiskArchiveObrCB(OBR_EV_ONCLOSE_FILE, arc.get(), &key, whole.get()), 0);
  // Equal sizes show that the copy is complete while the archive still fits its reserved room.
  EXPECT_EQ(whole->GetFileSize(), mem->GetFileSize());
  EXPECT_EQ(arc->GetObrError(), 0u);

  const std::vector<uint8_t> more(2u << 20, 0x5A);
  const uint64_t before = mem->GetFileSize();
  // Writing at the old file size appends 2 MiB, so the archive outgrows the room reserved for it.
  ASSERT_EQ(mem->WriteFileEx(more.data(), static_cast<uint32_t>(more.size()), before), 0u);
  ASSERT_EQ(mem->GetFileSize(), before + more.size());
  std::unique_ptr<CNAMemFile> none(CNAMemFile::CreateInstance());
  // The callback returns 0 here as well. The failure shows only in the empty target file and in
  // the error stored on the archive, so a caller has to look at GetObrError.
  EXPECT_EQ(DiskArchiveObrCB(OBR_EV_ONCLOSE_FILE, arc.get(), &key, none.get()), 0);
  EXPECT_EQ(none->GetFileSize(), 0u);
  EXPECT_EQ(arc->GetObrError(), uint32_t{JRV_E_FILE_TOO_LONG});
  // The error provoked here is cleared first, so that Close does not run with it still set.
  arc->SetObrError(0);
  arc->Close(1);
  naSetSessionGuid(nullptr);
}

}  // namespace
}  // namespace diskbackup_test
