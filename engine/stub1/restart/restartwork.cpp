// SPDX-License-Identifier: GPL-2.0-or-later
// Work after a restart: an operation that a crash or power cut interrupted
// is found (the legacy record first, else the restart saver's record in
// sector 0 of each disk), the host is asked, and the operation is finished
// or undone.
//
// What must hold: sector 0 of a disk is outside input. A record whose
// extents do not lie inside the disk it stands on, whose kind is unknown,
// or whose kept former sector 0 is not a boot sector, is reported and left
// where it is: nothing is asked and nothing is written. The file-system
// library checks its own record against the volume before it resumes a
// move, and leaves the data alone when they differ.
#include "engine/stub1/restart/restartwork.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/omvl_fsctl.h"
#include "compat/omvl/omvl_volume.h"
#include "compat/omvl/services/omvl_errors.h"
#include "engine/api/fdisk/mbrsector.h"
#include "engine/api/restartquestion.h"
#include "engine/base/enginestate.h"
#include "engine/base/errmap.h"
#include "engine/base/globallogs.h"
#include "engine/base/operstatistic.h"
#include "engine/base/progressteletype.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/platform/omvl/hostservices.h"
#include "engine/platform/omvl/msghandler.h"
#include "engine/platform/omvl/omvlbridge.h"
#include "engine/platform/rwblocks/floatrwblock.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/disk/restartsaver.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/part/partinfo.h"
#include "engine/stub1/model/table/extended.h"
#include "engine/stub1/model/table/tablecommit.h"
#include "engine/stub1/model/volume/filesystem.h"
#include "engine/stub1/model/volume/interruptedresize.h"
#include "engine/stub1/move/partitionentrymove.h"
#include "engine/stub1/redistribute/redistribute.h"
#include "engine/stub1/restart/diskrestoremarker.h"
#include "engine/stub1/restart/restarthost.h"
#include "engine/stub1/restart/restartlegacy.h"
#include "engine/stub1/restart/restartswitches.h"
#include "engine/stub1/restart/restorerecord.h"
#include "engine/stub1/services/engineswitches.h"
#include "engine/stub1/services/progresstable.h"
#include "engine/stub1/services/writeswitch.h"

