// SPDX-License-Identifier: GPL-2.0-or-later
// Finding copy descriptors of disks, partitions and restore targets over a
// model made by hand, and the lines logged when one is missing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/stub1/model/part/partdyn.h"
#include "engine/stub1/tests/capturelog.h"
#include "engine/stub1/tests/model_fixture.h"
#include "engine/stub1/vdarc/vdarccore_desc.h"

namespace {

using namespace VD_ArcCore;

// The helpers append to a list and return the new entry, so a test can tell by address which of
// several equal descriptors was found.
class CopyDescriptors : public vxtest::ModelTest {
 protected:
  static _VDDiskBDesc* DiskDesc(PtrsList<_VDDiskBDesc>& list, uint32_t number,
                                VD_Arc::_VDArcDisk* arc = nullptr) {
    // The entry is handed to the list; the returned pointer is for comparing and changing it while
    // the list lives.
    auto* d = new _VDDiskBDesc;
    d->source.diskNumber = number;
    d->arc_disk = arc;
    list.addToTail(d);
    return d;
  }
  static _VDPartBDesc* PartDesc(PtrsList<_VDPartBDesc>& list, uint32_t number, uint64_t start,
                                VD_Arc::_VDArcPart* arc = nullptr) {
    // Disk number and first sector together form the key. The archive record is a second way in,
    // used when no partition is given.
    auto* d = new _VDPartBDesc;
    d->source.diskNumber = number;
    d->source.firstSector = start;
    d->arc_part = arc;
    list.addToTail(d);
    return d;
  }
  static _VDPartRDesc* RestoreDesc(PtrsList<_VDPartRDesc>& list, uint32_t number, uint64_t start) {
    // A restore descriptor has the same key but keeps it in plain fields, and no archive record is
    // set.
    auto* d = new _VDPartRDesc;
    d->disk_number = number;
    d->start = start;
    list.addToTail(d);
    return d;
  }
};

TEST_F(CopyDescriptors, NewDescriptorsReadZero) {
  // Each type is built with its default constructor alone, since the code that fills descriptors
  // sets some fields and relies on the others being zero.
  const _VDDiskBDesc disk;
  const _VDPartBDesc part;
  const _VDPartRDesc restore;
  const _VDTargetRDesc target;
  const _VDPartSelect select;
  // Looks at raw bytes, so it is used on single members. Padding between the members of a whole
  // descriptor need not be zero.
  const auto allZero = [](const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i)
      if (b[i]) return false;
    return true;
  };
  EXPECT_TRUE(allZero(&disk.source, sizeof disk.source));
  EXPECT_TRUE(allZero(&disk.target, sizeof disk.target));
  EXPECT_EQ(disk.arc_disk, nullptr);
  EXPECT_TRUE(allZero(&part.source, sizeof part.source) && part.guid.IsNone() && !part.flags &&
              !part.exclude_list && !part.exclude_writer_list && !part.file_mask_list &&
              !part.arc_part);
  EXPECT_TRUE(!restore.flags && restore.guid.IsNone() && !restore.disk_number && !restore.start &&
              !restore.size);
  EXPECT_TRUE(!target.object && !target.flags && !target.new_start && !target.new_size &&
              allZero(&target.credentials, sizeof target.credentials) &&
              allZero(target.path, sizeof target.path));
  EXPECT_TRUE(!select.part && !select.flags && !select.arc_part && !select.disk_index &&
              !select.part_index && !select.size && !select.file_mask_list);
}

