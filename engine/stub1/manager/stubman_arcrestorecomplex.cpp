// SPDX-License-Identifier: GPL-2.0-or-later
// CStubMan: the restore of a compound archive, which holds no data of its
// own: every member (disk, MBR, first track, partition) goes back as is
// onto the disk it was taken from, or onto a blank disk in that disk's
// place, and every partition member onto the place its partition stood.
//
// A real restore first walks the members once only locking and unlocking
// every target: a target that cannot be locked stops the restore before
// anything is written. A recorded step plans every member silently and
// asks the user at most once, at the end, for the whole archive.
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "engine/api/actblocks_backup.h"
#include "engine/api/questioncodes.h"
#include "engine/base/globallogs.h"
#include "engine/base/handles.h"
#include "engine/stub1/arc/archive.h"
#include "engine/stub1/arc/arcinfo.h"
#include "engine/stub1/manager/archivemembertable.h"
#include "engine/stub1/manager/asismembercheck.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "prim/ptrslist.h"

namespace {

// The restore parameters each partition member gets: as is at its
// archived place; the block is longer than the fixed record so that a
// member's reader finds its tail zeroed.
constexpr uint32_t kMemberBlockBytes = 1120;
static_assert(sizeof(_RESTORE_INFO) <= kMemberBlockBytes);
static_assert(offsetof(_RESTORE_INFO, targetHandle) == 4 &&
              offsetof(_RESTORE_INFO, archiveHandle) == 20 &&
              offsetof(_RESTORE_INFO, flags) == 32 && offsetof(_RESTORE_INFO, start) == 36 &&
              offsetof(_RESTORE_INFO, size) == 44);

// Disks a member may take when its own disk is gone: empty disks, and GPT
// disks that hold nothing but the Microsoft reserved partition a fresh
// GPT disk gets.
void CollectBlankDisks(CComputer* computer, PtrsList<CDisk>& blank) {
  blank.setNoDelete(true);
  if (!computer) return;
  for (CDisk* disk = computer->GetFirstDisk(); disk; disk = computer->GetNextDisk(disk)) {
    bool isBlank = disk->IsEmpty();
    if (!isBlank && disk->IsGPT() && disk->GetPartitionsNumber() == 1) {
      CPartition* only = disk->GetFirstNotFreePartition();
      isBlank = only && only->IsMsr();
    }
    if (isBlank) blank.addToTail(disk);
  }
}

uint32_t StoredFlags(CArchive* compound) {
  const _RESTORE_INFO* stored = compound->GetRestoreInfo();
  return stored ? uint32_t{stored->flags} : 0;
}

// Keeps a disk's boot records of logical partitions right before their
// partitions while one member is restored, as the archive recorded them.
class NoEprAlignment {
 public:
  explicit NoEprAlignment(CDisk* disk) : disk_(disk) { disk_->SetNoTreatToEPRAlignment(1); }
  ~NoEprAlignment() { disk_->SetNoTreatToEPRAlignment(0); }
  NoEprAlignment(const NoEprAlignment&) = delete;
  NoEprAlignment& operator=(const NoEprAlignment&) = delete;

 private:
  CDisk* disk_;
};

}  // namespace

// One walk over the members; `lockPass` only locks and unlocks targets.
class CStubMan::ComplexRestoreWalk {
 public:
  ComplexRestoreWalk(CStubMan& man, CArchive* compound, bool lockPass)
      : man_(man), lockPass_(lockPass), flags_(StoredFlags(compound)) {}

  // The result of the walk: 0, an error that ended it, or the first error
  // of a member when none ended it.
  JRV_STATUS Run(const ArchiveMemberTable& members) {
    CollectBlankDisks(man_.GetComputer(), blank_);
    JRV_STATUS result = JRV_OK;
    for (uint32_t i = 0; i < members.count && !ended_; ++i) {
      CArchive* member = CArchive::FromHandle(members.table[i]);
      if (!member) continue;
      const bool part = member->IsArcPart(1);
      const bool whole = member->IsArcDisk(1) || member->IsArcMbr(1) || member->IsArcFirstTrack(1);
      if (!part && !whole) continue;
      CDisk* disk = nullptr;
      if (const JRV_STATUS rc = man_.ArcAsIsGetDisk(member, &disk, &diskMatched_, &blank_);
          rc != JRV_OK || !disk) {
        return rc != JRV_OK ? rc : JRV_E_ARCHIVED_DISK_MISSING;
      }
      result = part ? PartitionMember(member, disk) : DiskMember(member, disk);
    }
    return result == JRV_OK ? firstError_ : result;
  }