namespace {

constexpr uint32_t kQuestionRestart = RESTART_QUESTION;
constexpr uint32_t kContinueOperation = 547;  // "Continue operation"
constexpr uint32_t kWorkAllFinished = 100;    // "All operations have been finished"
constexpr uint32_t kWorkRebuilding = 724;     // "Rebuilding partitions info..."

// The disk whose interrupted redistribution this start was told to
// continue: once the cut-off step is finished the engine builds its model
// again, and the walk goes on in that new model without asking twice.
int64_t g_continuingDisk = -1;

void OpenRestartTeletype() {
  delete g_pOperStat;
  g_pOperStat = nullptr;
  auto* progress = new (std::nothrow) COperStatistic;
  if (!progress) return;
  // Length in bytes, count, the one code: the record is exactly the array.
  static uint32_t list[3] = {sizeof list, 1, kContinueOperation};
  progress->Create(&g_progressFuncs);
  progress->SetOperations(reinterpret_cast<_PROGRESS_OPERATION_LIST*>(list));
  progress->Open();
}

void CloseRestartTeletype() {
  COperStatistic* progress = g_pOperStat;
  if (!progress) return;
  progress->SetMainPercent(100.0f);
  progress->SetSubOperPercent(100.0f);
  CStub1Teletype(0, kWorkAllFinished);
  progress->Close();
  delete progress;
  if (g_pOperStat == progress) g_pOperStat = nullptr;
}

// Question 4, with the disk and what was interrupted. A host that has not
// said how to answer it (no question callback and no default answers) gets
// the record left for a later start: neither finishing nor undoing is
// chosen for it.
int32_t AskContinueOrUndo(IRestartHost& manager, uint32_t disk, uint32_t kind,
                          bool redistribution) {
  if (!manager.HasHostAnswers()) return 2;
  _RESTART_QUESTION q{};
  q.size = sizeof q;
  q.diskNumber = disk;
  q.kind = kind;
  q.redistribution = redistribution ? 1 : 0;
  return CallCritAns(kQuestionRestart, &q);
}

// Question 4 about a cut-off restore: it can only be finished by running
// the restore again, so the answer does not matter; the host is told what
// to run again.
void TellCutRestore(IRestartHost& manager, uint32_t disk, uint64_t guid, uint64_t first,
                    uint64_t last) {
  if (!manager.HasHostAnswers()) return;
  _RESTART_RESTORE_QUESTION q{};
  q.common.size = sizeof q;
  q.common.diskNumber = disk;
  q.common.kind = RESTART_KIND_RESTORE;
  q.archiveGuid = guid;
  q.firstSector = first;
  q.lastSector = last;
  CallCritAns(kQuestionRestart, &q);
}

// The restart writes back what its record names; the chain of extended
// boot records is written again with the table, and keeps the form the
// disk has: where the first logical's own record is the extended
// partition's first sector (as the operation left it, or the tool that
// made the disk), no record that only links on is put there, which
// would write a second record into the gap in front of that logical.
void KeepChainAsRead(CDisk* disk) {
  CExtendedPartition* extended = disk->GetExtended();
  CPartition* first = extended ? extended->GetFirstNotFreePartition() : nullptr;
  if (first && first->GetEPRSector() == extended->GetStart()) extended->SetFakedFirstEPR(0);
}

bool ExtentInside(CDisk* disk, const OperationPartition& p) {
  return p.firstSector <= p.lastSector && p.lastSector < disk->GetSize() && p.firstSector != 0;
}

// What a file system is given less than its partition (the resize's own
// rule), told by the partition's type: NTFS keeps its backup boot sector
// behind the volume, HFS+ its alternate header 1024 bytes before the end.
uint64_t MarginOfType(uint8_t type, uint32_t sectorSize) {
  if (type == 0x07) return 1;
  if (type == 0xAF) return sectorSize && sectorSize <= 1024 ? 1024 / sectorSize : 1;
  return 0;
}

// The walk's record between its steps, from its plan.
OperationInfo RedistributionRecord(const RedistributionPlan& plan) {
  OperationInfo info{};
  info.kind = OPERATION_REDISTRIBUTE;
  info.before.firstSector = plan.leftStart;
  info.before.lastSector = plan.leftStart + plan.leftOldSize - 1;
  info.after = info.before;
  info.after.lastSector = plan.leftStart + plan.leftNewSize - 1;
  return info;
}

}  // namespace

int MountPartAfterRestart(CPartition*, uint16_t) { return 0; }

// The record speaks of this disk: a known kind, every extent inside it,
// and a former sector 0 that is a boot sector.
bool CRestartWork::IsRestartRecordForDisk(CDisk* disk, CJrvRestartSaver* saver,
                                          const OperationInfo& info) {
  const bool resize = info.kind == OPERATION_RESIZE;
  bool ok = info.kind <= OPERATION_RESTORE && ExtentInside(disk, info.before);
  if (ok && !resize) ok = ExtentInside(disk, info.after);
  if (ok && resize) {
    const uint64_t newSize = info.after.firstSector;
    ok = newSize != 0 && newSize <= disk->GetSize() - info.before.firstSector;
  }
  const CJrvRestartSaver::area* a = saver->GetCurrentArea();
  if (ok) ok = a && a->headerSector != 0 && a->headerSector < disk->GetSize();
  if (ok) {
    std::vector<uint8_t> former(disk->GetSectorSize());
    ok = disk->DirectRead(a->headerSector, 1, former.data()) == JRV_OK &&
         FDISK::HasBootSignature(former.data());
  }
  if (!ok)
    logprintf("Restart record on disk %u does not match the disk; it is left alone.\n",
              disk->GetDiskNumber());
  return ok;
}

