// SPDX-License-Identifier: GPL-2.0-or-later
// Where a restore as is goes and whether a restore would overwrite the
// archive's own volume, over disks made with sfdisk and sgdisk: the
// archived disk by GUID, MBR signature or (for a blank disk) number, the
// object at the archived start, the partition holding the archive file
// and the hidden backup partition. The lookups never change the model nor
// the images.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "engine/api/objid.h"
#include "engine/base/handles.h"
#include "engine/stub1/arc/archive.h"
#include "engine/stub1/arc/arcinfo.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "mirel/settings/layout.h"
#include "prim/guid.h"
#include "testsupport/filerange.h"

namespace arcasis_test {
namespace {

// An archive whose information record is the one the test fills, stored
// where its reference says.
class RecordArchive : public CArchive {
 public:
  explicit RecordArchive(int32_t kind) : CArchive(OBJ_TYPE_NEW_ARCHIVE), kind_(kind) {
    record = std::make_unique<_GET_ARCHIVE_INFO>();
  }
  JRV_STATUS GetInfo(_GET_ARCHIVE_INFO* info, int) override { return Fill(info); }
  JRV_STATUS GetInfo2(_GET_ARCHIVE_INFO* info) override { return Fill(info); }
  const polder::imgref_* GetArchiveRef() override { return ref_.get(); }
  // A reference to `name` whose location is the object `holder` names.
  void StoredIn(const ObjID_tag& holder, const char* name = "/backups/a.qbf") {
    ref_.reset(CArchive::CreateEmptyRef3("", name, 0, false, nullptr));
    ASSERT_TRUE(ref_);
    std::memcpy(ref_->location, &holder, sizeof holder);
  }

  std::unique_ptr<_GET_ARCHIVE_INFO> record;
  JRV_STATUS infoStatus = JRV_OK;
  int infoReads = 0;

 private:
  JRV_STATUS Fill(_GET_ARCHIVE_INFO* info) {
    ++infoReads;
    if (infoStatus != JRV_OK) return infoStatus;
    SetArchType(kind_);
    if (info) std::memcpy(static_cast<void*>(info), record.get(), sizeof *info);
    return JRV_OK;
  }
  struct Free {
    void operator()(polder::imgref_* r) const { std::free(r); }
  };
  int32_t kind_;
  std::unique_ptr<polder::imgref_, Free> ref_;
};

// A manager with no model at all.
class BareManager : public CStubMan {
 public:
  BareManager() : CStubMan(static_cast<CStubMan*>(nullptr)) {}
};

// What the lookups must leave as they found it: every object of every
// disk with its place, size and kind.
using Snapshot = std::vector<std::tuple<uint32_t, uint64_t, uint64_t, uint8_t, bool, bool>>;

constexpr uint32_t kMbrSignature = 0x1234ABCD;
constexpr const char* kGptGuid = "5A3C0E11-2222-4333-8444-555566667777";

// Three disks: an MBR disk (signature kMbrSignature) with a FAT16-typed
// partition, the hidden backup partition (type bc), a Linux partition, a
// gap of half a cylinder, another Linux partition and free room; a GPT disk of a known GUID with
// two partitions and free room (checked by sgdisk); and a blank disk.
class ArcAsIs : public vxstub::EngineTest {
 protected:
  static constexpr uint64_t kFat = 2048, kKist = 34816, kLinux = 55296, kGap = 76000,
                            kAfterGap = 77824, kMbrFree = 98304;
  static constexpr uint64_t kFatSize = 32768, kLinuxSize = 20480;
  static constexpr uint64_t kGptFirst = 2048, kGptFirstSize = 16384, kGptKist = 18432,
                            kGptBoot = 26624;

  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    mbr_ = work_.file("mbr.img");
    gpt_ = work_.file("gpt.img");
    blank_ = work_.file("blank.img");
    const std::string boot = work_.file("bkboot.part");
    int st = 0;
    const std::string out = vxscan::Sh(
        "truncate -s 64M '" + mbr_ +
            "' && printf 'label: dos\\nlabel-id: 0x1234abcd\\nstart=2048, size=32768, "
            "type=6\\nstart=34816, size=20480, type=bc\\nstart=55296, size=20480, "
            "type=83\\nstart=77824, size=20480, type=83\\n' "
            "| sfdisk -q --no-reread --no-tell-kernel '" +
            mbr_ + "' && truncate -s 32M '" + gpt_ +
            "' && printf 'label: gpt\\nlabel-id: " + kGptGuid +
            "\\nstart=2048, size=16384, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\\n"
            "start=18432, size=8192, type=DC3AA867-F13F-4A13-4841-4C5645524EBC\\n"
            "start=26624, size=16384, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\\n' | sfdisk -q "
            "--no-reread --no-tell-kernel '" +
            gpt_ + "' && sgdisk -v '" + gpt_ +
            "' | grep -q 'No problems found' && truncate -s 16M '" + blank_ +
            "' && truncate -s 8M '" + boot + "' && mkfs.fat -F 16 -s 1 -n BKBOOT '" + boot +
            "' >/dev/null",
        &st);
    ASSERT_EQ(st, 0) << out;
    ASSERT_TRUE(vxtest::PutFileAt(boot, gpt_, kGptBoot * 512));
    ASSERT_EQ(Start(mbr_ + ":" + gpt_ + ":" + blank_), 0u);
    man_ = CStubMan::m_pMan;
    ASSERT_NE(man_, nullptr);
    for (uint32_t i = 0; i < 3; ++i) {
      disks_[i] = DiskOf(Disk(i));
      ASSERT_NE(disks_[i], nullptr) << i;
    }
    ASSERT_EQ(disks_[0]->GetMbrID(), kMbrSignature);
    savedKist_ = EngineSettings::m_Layout.flag(LF_BK_AS_USUAL_VOLUME);
    before_ = TakeSnapshot();
    sums_ = Sums();
  }
  void TearDown() override {
    if (man_) {
      // Whatever a test asked, the model and the images stay as they were.
      EXPECT_EQ(TakeSnapshot(), before_);
      EXPECT_EQ(Sums(), sums_);
      EngineSettings::m_Layout.setFlag(LF_BK_AS_USUAL_VOLUME, savedKist_);
    }
    EngineTest::TearDown();
  }