  // The one judgement of the whole archive once every member was planned.
  JRV_STATUS Judge() {
    if (!diskMatched_)
      return man_.ArcRestoreAsIsMismatch({JRV_E_ARCHIVED_DISK_MISSING, CRITANS_ASIS_DISK_DIFFERS},
                                         true, RestoreQuestions::asked, flags_);
    if (!partMatched_)
      return man_.ArcRestoreAsIsMismatch({JRV_E_PARTITIONS_DIFFER, CRITANS_ASIS_PARTS_DIFFER}, true,
                                         RestoreQuestions::asked, flags_);
    return JRV_OK;
  }

 private:
  JRV_STATUS PartitionMember(CArchive* member, CDisk* disk) {
    auto record = std::make_unique<_GET_ARCHIVE_INFO>();
    std::memset(static_cast<void*>(record.get()), 0, sizeof *record);
    JRV_STATUS rc = member->GetInfo2(record.get());
    CPartition* target = nullptr;
    if (rc == JRV_OK) rc = man_.ArcAsIsGetPart(member, disk, &target, &partMatched_, record.get());
    // A member with no place to go is passed over; its error stands only
    // until the next member answers.
    if (rc != JRV_OK || !target) return rc;
    if (rc = GiveAsIsParameters(member, target, *record); rc != JRV_OK) return rc;
    {
      NoEprAlignment keepBootRecords(disk);
      if (lockPass_) {
        rc = target->LockToWriteEx();
        if (rc != JRV_OK)
          JrvError(rc, __FILE__, __LINE__);
        else
          target->UnLockEx();
      } else {
        rc = man_.ArcRestore(target, member, nullptr, RestoreQuestions::notAsked);
      }
    }
    Note(rc);
    return rc;
  }

  JRV_STATUS GiveAsIsParameters(CArchive* member, CPartition* target,
                                const _GET_ARCHIVE_INFO& record) {
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[kMemberBlockBytes]());
    if (!block) return JRV_E_NO_MEMORY;
    auto* info = reinterpret_cast<_RESTORE_INFO*>(block.get());
    info->length = kMemberBlockBytes;
    info->targetHandle = HandleOf(target);
    info->archiveHandle = HandleOf(member);
    info->flags = RESTORE_AS_IS | (flags_ & RESTORE_OLD_EXCLUDES);
    info->start = record.source.part.NewStart;
    info->size = record.source.part.Size;
    return member->SetRestoreInfo(info, kMemberBlockBytes);
  }

  JRV_STATUS DiskMember(CArchive* member, CDisk* disk) {
    if (member->IsArcDisk(1) && !CBaseObj::IsWriteEnable())
      AsIsMemberCheck{&man_, disk, &partMatched_}.Children(member);
    JRV_STATUS rc = JRV_OK;
    if (!lockPass_) {
      rc = man_.ArcRestore(disk, member, nullptr, RestoreQuestions::notAsked);
    } else if (member->IsArcDisk(1)) {
      rc = disk->Lock(DISKLOCK_WRITE | DISKLOCK_EMULATE_BACKUP);
      if (rc != JRV_OK)
        JrvError(rc, __FILE__, __LINE__);
      else
        disk->UnLock();
    }
    Note(rc);
    return rc;
  }

  void Note(JRV_STATUS rc) {
    if (rc == JRV_OK) return;
    if (firstError_ == JRV_OK) firstError_ = rc;
    if (rc == JRV_E_BROKEN_BY_USER || lockPass_) ended_ = true;
  }

  CStubMan& man_;
  const bool lockPass_;
  const uint32_t flags_;
  PtrsList<CDisk> blank_;
  bool diskMatched_ = true;
  bool partMatched_ = true;
  JRV_STATUS firstError_ = JRV_OK;
  bool ended_ = false;
};

JRV_STATUS CStubMan::ArcRestoreComplex(CArchive* archive, int lockPass) {
  if (!CArchive::Valid(archive)) return JRV_E_BAD_PARAMETER;
  if (!lockPass && CBaseObj::IsWriteEnable()) {
    if (const JRV_STATUS rc = ArcRestoreComplex(archive, 1); rc != JRV_OK) return rc;
  }
  ArchiveMemberTable members;
  if (const JRV_STATUS rc = archive->GetChildren(&members.table, &members.count, 1); rc != JRV_OK)
    return rc;
  if (!members.table || members.count == 0) return JRV_OK;

  ComplexRestoreWalk walk(*this, archive, lockPass != 0);
  const JRV_STATUS rc = walk.Run(members);
  if (rc != JRV_OK || lockPass) return rc;
  return walk.Judge();
}