int CRestartWork::Run(CDisk* disk) {
  if (CRestartSwitches::DoesNoRestartWork()) return 0;
  int result = 0;
  if (!disk || !disk->IsVHD()) {
    const uint32_t n = disk ? disk->GetDiskBIOSNumber() : 0;
    if (ChkRst(n)) {
      switch (AskContinueOrUndo(m_manager, disk ? disk->GetDiskNumber() : 0xFFFFFFFFu,
                                RESTART_KIND_ACTION, false)) {
        case 1:
          OpenRestartTeletype();
          if (Restrt(n) == 0) result = DoOper(m_manager, disk);
          CloseRestartTeletype();
          break;
        case 0:
          DelRst(n);
          break;
        default:
          break;
      }
      return result;
    }
  }
  CComputer* comp = disk ? nullptr : m_manager.GetComputer();
  for (CDisk* d = disk ? disk : (comp ? comp->GetFirstDisk() : nullptr); d;
       d = disk ? nullptr : comp->GetNextDisk(d)) {
    // A virtual drive's disk got this work when it joined the model (the
    // connection's own pass, which a rebuild's reconnection runs too):
    // walking it again would ask the host twice about one record.
    if (!disk && d->IsVHD()) continue;
    // A table write cut off between the GPT's two copies is made whole
    // first, from the copy the model was read from.
    if (d->IsOnline() && d->IsGPT()) {
      WriteSwitch::EnableWrite();
      if (const JRV_STATUS rc = CTableCommit(*d).RepairTableCopies())
        logprintf("The GPT copies of disk %u could not be made whole (0x%08X).\n",
                  d->GetDiskNumber(), rc);
      WriteSwitch::DisableWrite();
    }
    if (RunOnDisk(d)) result = 1;
  }
  if (result == 1 && !disk) {
    // The model is built anew; this manager is gone afterwards. A walk
    // whose cut-off step was just finished goes on in the new model.
    CStub1Teletype(0, kWorkRebuilding);
    m_manager.RebuildEngine();
    g_continuingDisk = -1;
  }
  return result;
}

int CRestartWork::RunOnDisk(CDisk* d) {
  if (!d->IsOnline()) return 0;
  IRestartHost* m = m_manager.StepOf(d);
  const bool virtualStep = m && m->IsVirtual();
  const int forced = virtualStep ? m->IsForcePhysical() : 0;
  if (virtualStep) m->SetForcePhysical(1);
  int result = 0;
  // A whole-disk restore cut off midway is reported once, for the disk: a
  // partition's restore record under it speaks of the same restore. Its
  // last steps grow the restored partitions under a record of their own;
  // a growth cut off there is finished (or undone) first, as any resize
  // is, so that every volume the table names is whole again, and the
  // restore is reported after it.
  const bool diskRestoreCut = CDiskRestoreMarker::Find(*d, nullptr);
  CJrvRestartSaver saver;
  OperationInfo info{};
  if (saver.Init(d) == 0 && saver.GetOperationInfo(&info) == 0 && saver.IsRunning() &&
      (!diskRestoreCut || info.kind != OPERATION_RESTORE) &&
      IsRestartRecordForDisk(d, &saver, info)) {
    if (info.kind == OPERATION_RESTORE) {
      ReportUnfinishedRestore(d, &saver, info);
      if (virtualStep) m->SetForcePhysical(forced);
      return 0;
    }
    RedistributionPlan plan{};
    const bool planned = saver.GetPlan(reinterpret_cast<uint8_t*>(&plan), sizeof plan) == 0 &&
                         IsRedistributionPlan(plan);
    WriteSwitch::EnableWrite();
    KeepChainAsRead(d);
    const bool asked = planned && g_continuingDisk == static_cast<int64_t>(d->GetDiskNumber());
    bool mirrored = false;
    switch (asked ? 1 : AskContinueOrUndo(m_manager, d->GetDiskNumber(), info.kind, planned)) {
      case 1:
        // A hybrid entry a crash left stale makes its partition an error
        // in this model: it mirrors the GPT again first, and the walk goes
        // on in a model read anew.
        if (planned && MirrorPlannedPartitions(d, plan, &mirrored) == JRV_OK && mirrored) {
          g_continuingDisk = d->GetDiskNumber();
          result = 1;
          break;
        }
        OpenRestartTeletype();
        if (ContinueInterrupted(d, &saver, info, planned ? &plan : nullptr)) result = 1;
        CloseRestartTeletype();
        break;
      case 0:
        // A record that cannot be undone stays; the model is not rebuilt
        // for it, so the question is not asked again at once.
        if (!planned && UndoInterrupted(d, &saver, info)) result = 1;
        if (planned)
          logprintf(
              "The interrupted redistribution of disk %u can only be finished; its record "
              "stays.\n",
              d->GetDiskNumber());
        break;
      default:
        break;
    }
    WriteSwitch::DisableWrite();
  } else if (!virtualStep && !diskRestoreCut) {
    ClearRecordLeftOvers(d, &saver);
    MendInterruptedResizes(d);
  }
  if (diskRestoreCut) ReportUnfinishedDiskRestore(d);
  if (virtualStep) m->SetForcePhysical(forced);
  return result;
}