TEST_F(CopyDescriptors, DiskDescriptorsAreFoundByNumberOrByArchiveRecord) {
  CDisk* d0 = AddDisk(0);
  CDisk* d2 = AddDisk(2);
  CDisk* d5 = AddDisk(5);
  // Both records are zeroed and thus equal in content. The lookup must tell them apart by address.
  VD_Arc::_VDArcDisk arcA{}, arcB{};
  PtrsList<_VDDiskBDesc> list;
  // The order of the list matters, since the first match wins: disk 2 twice without a record, then
  // disk 0 with arcA, then disk 7 with arcB.
  _VDDiskBDesc* first2 = DiskDesc(list, 2);
  DiskDesc(list, 2);  // a second one for the same number never wins
  _VDDiskBDesc* zero = DiskDesc(list, 0, &arcA);
  _VDDiskBDesc* withB = DiskDesc(list, 7, &arcB);

  // A disk, when given, decides alone: disk 0 with arcB still finds the entry of disk 0. Without a
  // disk the record pointers are compared, and a null record matches the first entry whose own
  // record is null, here the first one for disk 2.
  struct Case {
    const char* name;
    CDisk* disk;
    VD_Arc::_VDArcDisk* arc;
    _VDDiskBDesc* want;
    uint32_t error;
  } cases[] = {
      {"by number, the first match", d2, nullptr, first2, 0},
      {"by number, the archive record is not looked at", d0, &arcB, zero, 0},
      {"no descriptor for the disk", d5, nullptr, nullptr, JRV_E_FDISK_CORRUPTED},
      {"without a disk, by archive record", nullptr, &arcB, withB, 0},
      {"without a disk and record, the first without record", nullptr, nullptr, first2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vxtest::CaptureLog log;
    // Starts at zero, so a successful lookup has to leave it there.
    uint32_t error = 0;
    EXPECT_EQ(VD_ArcCoreBackup_GetDiskDesc(&list, c.disk, c.arc, &error, &log), c.want);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(log.Text(), c.error ? "!!!Error: Try to internal find disk (disk 5) ... Failed "
                                    "(Result = 0x10010)\n"
                                  : "");
    // Without an error pointer and log nothing is stored or logged.
    EXPECT_EQ(VD_ArcCoreBackup_GetDiskDesc(&list, c.disk, c.arc, nullptr, nullptr), c.want);
  }
  // Equal in content to the two records of the list, yet not found, because the address differs.
  VD_Arc::_VDArcDisk other{};
  EXPECT_EQ(VD_ArcCoreBackup_GetDiskDesc(&list, nullptr, &other, nullptr, nullptr), nullptr);
}

TEST_F(CopyDescriptors, PartitionDescriptorsAreFoundByDiskNumberAndStart) {
  CDisk* d1 = AddDisk(1);
  CDisk* d3 = AddDisk(3);
  CPartition* a = AddPrimary(d1, 0x07, 2048, 4095);
  CPartition* b = AddPrimary(d1, 0x83, 4096, 8191);
  // With the start alone this partition would be taken for the one on disk 1.
  CPartition* c3 = AddPrimary(d3, 0x07, 2048, 9999);  // same start as a on another disk
  // Neither list has an entry for it, which gives the case of a missing descriptor.
  CPartition* lost = AddPrimary(d3, 0x07, 10240, 12287);
  VD_Arc::_VDArcPart arcX{}, arcY{};

  PtrsList<_VDPartBDesc> backup;
  // Four entries in search order. The third repeats the key of the second, and the second is also
  // the first without an archive record, so two different cases end at it.
  _VDPartBDesc* bA = PartDesc(backup, 1, 2048, &arcX);
  _VDPartBDesc* bB = PartDesc(backup, 1, 4096);
  PartDesc(backup, 1, 4096);
  _VDPartBDesc* bC = PartDesc(backup, 3, 2048, &arcY);
  PtrsList<_VDPartRDesc> restore;
  // The restore list has no entry for start 4096 on disk 1, so the same partition is found in the
  // backup list and missing here.
  _VDPartRDesc* rA = RestoreDesc(restore, 1, 2048);
  _VDPartRDesc* rC = RestoreDesc(restore, 3, 2048);

  // The partition goes before the record: the second row passes arcY, which belongs to the entry
  // of disk 3, and still gets the one at start 4096.
  struct Case {
    const char* name;
    bool backupList;
    CPartition* part;
    VD_Arc::_VDArcPart* arc;
    // Untyped, because the two lists hold different descriptor types.
    void* want;
    const char* line;
  } cases[] = {
      {"backup, disk 1 start 2048", true, a, nullptr, bA, ""},
      {"backup, the first of two", true, b, &arcY, bB, ""},
      {"backup, same start on disk 3", true, c3, nullptr, bC, ""},
      {"backup, by archive record", true, nullptr, &arcY, bC, ""},
      {"backup, without record the first without one", true, nullptr, nullptr, bB, ""},
      {"restore, disk 1", false, a, nullptr, rA, ""},
      {"restore, disk 3", false, c3, &arcX, rC, ""},
      {"backup, missing", true, lost, nullptr, nullptr,
       "!!!Error: Try to internal find descriptor of partition (disk 3, start 0x10240) ... "
       "Failed (Result = 0x10010)\n"},
      {"restore, missing", false, b, nullptr, nullptr,
       "!!!Error: Try to internal find descriptor of partition (disk 1, start 0x4096) ... "
       "Failed (Result = 0x10010)\n"},
      {"restore without a partition", false, nullptr, &arcX, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vxtest::CaptureLog log;
    uint32_t error = 0;
    // The list travels as a void pointer and the flag tells the callee its type, so the two must
    // agree.
    void* list = c.backupList ? static_cast<void*>(&backup) : static_cast<void*>(&restore);
    EXPECT_EQ(VD_ArcCore_GetPartDesc(c.backupList, list, c.part, c.arc, &error, &log), c.want);
    EXPECT_EQ(log.Text(), c.line);
    // An expected line stands for an expected error. The last row has neither: a restore lookup
    // without a partition returns null quietly.
    EXPECT_EQ(error, *c.line ? JRV_E_FDISK_CORRUPTED : 0u);
  }
}

TEST_F(CopyDescriptors, RestoreTargetsMatchOnlyObjectsOfTheirOwnKind) {
  CDisk* d1 = AddDisk(1);
  CDisk* d2 = AddDisk(2);
  CPartition* p1 = AddPrimary(d1, 0x07, 2048, 4095);
  CPartition* p1b = AddPrimary(d1, 0x07, 4096, 8191);
  // Lies on the disk that becomes a target, at the same start as the first target, so a match by
  // disk or by start alone would show.
  CPartition* p2 = AddPrimary(d2, 0x07, 2048, 4095);

  PtrsList<_VDTargetRDesc> list;
  // Three kinds of target: a folder without an object, a partition to be resized and a disk to be
  // laid out anew. The two booleans choose VDTR_RESIZE and VDTR_RELAYOUT in that order.
  ASSERT_EQ(
      VD_ArcCoreRestore_AddTarget(man_, &list, nullptr, false, false, 0, 0, "/srv/files", nullptr),
      JRV_OK);
  ASSERT_EQ(
      VD_ArcCoreRestore_AddTarget(man_, &list, p1, true, false, 4096, 10000, nullptr, nullptr),
      JRV_OK);
  ASSERT_EQ(VD_ArcCoreRestore_AddTarget(man_, &list, d2, false, true, 0, 0, nullptr, nullptr),
            JRV_OK);
  ASSERT_EQ(list.getCount(), 3u);
  // New targets go to the tail, so the index follows the order of the calls.
  _VDTargetRDesc* pathOnly = list.getAt(0).get();
  _VDTargetRDesc* onP1 = list.getAt(1).get();
  _VDTargetRDesc* onD2 = list.getAt(2).get();
  EXPECT_STREQ(pathOnly->path, "/srv/files");
  EXPECT_EQ(onP1->flags, VDTR_RESIZE);
  EXPECT_EQ(onP1->new_start, 4096u);
  EXPECT_EQ(onP1->new_size, 10000u);
  EXPECT_EQ(onD2->flags, VDTR_RELAYOUT);

  // The object has to be of the target's own kind. A null object finds nothing, although the first
  // entry has no object either.
  struct Case {
    const char* name;
    void* object;
    _VDTargetRDesc* want;
  } cases[] = {
      {"the partition itself", p1, onP1},
      {"the disk itself", d2, onD2},
      {"a partition on the target disk is no disk", p2, nullptr},
      {"the disk of the target partition is no partition", d1, nullptr},
      {"another start on the same disk", p1b, nullptr},
      {"no object", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(VD_ArcCoreRestore_GetTarget(c.object, &list), c.want);
  }
}

TEST_F(CopyDescriptors, ATargetKeepsItsCredentialsAndRefusesAPathThatWouldBeCut) {
  PtrsList<_VDTargetRDesc> list;
  // Zeroed first, because the whole structure is compared below, including the bytes that no name
  // or password fills.
  _NetCredentials cred{};
  cred.kind = NETCRED_SHARE;
  std::strcpy(cred.share.userName, "backup");
  std::strcpy(cred.share.password, "s3cret");
  ASSERT_EQ(VD_ArcCoreRestore_AddTarget(man_, &list, nullptr, false, false, 0, 0,
                                        "//server/share/dir", &cred),
            JRV_OK);
  // Byte equality shows that the credentials were stored in the target complete.
  EXPECT_EQ(std::memcmp(&list.getAt(0).get()->credentials, &cred, sizeof cred), 0);

  // The limit lies between these two: 1023 characters and the closing zero take 1024 bytes, one
  // character more leaves no room for the zero.
  const std::string fits(1023, 'a');
  const std::string tooLong(1024, 'a');
  EXPECT_EQ(
      VD_ArcCoreRestore_AddTarget(man_, &list, nullptr, false, false, 0, 0, fits.c_str(), nullptr),
      JRV_OK);
  EXPECT_EQ(list.getAt(1).get()->path, fits);
  EXPECT_EQ(VD_ArcCoreRestore_AddTarget(man_, &list, nullptr, false, false, 0, 0, tooLong.c_str(),
                                        nullptr),
            JRV_E_BAD_PARAMETER);
  // The refused path left no half-filled entry behind.
  EXPECT_EQ(list.getCount(), 2u);
  // Without a list there is nowhere to put the target, so the call is refused.
  EXPECT_EQ(
      VD_ArcCoreRestore_AddTarget(man_, nullptr, nullptr, false, false, 0, 0, nullptr, nullptr),
      JRV_E_BAD_PARAMETER);
  // A drive-letter path of a target object becomes a path inside its
  // volume; without an object it stays as given.
  CDisk* disk = AddDisk(1);
  CPartition* part = AddPrimary(disk, 0x07, 2048, 4095);
  // The first two rows differ in the object alone. The third shows that a path which is already
  // absolute passes unchanged even with an object.
  struct Case {
    void* object;
    const char* path;
    const char* want;
  } cases[] = {
      {part, "c:\\restore\\here", "/restore/here"},
      {nullptr, "c:\\restore\\here", "c:\\restore\\here"},
      {part, "/srv/restore", "/srv/restore"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // A new list for each case, so index 0 is the target just added.
    PtrsList<_VDTargetRDesc> one;
    ASSERT_EQ(
        VD_ArcCoreRestore_AddTarget(man_, &one, c.object, false, false, 0, 0, c.path, nullptr),
        JRV_OK);
    EXPECT_STREQ(one.getAt(0).get()->path, c.want);
  }
}

// The outcome of a copy lands in the source's descriptor: processed, the
// skipped and raw bits as given (not added to older ones) and, in a backup,
// the target's handle.
TEST_F(CopyDescriptors, ACopiedPartitionMarksItsDescriptor) {
  CDisk* src = AddDisk(1);
  CDisk* dst = AddDisk(4);
  CPartition* from = AddPrimary(src, 0x07, 2048, 4095);
  CPartition* to = AddPrimary(dst, 0x07, 8192, 10239);
  // Shares the disk with the source but has no descriptor, so marking it must fail.
  CPartition* stranger = AddPrimary(src, 0x07, 4096, 8191);
  struct Case {
    const char* name;
    bool backupList;
    CPartition* target;
    bool skipped, raw;
    // Bits outside the outcome survive: RAW and FILES before a skip become PROCESSED, NOT_COPIED
    // and FILES, so the old raw bit goes and FILES stays. In the restore rows a raw copy leaves no
    // bit of its own.
    uint8_t before, after;
    uint64_t targetStart;  // 0: the target handle stays zero
  } cases[] = {
      {"backup, copied raw", true, to, false, true, 0, VDPB_PROCESSED | VDPB_RAW, 8192},
      {"backup, skipped clears an older raw bit", true, to, true, false, VDPB_RAW | VDPB_FILES,
       VDPB_PROCESSED | VDPB_NOT_COPIED | VDPB_FILES, 8192},
      {"backup, copied again clears not copied", true, nullptr, false, false, VDPB_NOT_COPIED,
       VDPB_PROCESSED, 0},
      {"restore, skipped", false, to, true, true, VDPR_BITLOCKER,
       VDPR_PROCESSED | VDPR_NOT_COPIED | VDPR_BITLOCKER, 0},
      {"restore, copied", false, to, false, true, VDPR_NOT_COPIED, VDPR_PROCESSED, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtrsList<_VDPartBDesc> backup;
    PtrsList<_VDPartRDesc> restore;
    _VDPartBDesc* b = PartDesc(backup, 1, 2048);
    _VDPartRDesc* r = RestoreDesc(restore, 1, 2048);
    // Both descriptors get the same start value, and the flag below decides which of them is
    // changed.
    b->flags = r->flags = c.before;
    void* list = c.backupList ? static_cast<void*>(&backup) : static_cast<void*>(&restore);
    // The disk lists are null, which is enough for basic partitions; the dynamic test below passes
    // them to pair the pieces of a volume.
    EXPECT_EQ(VD_ArcCore_SetVolumeDesc(c.backupList, list, from, c.target, c.skipped, c.raw,
                                       nullptr, nullptr, nullptr),
              JRV_OK);
    EXPECT_EQ(c.backupList ? b->flags : r->flags, c.after);
    EXPECT_EQ(uint64_t{b->target.firstSector}, c.targetStart);
    // The disk number is checked when a target handle is expected at all; otherwise the zero start
    // has already settled it.
    if (c.targetStart) {
      EXPECT_EQ(uint32_t{b->target.diskNumber}, 4u);
    }

    vxtest::CaptureLog log;
    // The failure of the lookup is passed on as the result, together with the line that the lookup
    // logs.
    EXPECT_EQ(VD_ArcCore_SetVolumeDesc(c.backupList, list, stranger, c.target, c.skipped, c.raw,
                                       &log, nullptr, nullptr),
              JRV_E_FDISK_CORRUPTED);
    EXPECT_EQ(log.Text(),
              "!!!Error: Try to internal find descriptor of partition (disk 1, start 0x4096) ... "
              "Failed (Result = 0x10010)\n");
  }
  PtrsList<_VDPartBDesc> backup;
  // A null source is refused as a bad parameter, even though a target is given.
  EXPECT_EQ(
      VD_ArcCore_SetVolumeDesc(true, &backup, nullptr, to, false, false, nullptr, nullptr, nullptr),
      JRV_E_BAD_PARAMETER);
}

// Adds dynamic disks and pieces of volumes. Pieces on several disks form one volume when they
// carry the same GUID.
class DynamicCopyDescriptors : public CopyDescriptors {
 protected:
  // A piece covers 2048 sectors from its start, and its GUID is set before the disk receives it.
  CDynamicVolume* Piece(CDisk* disk, uint64_t first, const _GUID& volume) {
    auto* p = new CDynamicVolume(7);
    Make(p, disk, 0x42, first, first + 2047, PART_FLAG_PRIMARY | vxtest::kNoSlotBits);
    EXPECT_EQ(p->SetVolumeGUID(&volume), JRV_OK);
    EXPECT_EQ(disk->AppendPartition(p), 0u);
    return p;
  }
  CDisk* DynamicDisk(uint32_t number) {
    CDisk* disk = AddDisk(number);
    disk->SetDynamic(1);
    return disk;
  }
};

TEST_F(DynamicCopyDescriptors, MembersArePairedInStepAndTheShorterVolumeEndsTheWalk) {
  // The source volume has two pieces, on disks 1 and 2. The target volume has a single one on disk
  // 3.
  const _GUID spanned = vxtest::GuidOfWords(1, 2, 3, 4), copy = vxtest::GuidOfWords(5, 6, 7, 8);
  CDisk* s1 = DynamicDisk(1);
  CDisk* s2 = DynamicDisk(2);
  CDisk* t3 = DynamicDisk(3);
  CDynamicVolume* first = Piece(s1, 2048, spanned);
  Piece(s2, 4096, spanned);
  CDynamicVolume* target = Piece(t3, 6144, copy);
  PtrsList<CDisk> sources, targets;
  // The disks belong to the model, so the lists must not delete them.
  sources.setNoDelete(true);
  targets.setNoDelete(true);
  sources.addToTail(s1);
  sources.addToTail(s2);
  targets.addToTail(t3);

  PtrsList<_VDPartBDesc> backup;
  _VDPartBDesc* one = PartDesc(backup, 1, 2048);
  _VDPartBDesc* two = PartDesc(backup, 2, 4096);
  // Only the first piece of each volume is passed; the further ones are looked up in the two disk
  // lists.
  EXPECT_EQ(VD_ArcCore_SetVolumeDesc(true, &backup, first, target, false, true, nullptr, &sources,
                                     &targets),
            JRV_OK);
  // The first pair is recorded with the raw bit and the start 6144. The target has no second
  // piece, so the walk ends there without an error and the second descriptor keeps its zeros.
  EXPECT_EQ(one->flags, VDPB_PROCESSED | VDPB_RAW);
  EXPECT_EQ(uint64_t{one->target.firstSector}, 6144u);
  EXPECT_EQ(two->flags, 0);
  EXPECT_EQ(uint64_t{two->target.firstSector}, 0u);

  // A volume copied onto a basic partition, or the other way round.
  CDisk* basic = AddDisk(6);
  CPartition* plain = AddPrimary(basic, 0x07, 2048, 4095);
  // Both sides have to be volumes or both basic partitions. A missing target of a volume counts as
  // a mismatch too, and the line then names disk 0.
  struct Case {
    const char* name;
    CPartition* source;
    CPartition* target;
    const char* line;
  } cases[] = {
      {"volume onto basic", first, plain,
       "\n!!!Error: Source and target disks structure compatibility ... Failed (disk 1 and disk "
       "6) (Result = 0x10022)\n"},
      {"basic onto volume", plain, target,
       "\n!!!Error: Source and target disks structure compatibility ... Failed (disk 6 and disk "
       "3) (Result = 0x10022)\n"},
      {"volume without target", first, nullptr,
       "\n!!!Error: Source and target disks structure compatibility ... Failed (disk 1 and disk "
       "0) (Result = 0x10022)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vxtest::CaptureLog log;
    // The basic partition on disk 6 has no descriptor in the list, yet the result is the mismatch
    // and not a failed lookup. The kinds are therefore compared before the descriptor is searched.
    EXPECT_EQ(VD_ArcCore_SetVolumeDesc(true, &backup, c.source, c.target, false, false, &log,
                                       &sources, &targets),
              JRV_E_INTERNAL);
    EXPECT_EQ(log.Text(), c.line);
  }
}

}  // namespace
