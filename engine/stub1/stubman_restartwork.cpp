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
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/omvl_fsctl.h"
#include "compat/omvl/omvl_volume.h"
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
#include "engine/stub1/callbacks.h"
#include "engine/stub1/comp.h"
#include "engine/stub1/disk.h"
#include "engine/stub1/filesystem.h"
#include "engine/stub1/part.h"
#include "engine/stub1/partinfo.h"
#include "engine/stub1/progresstable.h"
#include "engine/stub1/restartlegacy.h"
#include "engine/stub1/restartsaver.h"
#include "engine/stub1/stubentry.h"
#include "engine/stub1/stubman.h"

int CStubMan::m_NoRestartWork = 0;

namespace {

constexpr uint32_t kQuestionRestart = 4;
constexpr uint32_t kContinueOperation = 547;     // "Continue operation"
constexpr uint32_t kMessageAllFinished = 100;    // "All operations have been finished"
constexpr uint32_t kMessageRebuilding = 724;     // "Rebuilding partitions info..."
constexpr uint8_t kFlagHidden = 1, kFlagBootable = 2;

void OpenRestartTeletype() {
  delete g_pOperStat;
  g_pOperStat = nullptr;
  auto* progress = new (std::nothrow) COperStatistic;
  if (!progress) return;
  static uint32_t list[3] = {16, 1, kContinueOperation};
  progress->Create(&g_progressFuncs);
  progress->SetOperations(reinterpret_cast<_PROGRESS_OPERATION_LIST*>(list));
  progress->Open();
}

void CloseRestartTeletype() {
  COperStatistic* progress = g_pOperStat;
  if (!progress) return;
  progress->SetMainPercent(100.0f);
  progress->SetSubOperPercent(100.0f);
  CStub1Teletype(0, kMessageAllFinished);
  progress->Close();
  delete progress;
  if (g_pOperStat == progress) g_pOperStat = nullptr;
}

// Question 4. A host that has not said how to answer it (no question
// callback and no default answers) gets the record left for a later start:
// neither finishing nor undoing is chosen for it.
int32_t AskContinueOrUndo() {
  if (!ExternCritAns && !CStubMan::IsDefaultCritAns()) return 2;
  return CallCritAns(kQuestionRestart, nullptr);
}

bool ExtentInside(CDisk* disk, const OperationPartition& p) {
  return p.firstSector <= p.lastSector && p.lastSector < disk->GetSize() && p.firstSector != 0;
}

}  // namespace

int MountPartAfterRestart(CPartition*, uint16_t) { return 0; }

// The record speaks of this disk: a known kind, every extent inside it,
// and a former sector 0 that is a boot sector.
bool CStubMan::IsRestartRecordForDisk(CDisk* disk, CJrvRestartSaver* saver,
                                      const OperationInfo& info) {
  const bool resize = info.kind == OPERATION_RESIZE;
  bool ok = info.kind <= OPERATION_TABLE && ExtentInside(disk, info.before);
  if (ok && !resize) ok = ExtentInside(disk, info.after);
  if (ok && resize) {
    const uint64_t newSize = info.after.firstSector;
    ok = newSize != 0 && newSize <= disk->GetSize() - info.before.firstSector;
  }
  const CJrvRestartSaver::area* a = saver->GetCurrentArea();
  if (ok) ok = a && a->headerSector != 0 && a->headerSector < disk->GetSize();
  if (ok) {
    std::vector<uint8_t> former(disk->GetSectorSize());
    ok = disk->DirectRead(a->headerSector, 1, former.data()) == JRV_OK && former[510] == 0x55 &&
         former[511] == 0xAA;
  }
  if (!ok)
    logprintf("Restart record on disk %u does not match the disk; it is left alone.\n",
              disk->GetDiskNumber());
  return ok;
}