// Without a record on the disk, an area in front of the first partition
// may still hold what a cut at the record's first or last writes left (the
// former sector 0 kept there before the record was written, or after it
// was put back): no operation stands, so the disk goes back to what it was
// before the operation, as the next operation's start would clear it.
void CRestartWork::ClearRecordLeftOvers(CDisk* d, CJrvRestartSaver* saver) {
  if (saver->GetState() != CJrvRestartSaver::STATE_READY) return;
  WriteSwitch::EnableWrite();
  bool cleared = false;
  if (const uint32_t rc = saver->ClearLeftOvers(&cleared))
    logprintf("The restart record's leftovers on disk %u could not be cleared (0x%08X).\n",
              d->GetDiskNumber(), rc);
  else if (cleared)
    logprintf("The restart record's leftovers on disk %u were cleared.\n", d->GetDiskNumber());
  WriteSwitch::DisableWrite();
}

// Without a record on the disk, a Mac volume that a resize left marked
// when it was cut off has nothing else to put it in order: it is mended
// here as its next resize would first. A disk with a record is left to the
// work on that record.
void CRestartWork::MendInterruptedResizes(CDisk* d) {
  WriteSwitch::EnableWrite();
  for (CPartition* p = d->GetFirstPartitionEx(); p; p = d->GetNextPartitionEx(p)) {
    if (!p->IsHFS()) continue;
    bool mended = false;
    const JRV_STATUS rc = MendInterruptedResize(p, &mended);
    if (rc != JRV_OK)
      logprintf(
          "The Mac volume at %llu of disk %u was left by an interrupted resize and could not be "
          "put in order (0x%08X).\n",
          static_cast<unsigned long long>(p->GetStart()), d->GetDiskNumber(), rc);
    else if (mended)
      logprintf(
          "The Mac volume at %llu of disk %u, left by an interrupted resize, was put in "
          "order.\n",
          static_cast<unsigned long long>(p->GetStart()), d->GetDiskNumber());
  }
  WriteSwitch::DisableWrite();
}

// A restore cut off midway cannot be finished from the record (the archive
// is the user's to give again) nor undone (what it overwrote is gone): the
// host is told, and the record stays whatever it answers, so the partition
// is never taken for sound. Running the restore onto that partition again
// finishes it and takes the record away.
void CRestartWork::ReportUnfinishedRestore(CDisk* d, CJrvRestartSaver* saver,
                                           const OperationInfo& info) {
  RestorePlan plan{};
  const bool named =
      saver->GetPlan(reinterpret_cast<uint8_t*>(&plan), sizeof plan) == 0 && IsRestorePlan(plan);
  const uint64_t guid =
      named ? (uint64_t{uint32_t{plan.guidHigh}} << 32) | uint32_t{plan.guidLow} : 0;
  TellCutRestore(m_manager, d->GetDiskNumber(), guid, info.before.firstSector,
                 info.before.lastSector);
  logprintf(
      "The restore of archive %08X%08X onto the partition at %llu of disk %u was cut off; the "
      "partition is unfinished until the restore is run again, and the restart record stays.\n",
      named ? uint32_t{plan.guidHigh} : 0u, named ? uint32_t{plan.guidLow} : 0u,
      static_cast<unsigned long long>(info.before.firstSector), d->GetDiskNumber());
}