  static CDisk* DiskOf(uint64_t handle) {
    CBaseObj* o = ObjectFromHandle(handle);
    return CBaseObj::Valid(o) && o->IsDiskObj() ? static_cast<CDisk*>(o) : nullptr;
  }
  static CPartition* Part(uint64_t handle) {
    return CPartition::FromObject(ObjectFromHandle(handle));
  }
  Snapshot TakeSnapshot() {
    Snapshot s;
    for (CDisk* d : disks_)
      for (CPartition* p = d->GetFirstPartitionEx(); p; p = d->GetNextPartitionEx(p))
        s.emplace_back(d->GetDiskNumber(), p->GetStart(), p->GetSize(), p->GetType(),
                       p->IsFreeSpace(), p->IsBackupKist());
    return s;
  }
  std::string Sums() {
    int st = 0;
    return vxscan::Sh("b2sum '" + mbr_ + "' '" + gpt_ + "' '" + blank_ + "'", &st);
  }
  // A record whose source identifier is `id`.
  static void PutSource(RecordArchive& a, const ObjID_tag& id) {
    std::memcpy(&a.record->source.part.partId, &id, sizeof id);
  }
  // A partition record: start, partition size, volume size, flags.
  static void PutPlace(RecordArchive& a, uint64_t start, uint64_t size, uint64_t volume = 0,
                       uint64_t flags = 0) {
    a.record->source.part.NewStart = start;
    a.record->source.part.Size = size;
    a.record->source.part.volumeSize = volume;
    a.record->source.part.stateFlags = flags;
  }