int CStubMan::DoRestartWork(CDisk* disk) {
  if (DoesNoRestartWork()) return 0;
  int result = 0;
  if (!disk || !disk->IsVHD()) {
    const uint32_t n = disk ? disk->GetDiskBIOSNumber() : 0;
    if (ChkRst(n)) {
      switch (AskContinueOrUndo()) {
        case 1:
          OpenRestartTeletype();
          if (Restrt(n) == 0) result = DoOper(this, disk);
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
  CComputer* comp = disk ? nullptr : GetComputer();
  for (CDisk* d = disk ? disk : (comp ? comp->GetFirstDisk() : nullptr); d;
       d = disk ? nullptr : comp->GetNextDisk(d)) {
    if (RestartWorkOnDisk(d)) result = 1;
  }
  if (result == 1 && !disk) {
    // The model is built anew; this manager is gone afterwards.
    CStub1Teletype(0, kMessageRebuilding);
    stubInit(STUBINIT_REINIT, nullptr);
  }
  return result;
}

int CStubMan::RestartWorkOnDisk(CDisk* d) {
  if (!d->IsOnline()) return 0;
  CStubMan* m = d->GetStubMan();
  const bool virtualStep = m && m->IsVirtual();
  const int forced = virtualStep ? m->IsForcePhysical() : 0;
  if (virtualStep) m->SetForcePhysical(1);
  int result = 0;
  CJrvRestartSaver saver;
  OperationInfo info{};
  if (saver.Init(d) == 0 && saver.GetOperationInfo(&info) == 0 && saver.IsRunning() &&
      IsRestartRecordForDisk(d, &saver, info)) {
    EnableWrite();
    switch (AskContinueOrUndo()) {
      case 1:
        OpenRestartTeletype();
        if (info.kind == OPERATION_MOVE) ContinueMove(d, &saver, info);
        if (info.kind == OPERATION_RESIZE) ContinueResize(d, &saver, info);
        if (info.kind == OPERATION_TABLE) ContinueEntry(d, &saver, info);
        CloseRestartTeletype();
        result = 1;
        break;
      case 0:
        // A record that cannot be undone stays; the model is not rebuilt
        // for it, so the question is not asked again at once.
        if (UndoInterrupted(d, &saver, info)) result = 1;
        break;
      default:
        break;
    }
    DisableWrite();
  }
  if (virtualStep) m->SetForcePhysical(forced);
  return result;
}

// The entry of the finished operation: a free block becomes a partition,
// an allocated one is moved and resized onto the extent.
CPartition* CStubMan::WriteRestartEntry(CDisk* d, uint64_t at, uint64_t first, uint64_t count,
                                        uint8_t type) {
  CPartition* p = d->GetPartByAddress(at);
  if (!CPartition::Valid(p)) return nullptr;
  if (p->IsFreeSpace()) {
    CPartition* q = at == first ? p : d->GetPartByAddress(first);
    if (q && !q->IsFreeSpace()) return q;
    CPartition* made = nullptr;
    if (d->IsDynamic() || d->CreatePartition1(type, first, count, &made, 0) != JRV_OK) return nullptr;
    return made;
  }
  p->Dismount();
  uint64_t start = first;
  if (p->MoveResizeFDisk(start, &count) != JRV_OK) return nullptr;
  p->SetPartType(p->GetCorrectedTypeByType(type));
  return p;
}

void CStubMan::FinishRestartPartition(CDisk* d, CPartition* r, uint8_t flags, uint8_t letter,
                                      uint64_t oldFirst, uint64_t oldCount, bool corrections) {
  if (!r) return;
  _PARTITION_INFO info{};
  r->GetInfo(&info, 0, 0, 0);
  if (r->GetFileSystem()) r->GetFileSystem()->CreateFileSystem(&info, nullptr);
  if (flags & kFlagBootable) r->MakeBootable(0);
  if (flags & kFlagHidden) r->HidePartition();
  d->Commit(0, 0);
  if (letter) MountPartAfterRestart(r, letter);
  if (!corrections) return;
  r->CorrectBootRecord();
  const uint32_t ss = d->GetSectorSize();
  r->Reg_Correct_PartMovRsz(oldFirst * ss, oldCount * ss);
}

void CStubMan::ContinueMove(CDisk* d, CJrvRestartSaver* saver, const OperationInfo& info) {
  uint32_t st = JRV_OK;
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
      st = block->Create(d, info.before.firstSector, info.before.lastSector + 1);
      block->SetFloating(true);
      if (st == JRV_OK)
        st = MapOMVLError(OMVL::ITE_RestartMoveFs(block.get(), OMVL_GetMemoryManager(),
                                                  OMVL_GetStringsService(), OMVL_GetTimeService(),
                                                  handler.get(), saver, nullptr));
    }
  }
  if (saver->IsRunning()) saver->Stop();
  if (st != JRV_OK) {
    logprintf("The interrupted move could not be finished (0x%08X).\n", st);
    return;
  }
  const uint64_t count = info.after.lastSector - info.after.firstSector + 1;
  CPartition* r = WriteRestartEntry(d, info.before.firstSector, info.after.firstSector, count,
                                    info.after.type);
  FinishRestartPartition(d, r, info.after.flags, info.after.lockedLetter, info.before.firstSector,
                         info.before.lastSector - info.before.firstSector + 1, true);
}

void CStubMan::ContinueResize(CDisk* d, CJrvRestartSaver* saver, const OperationInfo& info) {
  const uint64_t oldCount = info.before.lastSector - info.before.firstSector + 1;
  const uint64_t newCount = info.after.firstSector;
  const uint32_t ss = d->GetSectorSize();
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
      st = block->Create(d, info.before.firstSector, info.before.lastSector + 1);
    }
    if (st == JRV_OK) st = MapOMVLError(OMVLOpenVolume(block.get(), &volume, 1, 1));
    if (st == JRV_OK && volume) {
      const uint8_t surface = reinterpret_cast<const uint8_t*>(&info)[32];
      uint32_t raw = 0;
      if (oldCount >= newCount) {
        omvl::FsctlShrink r{};
        r.handler = reinterpret_cast<uintptr_t>(handler.get());
        r.saver = reinterpret_cast<uintptr_t>(saver);
        r.newSize = newCount * ss;
        raw = volume->FsIoControl(OMVL::FSCTL_SHRINK, &r, sizeof r, nullptr, 0, nullptr);
      } else {
        omvl::FsctlGrow r{};
        r.newSize = newCount * ss;
        r.handler = reinterpret_cast<uintptr_t>(handler.get());
        r.flags = surface ? omvl::FSCTL_GROW_TEST_SURFACE : 0;
        raw = volume->FsIoControl(OMVL::FSCTL_GROW, &r, sizeof r, nullptr, 0, nullptr);
      }
      st = MapOMVLError(raw);
      OMVLCloseVolume(volume);
    }
  }
  if (saver->IsRunning()) saver->Stop();
  // A failed resize still writes the entry, with the old size.
  const uint64_t count = st == JRV_OK ? newCount : oldCount;
  CPartition* r = WriteRestartEntry(d, info.before.firstSector, info.before.firstSector, count,
                                    info.before.type);
  FinishRestartPartition(d, r, info.before.flags, info.before.lockedLetter, info.before.firstSector,
                         oldCount, true);
}