// A whole-disk restore cut off midway, as its mark in the state folder
// says: like a partition's, it can only be finished by running it again,
// so the host is told and the mark stays whatever it answers.
bool CRestartWork::ReportUnfinishedDiskRestore(CDisk* d) {
  uint64_t guid = 0;
  if (!CDiskRestoreMarker::Find(*d, &guid)) return false;
  TellCutRestore(m_manager, d->GetDiskNumber(), guid, 0, 0);
  logprintf(
      "The restore of archive %016llX onto disk %u (%s) was cut off; the disk is unfinished "
      "until the restore is run again, and its mark stays.\n",
      static_cast<unsigned long long>(guid), d->GetDiskNumber(),
      CDiskRestoreMarker::DiskName(*d).c_str());
  return true;
}

// Finishes what the record describes. The record goes only once the
// finished work is on the disk; a continuation that fails leaves it as it
// is, for a later start, and the disk's model is not rebuilt for it.
bool CRestartWork::ContinueInterrupted(CDisk* d, CJrvRestartSaver* saver, const OperationInfo& info,
                                       const RedistributionPlan* plan) {
  if (info.kind == OPERATION_REDISTRIBUTE) {
    const JRV_STATUS rc = plan ? ContinueRedistribution(d, saver, *plan) : JRV_E_INCOMPATIBLE_DATA;
    if (rc != JRV_OK) {
      logprintf(
          "The interrupted redistribution of disk %u could not be finished (0x%08X); its "
          "record stays.\n",
          d->GetDiskNumber(), rc);
      return false;
    }
    // The record goes only once the finished walk is on the disk; a
    // record that could not be taken away brings the next start here
    // again.
    if (const uint32_t stopped = saver->Stop()) {
      logprintf(
          "The interrupted redistribution of disk %u is finished, but its record could not be "
          "taken away (0x%08X).\n",
          d->GetDiskNumber(), stopped);
      return false;
    }
    return true;
  }
  bool done = false;
  if (info.kind == OPERATION_MOVE) done = ContinueMove(d, saver, info);
  if (info.kind == OPERATION_RESIZE) done = ContinueResize(d, saver, info);
  if (info.kind == OPERATION_TABLE) done = ContinueEntry(d, saver, info);
  if (!done) {
    logprintf("The interrupted operation on disk %u could not be finished; its record stays.\n",
              d->GetDiskNumber());
    return false;
  }
  if (plan) {
    // The step is done; the walk it belongs to goes on once the model is
    // built again, still under the record.
    const OperationInfo walk = RedistributionRecord(*plan);
    if (const uint32_t st = saver->SetOperationInfo(&walk)) {
      logprintf(
          "The interrupted step on disk %u is finished, but the record could not say so "
          "(0x%08X); it stays for the next start.\n",
          d->GetDiskNumber(), st);
      return false;
    }
    g_continuingDisk = d->GetDiskNumber();
  } else if (const uint32_t stopped = saver->Stop()) {
    logprintf(
        "The interrupted operation on disk %u is finished, but its record could not be taken "
        "away (0x%08X).\n",
        d->GetDiskNumber(), stopped);
    return false;
  }
  return true;
}

// The entry of the finished operation, exactly where its volume lies: an
// entry already there is fitted to the extent, else one is made, with the
// GUIDs and name the partition had.
CPartition* CRestartWork::WriteRestartEntry(CDisk* d, CJrvRestartSaver* saver, uint64_t first,
                                            uint64_t count, uint8_t type) {
  CPartition* p = d->GetPartByStart(first);
  if (p && CPartition::Valid(p) && !p->IsFreeSpace()) {
    p->Dismount();
    if (CPartitionEntryMove(*p).Place(first, count) != JRV_OK) return nullptr;
    // Its type in the hybrid MBR is the one it had there.
    p->SetPartType(p->GetCorrectedTypeByType(type));
    return p;
  }
  CPartition* made = nullptr;
  if (d->IsDynamic() || d->CreatePartition1(type, first, count, &made, 0) != JRV_OK || !made)
    return nullptr;
  RestartEntryIdentity identity{};
  if (saver->GetIdentity(reinterpret_cast<uint8_t*>(&identity), sizeof identity) == 0 &&
      std::memcmp(identity.magic, kRestartIdentityMagic, sizeof identity.magic) == 0)
    made->TakeGptIdentity(identity.gpt, identity.number);
  return made;
}