  CStubMan* man_ = nullptr;
  CDisk* disks_[3] = {};
  std::string mbr_, gpt_, blank_;
  Snapshot before_;
  std::string sums_;
  bool savedKist_ = false;
};

TEST_F(ArcAsIs, TheArchivedDiskIsFoundByItsIdentityOnly) {
  const ObjID_tag mbrId = IdOf(Disk(0)), gptId = IdOf(Disk(1));
  ASSERT_EQ(uint32_t{mbrId.mbrId}, kMbrSignature);
  ASSERT_FALSE(prim::IsEmptyGUID(&gptId.diskGuid));

  // Identities that name one disk while the number names another, and
  // identities no disk carries.
  ObjID_tag byGuid = gptId;
  byGuid.diskNumber = 0;
  byGuid.mbrId = 0;
  ObjID_tag bySignature = mbrId;
  bySignature.diskNumber = 2;
  std::memset(&bySignature.diskGuid, 0, sizeof bySignature.diskGuid);
  ObjID_tag replaced = mbrId;
  replaced.mbrId = 0xDEADBEEF;
  ObjID_tag replacedGpt = gptId;
  replacedGpt.diskGuid.Data1 = uint32_t{replacedGpt.diskGuid.Data1} ^ 1u;
  ObjID_tag numberOnly = mbrId;
  numberOnly.mbrId = 0;
  std::memset(&numberOnly.diskGuid, 0, sizeof numberOnly.diskGuid);

  struct Case {
    const char* what;
    ObjID_tag id;
    CDisk* want;
    bool matched;
    uint32_t result;
  };
  const Case cases[] = {
      {"by disk GUID", byGuid, disks_[1], true, 0},
      {"by MBR signature", bySignature, disks_[0], true, 0},
      {"signature no disk carries", replaced, nullptr, false, JRV_E_ARCHIVED_DISK_MISSING},
      {"GUID no disk carries", replacedGpt, nullptr, false, JRV_E_ARCHIVED_DISK_MISSING},
      {"no identity, only a number", numberOnly, nullptr, false, JRV_E_DISK_COLLISION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordArchive a(ARC_KIND_DISK);
    PutSource(a, c.id);
    CDisk* found = nullptr;
    bool matched = true;
    EXPECT_EQ(man_->ArcAsIsGetDisk(&a, &found, &matched, nullptr), c.result);
    EXPECT_EQ(found, c.want);
    EXPECT_EQ(matched, c.matched);
    // A flag the caller did not give is no fault.
    found = nullptr;
    EXPECT_EQ(man_->ArcAsIsGetDisk(&a, &found, nullptr, nullptr), c.result);
  }
}

TEST_F(ArcAsIs, ABlankDiskInTheArchivedSlotTakesTheReplacedDisksPlace) {
  ObjID_tag id = IdOf(Disk(0));
  id.mbrId = 0xDEADBEEF;  // the source disk was replaced
  PtrsList<CDisk> blanks;
  blanks.setNoDelete(true);
  blanks.addToTail(disks_[2]);

  RecordArchive a(ARC_KIND_DISK);
  // The archived number is that of the blank disk: it is the answer, and
  // the flag stays cleared so the caller still asks.
  id.diskNumber = disks_[2]->GetDiskNumber();
  PutSource(a, id);
  CDisk* found = nullptr;
  bool matched = true;
  EXPECT_EQ(man_->ArcAsIsGetDisk(&a, &found, &matched, &blanks), 0u);
  EXPECT_EQ(found, disks_[2]);
  EXPECT_FALSE(matched);

  // The number names a disk that is not blank: still not found.
  id.diskNumber = disks_[0]->GetDiskNumber();
  PutSource(a, id);
  matched = true;
  EXPECT_EQ(man_->ArcAsIsGetDisk(&a, &found, &matched, &blanks),
            uint32_t{JRV_E_ARCHIVED_DISK_MISSING});
  EXPECT_FALSE(matched);

  // An empty list is no list.
  PtrsList<CDisk> none;
  id.diskNumber = disks_[2]->GetDiskNumber();
  PutSource(a, id);
  found = nullptr;
  EXPECT_EQ(man_->ArcAsIsGetDisk(&a, &found, &matched, &none),
            uint32_t{JRV_E_ARCHIVED_DISK_MISSING});
  EXPECT_EQ(found, nullptr);
}

TEST_F(ArcAsIs, TheDiskLookupRefusesMissingArgumentsAndPassesReadErrors) {
  RecordArchive a(ARC_KIND_DISK);
  PutSource(a, IdOf(Disk(0)));
  CDisk* found = nullptr;
  bool matched = true;
  EXPECT_EQ(man_->ArcAsIsGetDisk(nullptr, &found, &matched, nullptr),
            uint32_t{JRV_E_BAD_PARAMETER});
  EXPECT_EQ(man_->ArcAsIsGetDisk(&a, nullptr, &matched, nullptr), uint32_t{JRV_E_BAD_PARAMETER});
  // A manager without a model names no disk and says why.
  BareManager bare;
  EXPECT_EQ(bare.ArcAsIsGetDisk(&a, &found, &matched, nullptr), uint32_t{JRV_E_INTERNAL});
  a.infoStatus = JRV_E_INVALID_ARCHIVE;
  EXPECT_EQ(man_->ArcAsIsGetDisk(&a, &found, &matched, nullptr), uint32_t{JRV_E_INVALID_ARCHIVE});
  EXPECT_TRUE(matched);
  EXPECT_EQ(found, nullptr);
}

TEST_F(ArcAsIs, TheArchivedPartitionIsFoundByStartAndSize) {
  CPartition* fat = Part(PartAt(Disk(0), kFat));
  CPartition* linux = Part(PartAt(Disk(0), kLinux));
  CPartition* mbrFree = Part(BlockAt(Disk(0), kMbrFree));
  CPartition* gptFirst = Part(PartAt(Disk(1), kGptFirst));
  ASSERT_TRUE(fat && linux && mbrFree && gptFirst);
  ASSERT_TRUE(mbrFree->IsFreeSpace());
  constexpr uint64_t kHuge = std::numeric_limits<uint64_t>::max();

  struct Case {
    const char* what;
    int disk;
    uint64_t start, size, volume, flags;
    CPartition* want;
    bool matched;
    uint32_t result;
  };
  const Case cases[] = {
      {"same start and size", 0, kFat, kFatSize, 0, 0, fat, true, 0},
      {"on the GPT disk", 1, kGptFirst, kGptFirstSize, 0, 0, gptFirst, true, 0},
      {"resized by one sector", 0, kLinux, kLinuxSize + 1, 0, 0, linux, false, 0},
      {"moved by one sector", 0, kLinux + 1, kLinuxSize, 0, 0, linux, false, 0},
      {"deleted: free space where it stood", 0, kMbrFree, 4096, 0, 0, mbrFree, true, 0},
      {"dynamic volume measured by its volume", 0, kFat, 1, kFatSize, PINFO_DYNAMIC, fat, true, 0},
      {"dynamic volume of another volume size", 0, kFat, kFatSize, 7, PINFO_DYNAMIC, fat, false, 0},
      {"volume size ignored for a plain partition", 0, kFat, kFatSize, 7, 0, fat, true, 0},
      {"beyond the disk", 0, 1u << 30, kFatSize, 0, 0, nullptr, false, JRV_E_PARTITIONS_DIFFER},
      // The next cylinder start would wrap round to the disk's beginning.
      {"at the end of the sector range", 0, kHuge - 1, kFatSize, 0, 0, nullptr, false,
       JRV_E_PARTITIONS_DIFFER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordArchive a(ARC_KIND_PARTITION);
    PutPlace(a, c.start, c.size, c.volume, c.flags);
    CPartition* found = nullptr;
    bool matched = true;
    EXPECT_EQ(man_->ArcAsIsGetPart(&a, disks_[c.disk], &found, &matched, nullptr), c.result);
    EXPECT_EQ(found, c.want);
    EXPECT_EQ(matched, c.matched);
    // The caller's record is read instead of the archive's.
    const int reads = a.infoReads;
    found = nullptr;
    matched = true;
    EXPECT_EQ(man_->ArcAsIsGetPart(&a, disks_[c.disk], &found, &matched, a.record.get()), c.result);
    EXPECT_EQ(a.infoReads, reads);
    EXPECT_EQ(found, c.want);
    EXPECT_EQ(matched, c.matched);
  }
}

TEST_F(ArcAsIs, AStartInTheGapBeforeAPartitionLooksAtTheNextCylinder) {
  // The model keeps no object for the gap of less than a cylinder before
  // the last partition; a start inside it finds that partition at the
  // next cylinder start, which stands elsewhere than archived.
  ASSERT_EQ(disks_[0]->GetPartByAddress(kGap), nullptr);
  ASSERT_EQ(disks_[0]->GetNextCylinderStart(kGap), kAfterGap);
  CPartition* after = Part(PartAt(Disk(0), kAfterGap));
  ASSERT_NE(after, nullptr);
  struct Case {
    uint64_t start;
    bool matched;
  };
  for (const Case c : {Case{kGap, false}, Case{kAfterGap, true}}) {
    SCOPED_TRACE(c.start);
    RecordArchive a(ARC_KIND_PARTITION);
    PutPlace(a, c.start, kLinuxSize);
    CPartition* found = nullptr;
    bool matched = true;
    EXPECT_EQ(man_->ArcAsIsGetPart(&a, disks_[0], &found, &matched, nullptr), 0u);
    EXPECT_EQ(found, after);
    EXPECT_EQ(matched, c.matched);
  }
}

TEST_F(ArcAsIs, ThePartitionLookupRefusesWhatIsNoPartitionArchive) {
  CPartition* found = nullptr;
  bool matched = true;
  RecordArchive disk(ARC_KIND_DISK);
  PutPlace(disk, kFat, kFatSize);
  EXPECT_EQ(man_->ArcAsIsGetPart(&disk, disks_[0], &found, &matched, nullptr),
            uint32_t{JRV_E_BAD_PARAMETER});
  EXPECT_FALSE(matched);
  EXPECT_EQ(found, nullptr);

  RecordArchive part(ARC_KIND_PARTITION);
  PutPlace(part, kFat, kFatSize);
  matched = true;
  EXPECT_EQ(man_->ArcAsIsGetPart(nullptr, disks_[0], &found, &matched, nullptr),
            uint32_t{JRV_E_BAD_PARAMETER});
  EXPECT_EQ(man_->ArcAsIsGetPart(&part, nullptr, &found, &matched, nullptr),
            uint32_t{JRV_E_BAD_PARAMETER});
  EXPECT_EQ(man_->ArcAsIsGetPart(&part, disks_[0], nullptr, &matched, nullptr),
            uint32_t{JRV_E_BAD_PARAMETER});
  EXPECT_TRUE(matched);
  // Once the kind is known, a record that cannot be read is the answer.
  ASSERT_EQ(man_->ArcAsIsGetPart(&part, disks_[0], &found, &matched, nullptr), 0u);
  part.infoStatus = JRV_E_INVALID_ARCHIVE;
  EXPECT_EQ(man_->ArcAsIsGetPart(&part, disks_[0], &found, &matched, nullptr),
            uint32_t{JRV_E_INVALID_ARCHIVE});
}

TEST_F(ArcAsIs, ARestoreOntoThePartitionHoldingTheArchiveIsRefused) {
  const uint64_t disk0 = Disk(0), disk1 = Disk(1);
  const uint64_t fat = PartAt(disk0, kFat), kist = PartAt(disk0, kKist),
                 linux = PartAt(disk0, kLinux), gptFirst = PartAt(disk1, kGptFirst),
                 mbrFree = BlockAt(disk0, kMbrFree);
  const uint64_t gptKist = PartAt(disk1, kGptKist), gptBoot = PartAt(disk1, kGptBoot);
  ASSERT_TRUE(Part(kist)->IsBackupKist());
  ASSERT_TRUE(Part(gptKist)->IsBackupKist());
  ASSERT_TRUE(Part(gptBoot)->IsBackupKistBoot(
      BackupKistBootQuery{.checkNeighbours = true, .askComputer = true}));
  constexpr uint32_t kSelf = JRV_E_RESTORE_TO_ITSELF, kKistCode = JRV_E_RESTORE_OVER_BACKUP_KIST;
  struct Case {
    const char* what;
    int32_t kind;
    uint64_t target, holder;
    bool kistIsUsual;
    uint32_t want;
  };
  const Case cases[] = {
      {"partition onto its own holder", ARC_KIND_PARTITION, fat, fat, false, kSelf},
      {"extended archive onto its holder", ARC_KIND_EXTENDED, linux, linux, true, kSelf},
      {"partition onto another partition", ARC_KIND_PARTITION, linux, fat, false, 0},
      {"partition onto another disk", ARC_KIND_PARTITION, gptFirst, fat, false, 0},
      {"partition onto free space", ARC_KIND_PARTITION, mbrFree, fat, false, 0},
      {"free space where the holder stood", ARC_KIND_PARTITION, mbrFree, mbrFree, false, 0},
      {"partition onto the hidden backup partition", ARC_KIND_PARTITION, kist, fat, false,
       kKistCode},
      {"the same, the partition taken as any", ARC_KIND_PARTITION, kist, fat, true, 0},
      {"partition onto the backup partition's boot partition", ARC_KIND_PARTITION, gptBoot,
       gptFirst, false, kKistCode},
      {"the same, the partition taken as any", ARC_KIND_PARTITION, gptBoot, gptFirst, true, 0},
      {"partition onto a GPT backup partition", ARC_KIND_PARTITION, gptKist, fat, false, kKistCode},
      {"disk archive onto a partition", ARC_KIND_DISK, fat, fat, false, 0},
      {"disk onto the disk holding the archive", ARC_KIND_DISK, disk0, linux, false, kSelf},
      {"disk onto the disk of its backup partition", ARC_KIND_DISK, disk0, kist, false, 0},
      {"the same, the partition taken as any", ARC_KIND_DISK, disk0, kist, true, kSelf},
      {"disk onto another disk", ARC_KIND_DISK, disk1, fat, true, 0},
      {"partition archive onto a disk", ARC_KIND_PARTITION, disk0, fat, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EngineSettings::m_Layout.setFlag(LF_BK_AS_USUAL_VOLUME, c.kistIsUsual);
    RecordArchive a(c.kind);
    a.StoredIn(IdOf(c.holder));
    CPartition* holder = nullptr;
    EXPECT_EQ(man_->ArcCheckRestoreToItself(ObjectFromHandle(c.target), &a, &holder), c.want);
    EXPECT_EQ(holder, Part(c.holder));
    EXPECT_EQ(man_->ArcCheckRestoreToItself(ObjectFromHandle(c.target), &a, nullptr), c.want);
  }
}

TEST_F(ArcAsIs, WithNoHoldingPartitionThereIsNothingToRefuse) {
  const uint64_t fat = PartAt(Disk(0), kFat);
  CBaseObj* target = ObjectFromHandle(fat);
  CPartition* holder = nullptr;

  // On the network or in a pipe, even when the location names the target.
  for (const char* name : {"\\\\server\\share\\a.qbf", "pipe:/stdin", "ftp://host/a.qbf"}) {
    SCOPED_TRACE(name);
    RecordArchive a(ARC_KIND_PARTITION);
    a.StoredIn(IdOf(fat), name);
    EXPECT_EQ(man_->ArcCheckRestoreToItself(target, &a, &holder), 0u);
    EXPECT_EQ(holder, nullptr);
  }
  // A location naming nothing and a file on no volume of the model.
  RecordArchive nowhere(ARC_KIND_PARTITION);
  ObjID_tag gone = IdOf(fat);
  gone.mbrId = 0xDEADBEEF;
  gone.diskNumber = 77;
  nowhere.StoredIn(gone, "/no/such/volume/a.qbf");
  EXPECT_EQ(man_->ArcCheckRestoreToItself(target, &nowhere, &holder), 0u);
  EXPECT_EQ(holder, nullptr);
  // No reference at all, no target, no archive.
  RecordArchive bare(ARC_KIND_PARTITION);
  EXPECT_EQ(man_->ArcCheckRestoreToItself(target, &bare, &holder), 0u);
  EXPECT_EQ(man_->ArcCheckRestoreToItself(nullptr, &bare, &holder), 0u);
  EXPECT_EQ(man_->ArcCheckRestoreToItself(target, nullptr, &holder), 0u);
  EXPECT_EQ(holder, nullptr);
}

TEST_F(ArcAsIs, ARestoreOverBitLockerIsNeverPossible) {
  RecordArchive a(ARC_KIND_PARTITION);
  EXPECT_FALSE(IsRestoreOverBDEVolumePossible(Part(PartAt(Disk(0), kFat)), &a));
  EXPECT_FALSE(IsRestoreOverBDEVolumePossible(nullptr, nullptr));
}

}  // namespace
}  // namespace arcasis_test