void CStubMan::ContinueEntry(CDisk* d, CJrvRestartSaver* saver, const OperationInfo& info) {
  if (saver->IsRunning()) saver->Stop();
  const uint64_t count = info.after.lastSector - info.after.firstSector + 1;
  CPartition* r = WriteRestartEntry(d, info.after.firstSector, info.after.firstSector, count,
                                    info.after.type);
  FinishRestartPartition(d, r, info.after.flags, info.after.lockedLetter, info.before.firstSector,
                         info.before.lastSector - info.before.firstSector + 1, true);
}

// A move whose old and new places overlap overwrites the old place as it
// goes, once the library has begun (its record holds data in the saver):
// the old entry would then describe a half-overwritten volume. Such a move
// can only be finished; the record stays for a start that continues it.
bool CStubMan::IsMoveBeyondUndo(CJrvRestartSaver* saver, const OperationInfo& info) {
  if (info.kind != OPERATION_MOVE) return false;
  const bool overlap = info.before.firstSector <= info.after.lastSector &&
                       info.after.firstSector <= info.before.lastSector;
  uint64_t bytes = 0;
  return overlap && saver->GetDataSize(&bytes) == 0 && bytes > 0;
}

bool CStubMan::UndoInterrupted(CDisk* d, CJrvRestartSaver* saver, const OperationInfo& info) {
  if (IsMoveBeyondUndo(saver, info)) {
    logprintf("The interrupted move of disk %u has begun to overwrite the volume's old place: "
              "it cannot be undone, only finished; the restart record is kept.\n",
              d->GetDiskNumber());
    return false;
  }
  // Sector 0 gets its former contents back, with the current table.
  saver->Stop();
  CPartition* p = d->GetPartByAddress(info.before.firstSector);
  if (!CPartition::Valid(p) || !p->IsFreeSpace() || d->IsDynamic()) return true;
  CPartition* r = nullptr;
  const uint64_t count = info.before.lastSector - info.before.firstSector + 1;
  if (d->CreatePartition1(info.before.type, info.before.firstSector, count, &r, 0) != JRV_OK)
    return true;
  FinishRestartPartition(d, r, info.before.flags, info.before.lockedLetter, 0, 0, false);
  return true;
}