// The hybrid MBR mirrors the partition a restart wrote back exactly as it
// did before the operation, as the record says. A partition made anew
// takes the first free slot of the model, which would give a partition
// the hybrid never mirrored (an Apple Boot partition between the Mac and
// Windows ones) an entry of its own, and a mirrored one perhaps another
// slot than its old one.
void CRestartWork::PlaceRestartPartitionInHybrid(CDisk* disk, CPartition* part, uint8_t flags) {
  if (!(flags & OPERATION_FLAG_MIRRORED)) {
    if (part->IsRetained()) {
      disk->DeletePrimarySlotByPart(part);
      part->SetSlotNumber(PART_NO_SLOT);
    }
    return;
  }
  // Its entry in the hybrid MBR went with its GPT entry: it comes back in
  // its own slot, when no other partition took that.
  const uint8_t slot = static_cast<uint8_t>((flags & OPERATION_SLOT_MASK) >> OPERATION_SLOT_SHIFT);
  if (part->IsRetained() && part->GetSlotNumber() == slot) return;
  for (CPartition* p = disk->GetFirstNotFreePartition(); p; p = disk->GetNextNotFreePartition(p))
    if (p != part && p->IsRetained() && p->GetSlotNumber() == slot) return;
  if (part->IsRetained()) disk->DeletePrimarySlotByPart(part);
  part->SetSlotNumber(slot);
  disk->AddPartitionSlot(part);
}

bool CRestartWork::FinishRestartPartition(CDisk* disk, CPartition* part, uint8_t flags,
                                          uint8_t letter, uint64_t oldFirst, uint64_t oldCount,
                                          bool corrections) {
  if (!part) return false;
  _PARTITION_INFO info{};
  part->GetInfo(&info);
  if (part->GetFileSystem()) part->GetFileSystem()->CreateFileSystem(&info, nullptr);
  // A partition made anew got the FAT byte of its size from the model,
  // which did not know its volume yet (a FAT32 volume under 2 GiB became
  // type 06): with the volume known, its byte names FAT32 again, in the
  // form its place asks for.
  if (disk->IsMBR() && part->IsFAT32())
    part->SetPartType(part->GetCorrectedTypeByType(part->GetType()));
  if (flags & OPERATION_FLAG_BOOTABLE) part->MakeBootable(0);
  if (flags & OPERATION_FLAG_HIDDEN) part->HidePartition();
  if (disk->IsRetained()) PlaceRestartPartitionInHybrid(disk, part, flags);
  if (CTableCommit(*disk).Commit() != JRV_OK) return false;
  if (letter) MountPartAfterRestart(part, letter);
  if (!corrections) return true;
  // A boot record not fitted to the new place keeps the record: the
  // correction is made again from it by the next start (it only writes
  // what the partition's place gives, so making it twice does no harm).
  const JRV_STATUS corrected = part->CorrectBootRecord();
  const uint32_t ss = disk->GetSectorSize();
  part->Reg_Correct_PartMovRsz(oldFirst * ss, oldCount * ss);
  if (corrected != JRV_OK)
    logprintf(
        "The boot record of the partition at %llu of disk %u could not be fitted to its new "
        "place (0x%08X).\n",
        static_cast<unsigned long long>(part->GetStart()), disk->GetDiskNumber(), corrected);
  return corrected == JRV_OK;
}

bool CRestartWork::ContinueMove(CDisk* d, CJrvRestartSaver* saver, const OperationInfo& info) {
  uint32_t st = JRV_OK;
  uint32_t lib = 0;
  {
    BreakGuard guard;
    std::unique_ptr<OMVLBasicMessagesHandler> handler(
        new (std::nothrow) OMVLBasicMessagesHandler(0, false, 0.0f, 100.0f));
    std::unique_ptr<CFloatRWBlock> block(new (std::nothrow) CFloatRWBlock(false));
    if (!handler || !block) {
      st = JRV_E_NO_MEMORY;
    } else {
      handler->Init(nullptr, true, nullptr, nullptr);
      // The library reaches the target through the same, wrapping window.
      // The record is packed: its sector fields go by value, never bound
      // to the block's reference parameters where they lie.
      const uint64_t first = info.before.firstSector;
      st = block->Create(d, first, info.before.lastSector + 1);
      block->SetFloating(true);
      if (st == JRV_OK) {
        lib =
            OMVL::ITE_RestartMoveFs(block.get(), OMVL_GetMemoryManager(), OMVL_GetStringsService(),
                                    OMVL_GetTimeService(), handler.get(), saver, nullptr);
        st = MapOMVLError(lib);
      }
    }
  }
  if (lib == OMVL::OMVL_E_NOT_FOUND) {
    // The move writes its record before its first chunk, and the data it
    // records in was cleared before the move: no record is a move that had
    // not begun, whose volume lies whole at its old place.
    logprintf("The interrupted move had not begun; the entry goes back where the volume lies.\n");
    const uint64_t count = info.before.lastSector - info.before.firstSector + 1;
    CPartition* r = WriteRestartEntry(d, saver, info.before.firstSector, count, info.before.type);
    return FinishRestartPartition(d, r, info.before.flags, info.before.lockedLetter, 0, 0, false);
  }
  if (st != JRV_OK) {
    logprintf("The interrupted move could not be finished (0x%08X).\n", st);
    return false;
  }
  const uint64_t count = info.after.lastSector - info.after.firstSector + 1;
  CPartition* r = WriteRestartEntry(d, saver, info.after.firstSector, count, info.after.type);
  return FinishRestartPartition(d, r, info.after.flags, info.after.lockedLetter,
                                info.before.firstSector,
                                info.before.lastSector - info.before.firstSector + 1, true);
}

bool CRestartWork::ContinueResize(CDisk* d, CJrvRestartSaver* saver, const OperationInfo& info) {
  const uint64_t oldCount = info.before.lastSector - info.before.firstSector + 1;
  const uint64_t newCount = info.after.firstSector;
  const uint32_t ss = d->GetSectorSize();
  const uint64_t margin = MarginOfType(info.before.type, ss);
  if (newCount <= margin) return false;
  uint32_t st = JRV_OK;
  {
    BreakGuard guard;
    std::unique_ptr<OMVLBasicMessagesHandler> handler(
        new (std::nothrow) OMVLBasicMessagesHandler(1, false, 0.0f, 100.0f));
    std::unique_ptr<CFloatRWBlock> block(new (std::nothrow) CFloatRWBlock(false));
    OMVL::COMVL* volume = nullptr;
    if (!handler || !block) st = JRV_E_NO_MEMORY;
    if (st == JRV_OK) {
      handler->Init(nullptr, true, nullptr, nullptr);
      // A growing volume reaches as far as its new size. The record is
      // packed: its first sector goes by value, never bound to the block's
      // reference parameter where it lies.
      const uint64_t reach = oldCount > newCount ? oldCount : newCount;
      const uint64_t first = info.before.firstSector;
      st = block->Create(d, first, first + reach);
    }
    if (st == JRV_OK) st = MapOMVLError(OMVLOpenVolume(block.get(), &volume, 1, 1));
    if (st == JRV_OK && volume) {
      const uint8_t surface = reinterpret_cast<const uint8_t*>(&info)[kResizeSurfaceTestAt];
      const uint64_t bytes = (newCount - margin) * ss;
      uint32_t raw = 0;
      if (oldCount >= newCount) {
        omvl::FsctlShrink r{};
        r.handler = reinterpret_cast<uintptr_t>(handler.get());
        r.saver = reinterpret_cast<uintptr_t>(saver);
        r.newSize = bytes;
        raw = volume->FsIoControl(OMVL::FSCTL_SHRINK, &r, sizeof r, nullptr, 0, nullptr);
      } else {
        omvl::FsctlGrow r{};
        r.newSize = bytes;
        r.handler = reinterpret_cast<uintptr_t>(handler.get());
        r.flags = surface ? omvl::FSCTL_GROW_TEST_SURFACE : 0;
        raw = volume->FsIoControl(OMVL::FSCTL_GROW, &r, sizeof r, nullptr, 0, nullptr);
      }
      st = MapOMVLError(raw);
      OMVLCloseVolume(volume);
    }
  }
  if (st != JRV_OK) {
    // The volume may be half resized: its entry is not written over it.
    logprintf("The interrupted resize could not be finished (0x%08X).\n", st);
    return false;
  }
  CPartition* r = WriteRestartEntry(d, saver, info.before.firstSector, newCount, info.before.type);
  return FinishRestartPartition(d, r, info.before.flags, info.before.lockedLetter,
                                info.before.firstSector, oldCount, true);
}

bool CRestartWork::ContinueEntry(CDisk* d, CJrvRestartSaver* saver, const OperationInfo& info) {
  const uint64_t count = info.after.lastSector - info.after.firstSector + 1;
  CPartition* r = WriteRestartEntry(d, saver, info.after.firstSector, count, info.after.type);
  return FinishRestartPartition(d, r, info.after.flags, info.after.lockedLetter,
                                info.before.firstSector,
                                info.before.lastSector - info.before.firstSector + 1, true);
}

// A move whose old and new places overlap overwrites the old place as it
// goes, once the library has begun (its record holds data in the saver):
// the old entry would then describe a half-overwritten volume. Such a move
// can only be finished; the record stays for a start that continues it.
bool CRestartWork::IsMoveBeyondUndo(CJrvRestartSaver* saver, const OperationInfo& info) {
  if (info.kind != OPERATION_MOVE) return false;
  const bool overlap = info.before.firstSector <= info.after.lastSector &&
                       info.after.firstSector <= info.before.lastSector;
  uint64_t bytes = 0;
  return overlap && saver->GetDataSize(&bytes) == 0 && bytes > 0;
}

// Undoing puts the entry back where the volume lay before the operation,
// and then the former sector 0; a move whose data has all moved puts it
// where the data lies, fitted to that place. A resize under way cannot be
// undone (the volume may be half resized), nor a move that has begun
// overwriting its old place; those records stay.
bool CRestartWork::UndoInterrupted(CDisk* d, CJrvRestartSaver* saver, const OperationInfo& info) {
  if (IsMoveBeyondUndo(saver, info) || info.kind == OPERATION_RESIZE ||
      info.kind == OPERATION_REDISTRIBUTE) {
    logprintf(
        "The interrupted operation on disk %u cannot be undone, only finished; the restart "
        "record is kept.\n",
        d->GetDiskNumber());
    return false;
  }
  // A finished data move has only its entry left to write: where the data
  // is now is the only place an entry can go. Undoing a move is then
  // finishing it, the boot record and Windows' records fitted to that
  // place as well: the boot sector may still name the place the volume
  // left, and Windows would not start from it.
  const bool moved =
      info.kind == OPERATION_TABLE && info.after.firstSector != info.before.firstSector;
  if (moved && !d->IsDynamic()) {
    if (!ContinueEntry(d, saver, info)) return false;
    saver->Stop();
    return true;
  }
  const OperationPartition& place = info.kind == OPERATION_TABLE ? info.after : info.before;
  CPartition* p = d->GetPartByAddress(place.firstSector);
  if (CPartition::Valid(p) && p->IsFreeSpace() && !d->IsDynamic()) {
    const uint64_t count = place.lastSector - place.firstSector + 1;
    CPartition* r = WriteRestartEntry(d, saver, place.firstSector, count, place.type);
    if (!FinishRestartPartition(d, r, place.flags, place.lockedLetter, 0, 0, false)) return false;
  }
  // Sector 0 gets its former contents back, with the current table.
  saver->Stop();
  return true;
}
