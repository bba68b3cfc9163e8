// SPDX-License-Identifier: GPL-2.0-or-later
// CPartitionMove: moving one partition of a disk with its file system.
//
// Crash invariant: at every moment the volume's data is whole in one place
// that something on the disk names. Before the data moves, the partition's
// entry leaves the table and the restart saver's record in sector 0 names
// both the old and the new extent (the record is written and flushed before
// the first chunk moves); the file-system library makes every chunk durable
// at its new place before its own checkpoint says so. The entry comes back,
// at the place where the whole volume then lies, only after the data move
// ended. A data move that failed after it had begun overwriting its source
// keeps the record standing, so that the work after a restart finishes it;
// it is never undone by writing the old entry back over half-moved data.
//
// A partition that moves up and keeps its end (the Windows partition when
// the Mac side grows) loses its last part on the way: where the
// file-system library can, it moves and cuts the volume in one pass, so
// that the data of the cut-off part is written once, where the shorter
// volume keeps it; where it cannot, the volume shrinks first and then
// moves. Both run under the move's record with the entry out of the table.
#include "engine/stub1/move/partitionmove.h"
#include "engine/api/questioncodes.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/services/omvl_errors.h"
#include "engine/api/actblocks_copy.h"
#include "engine/base/enginestate.h"
#include "engine/base/errmap.h"
#include "engine/base/globallogs.h"
#include "engine/base/handles.h"
#include "engine/base/progressteletype.h"
#include "engine/base/timehelpers.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/platform/disks/rwstat.h"
#include "engine/platform/disks/warmlix.h"
#include "engine/platform/omvl/hostservices.h"
#include "engine/platform/omvl/msghandler.h"
#include "engine/platform/rwblocks/floatrwblock.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/disk/restartsaver.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/table/extended.h"
#include "engine/stub1/model/table/tablecommit.h"
#include "engine/stub1/model/volume/leakedclusters.h"
#include "engine/stub1/move/partitionentrymove.h"
#include "engine/stub1/move/partitionresize.h"
#include "engine/stub1/services/progressstub1.h"
#include "mirel/mirel.h"

namespace {

constexpr char kMoveSource[] = "disk";
constexpr uint32_t kMessageRawProcess = 872;  // "Use raw data process ..."

// The resize mode of an extended partition from the request's flags.
uint32_t ExtendedModeOf(uint32_t flags) {
  uint32_t mode = 0;
  if (flags & MOVE_EXTENDED_START_MIN)
    mode |= 1;
  else if (flags & MOVE_EXTENDED_START_MAX)
    mode |= 2;
  if (flags & MOVE_EXTENDED_END_MIN)
    mode |= 4;
  else if (flags & MOVE_EXTENDED_END_MAX)
    mode |= 8;
  return mode;
}

// The extended partition around the moved one gives up or takes the free
// space next to it, as the request asks.
JRV_STATUS FitExtendedAround(CDisk* disk, CPartition* part, uint32_t flags) {
  CExtendedPartition* ext = disk->GetExtended();
  if (!ext || !(flags & MOVE_AUTO_RESIZE_EXTENDED) ||
      !(flags & (MOVE_LEFT | MOVE_RIGHT | MOVE_RESIZE)))
    return JRV_OK;
  uint32_t mode = 0;
  if (part->IsPrimary()) {
    if ((flags & MOVE_LEFT) && disk->GetPrevNotFreePartition(part) == ext)
      mode = 4;
    else if ((flags & MOVE_RIGHT) && disk->GetNextNotFreePartition(part) == ext)
      mode = 2;
  } else {
    mode = 1 | 8;
  }
  if (mode == 0) return JRV_OK;
  if (ext->IsEmpty()) return disk->DeleteExtended();
  return ext->ResizeExtended(0, 0, mode);
}

// Start and size from the free blocks around the partition (MOVE_LEFT,
// MOVE_RIGHT) or from the request.
void PlaceInSpan(CPartition* part, uint32_t flags, uint64_t wantSize, uint64_t* start,
                 uint64_t* size) {
  if (!(flags & (MOVE_LEFT | MOVE_RIGHT))) return;
  CPartition* prev = part->GetPrevPartition();
  CPartition* next = part->GetNextPartition();
  const uint64_t first = prev && prev->IsFreeSpace() ? prev->GetStart() : part->GetStart();
  const uint64_t last = next && next->IsFreeSpace() ? next->GetEnd() : part->GetEnd();
  const uint64_t span = last - first + 1;
  uint64_t s = flags & MOVE_RESIZE ? wantSize : part->GetSize();
  if (flags & MOVE_LEFT) {
    if (flags & MOVE_RIGHT) s = span;
    if (s > span) s = span;
    *start = first;
  } else {
    if (s > span) s = span;
    *start = last - s + 1;
  }
  *size = s;
}

// Another allocated partition of the disk (logical ones included) that
// shares a sector with [first, last].
bool OverlapsOther(CDisk* disk, CPartition* part, uint64_t first, uint64_t last) {
  for (CPartition* p = disk->GetFirstNotFreePartitionEx(); p;
       p = disk->GetNextNotFreePartitionEx(p)) {
    if (p == part || p->GetObjType() == OBJ_TYPE_EXTENDED_PARTITION) continue;
    if (p->GetStart() <= last && first <= p->GetEnd()) return true;
  }
  return false;
}

// A start the caller named that the partition cannot take, refused before
// anything is written: a move that left the partition where it was, or put
// it on the far side of the partition in front, would answer success for
// a place the user never gets. The disk's grid may round the start by less
// than one of its cylinders (down to a cylinder's start, or up past the
// partition in front when the start asked lies in that partition's last
// cylinder); a start that stays, or lands a cylinder or more away from the
// one asked, is not the place asked. Starts taken from the free space
// around the partition (MOVE_LEFT, MOVE_RIGHT) are the move's own.
JRV_STATUS RefusedPlace(CDisk* disk, CPartition* part, uint32_t flags, uint64_t asked,
                        uint64_t placed, uint64_t cylinder) {
  const uint64_t present = part->GetStart();
  if ((flags & (MOVE_LEFT | MOVE_RIGHT)) || asked == present) return JRV_OK;
  const uint64_t off = placed > asked ? placed - asked : asked - placed;
  if (placed != present && off < (cylinder ? cylinder : 1)) return JRV_OK;
  logprintf(
      "CDisk::MovePartition: partition at %llu of disk %u cannot start at %llu (the disk's grid "
      "gives %llu%s); nothing is moved.\n",
      static_cast<unsigned long long>(present), disk->GetDiskNumber(),
      static_cast<unsigned long long>(asked), static_cast<unsigned long long>(placed),
      placed == present ? ", where it is" : "");
  return JRV_E_OUT_OF_RANGE;
}

struct RWStatScope {
  RWStatScope(CDisk* disk, uint64_t bytes) {
    RWStat = rwstat_{};
    RWStat.readDrive = static_cast<uint8_t>(disk->GetDiskBIOSNumber());
    RWStat.writeDrive = static_cast<uint8_t>(disk->GetDiskBIOSNumber());
    RWStat.flags = RWSTAT_ATTACH_TO_PROGRESS;
    RWStat.totalBytes = bytes;
    RWStat.startTime = static_cast<uint32_t>(GetTime());
  }
  ~RWStatScope() { RWStat = rwstat_{}; }
};

// The restart saver as the library sees it, noting whether the library
// wrote its own progress record: it does so before it touches any data,
// so a move that failed without writing one has changed nothing.
class WatchedSaver final : public OMVL::IRestartSaver {
 public:
  explicit WatchedSaver(CJrvRestartSaver* saver) : m_saver(saver) {}
  bool IsRunning() override { return m_saver->IsRunning(); }
  uint32_t Start() override { return m_saver->Start(); }
  uint32_t Stop() override { return m_saver->Stop(); }
  uint32_t QueryDataSpace(uint64_t* bytes) override { return m_saver->QueryDataSpace(bytes); }
  uint32_t AllocData(const uint64_t& bytes) override { return m_saver->AllocData(bytes); }
  uint32_t FreeData() override { return m_saver->FreeData(); }
  uint32_t GetDataSize(uint64_t* bytes) override { return m_saver->GetDataSize(bytes); }
  uint32_t ReadData(const uint64_t& offset, uint32_t length, void* buffer) override {
    return m_saver->ReadData(offset, length, buffer);
  }
  uint32_t WriteData(const uint64_t& offset, uint32_t length, void* buffer) override {
    // A record write that failed left the sectors as they were: the
    // library began nothing the disk knows of.
    const uint32_t rc = m_saver->WriteData(offset, length, buffer);
    if (rc == 0) m_recorded = true;
    return rc;
  }
  bool Recorded() const { return m_recorded; }

 private:
  CJrvRestartSaver* m_saver;
  bool m_recorded = false;
};

// The data move itself, through the file-system library, over a window on
// the old extent; the restart record follows it. With cutSize, the volume
// is cut to that many sectors on the way, keeping its end.
JRV_STATUS MoveData(CDisk* disk, CPartition* part, uint64_t oldStart, uint64_t oldSize,
                    uint64_t target, uint32_t flags, CJrvRestartSaver* saver, bool* keepRecord,
                    uint64_t cutSize = 0) {
  std::unique_ptr<OMVLBasicMessagesHandler> handler(
      new (std::nothrow) OMVLBasicMessagesHandler(0, false, 0.0f, 100.0f));
  auto* window = new (std::nothrow) CFloatRWBlock(false);
  if (!handler || !window) {
    if (window) window->Destroy();
    return JRV_E_NO_MEMORY;
  }
  JRV_STATUS rc = window->Create(disk, oldStart, oldStart + oldSize);
  if (rc != JRV_OK) {
    window->Destroy();
    return rc;
  }
  window->SetFloating(true);
  handler->Init(nullptr, true, nullptr, nullptr);
  {
    BreakGuard guard;
    OperationInfo record{};
    if (saver) {
      // The record names the volume as it lies now (a shrink before the
      // move has made it smaller than the extent the record began with)
      // and the target, before the first chunk moves; without it on the
      // disk nothing moves.
      // Restart data an earlier step left under the same record is
      // forgotten first: until the library reserves its own, the record
      // says the move has not begun.
      uint32_t st = saver->ResetData();
      if (st == 0) st = saver->GetOperationInfo(&record);
      if (st == 0) {
        record.kind = OPERATION_MOVE;
        record.before.firstSector = oldStart;
        record.before.lastSector = oldStart + oldSize - 1;
        record.after = record.before;
        record.after.firstSector = target;
        record.after.lastSector = target + (cutSize ? cutSize : oldSize) - 1;
        st = saver->SetOperationInfo(&record);
      }
      if (st != 0) rc = MapOMVLError(st);
    }
    if (rc == JRV_OK) {
      const bool raw = (flags & MOVE_ALL_SECTORS) != 0 || part->IsProcessOneToOne(true);
      if (raw) CStub1Teletype(0, kMessageRawProcess);
      const int64_t shift = static_cast<int64_t>(target) - static_cast<int64_t>(oldStart);
      std::unique_ptr<WatchedSaver> watched(saver ? new (std::nothrow) WatchedSaver(saver)
                                                  : nullptr);
      if (saver && !watched) return window->Destroy(), JRV_E_NO_MEMORY;
      const uint32_t lib =
          cutSize ? OMVL::ITE_MoveCutFs(window, OMVL_GetMemoryManager(), OMVL_GetStringsService(),
                                        OMVL_GetTimeService(), shift, cutSize, handler.get(),
                                        watched.get(), nullptr)
                  : OMVL::ITE_MoveFs(window, OMVL_GetMemoryManager(), OMVL_GetStringsService(),
                                     OMVL_GetTimeService(), shift, raw ? 1u : 0u, handler.get(),
                                     watched.get(), nullptr);
      rc = MapOMVLError(lib);
      // A failure after the library began its record may have left part of
      // the volume at its new place: the record must stay for the work
      // after a restart. A break that stops the move after that point is
      // not taken by the library; one before it has touched nothing.
      if (lib != 0 && watched && watched->Recorded() && lib != OMVL::OMVL_E_BROKEN_BY_USER)
        *keepRecord = true;
      if (saver && !*keepRecord) {
        // The entry is still to be written, where the whole volume now
        // lies: at the target after a move, at the old place when the
        // move touched nothing. After a move the old place stays in the
        // record: the start that writes the entry corrects Windows'
        // records from it, and without it they would keep naming the
        // old place.
        record.kind = OPERATION_TABLE;
        if (lib != 0) record.after = record.before;
        // Not written (or not flushed), the record may still say the move
        // is under way: it stays for the next start, which finishes the
        // move from the library's own record, and the move is no success.
        if (const uint32_t st = saver->SetOperationInfo(&record)) {
          if (rc == JRV_OK) rc = MapOMVLError(st);
          *keepRecord = true;
        }
      }
    }
  }
  window->Destroy();
  return rc;
}

// Whether the move up is also a cut that keeps the partition's end, and
// one the library may make in one pass: written with a record, of NTFS
// (the kind whose driver cuts), following the volume's allocation.
bool CutsOnTheWay(CPartition* part, uint32_t flags, CJrvRestartSaver* saver, uint64_t oldStart,
                  uint64_t oldSize, uint64_t newStart, uint64_t newSize, bool moved) {
  if (!moved || !saver || !CBaseObj::IsWriteEnable() || newStart <= oldStart ||
      newSize >= oldSize || newStart + newSize != oldStart + oldSize)
    return false;
  if (flags & (MOVE_ALL_SECTORS | MOVE_SURFACE_TEST)) return false;
  // A volume of a dynamic disk group lies where the group's metadata says.
  CDisk* disk = part->GetDisk();
  if (!disk || disk->IsDynamic()) return false;
  return part->IsNTFS() && !part->IsProcessOneToOne(true);
}

// The cut move: the entry in the model takes its new extent, the data and
// the volume's new size go in one pass, and where that did not begin the
// entry goes back where the volume lies.
JRV_STATUS MoveCutting(CDisk* disk, CPartition* part, uint64_t oldStart, uint64_t oldSize,
                       uint64_t newStart, uint64_t newSize, uint32_t flags, CJrvRestartSaver* saver,
                       bool* keepRecord) {
  JRV_STATUS rc = CheckFSFreeingLeakedClusters(part);
  if (rc == JRV_OK) rc = CPartitionEntryMove(*part).Place(newStart, newSize);
  if (rc != JRV_OK) return rc;
  rc = MoveData(disk, part, oldStart, oldSize, newStart, flags, saver, keepRecord, newSize);
  if (rc != JRV_OK && !*keepRecord) {
    CPartitionEntryMove(*part).Place(oldStart, oldSize);
  } else if (rc == JRV_OK) {
    part->NotifyChanged();
    if (disk->IsDynamic() && disk->IsRetained()) disk->BootIni_SetCorrect(1);
  }
  return rc;
}

// The boot record fitted to the partition's new place (the disk's
// geometry, the hidden sectors). A failure leaves the boot sector and its
// backup agreeing on what they held before, not fitted: the caller is
// told, with the correction's own status.
JRV_STATUS CorrectMovedBootRecord(CPartition* part) {
  const JRV_STATUS rc = part->CorrectBootRecord();
  if (rc != JRV_OK)
    logprintf(
        "CDisk::MovePartition: the boot record of the partition at %llu could not be fitted to "
        "its new place (0x%x); the restart record stays, so that the next start fits it.\n",
        static_cast<unsigned long long>(part->GetStart()), rc);
  return rc;
}

}  // namespace

JRV_STATUS CPartitionMove::Run(_MOVE_PARTITION_INFO* info, const MoveOptions& options) {
  CDisk* const disk = &m_disk;
  const bool dropSmallShift = options.dropSmallShift, correctRegistry = options.correctRegistry,
             warmlix = options.warmlix;
  if (!info) return JRV_E_BAD_PARAMETER;
  CBaseObj* obj = ObjectFromHandle(info->handle);
  auto* part = dynamic_cast<CPartition*>(obj);
  if (!part || !CPartition::Valid(part) || part->IsError() || part->GetDisk() != disk)
    return JRV_E_INCOMPATIBLE_DATA;
  const uint32_t type = part->GetObjType();
  if (type != OBJ_TYPE_BASIC_VOLUME && type != OBJ_TYPE_DYNAMIC_VOLUME &&
      type != OBJ_TYPE_EXTENDED_PARTITION)
    return JRV_E_INCOMPATIBLE_DATA;
  const uint32_t flags = info->flags;
  if (type == OBJ_TYPE_EXTENDED_PARTITION)
    return static_cast<CExtendedPartition*>(part)->ResizeExtended(info->newSize, info->newStart,
                                                                  ExtendedModeOf(flags));

  // --- Target ---
  const uint32_t ss = disk->GetSectorSize();
  RWStatScope stat(disk, part->GetFSSize() * ss);
  const uint64_t oldStart = part->GetStart();
  const uint64_t oldSize = part->GetSize();
  JRV_STATUS rc = FitExtendedAround(disk, part, flags);
  if (rc != JRV_OK) return rc;
  uint64_t newStart = info->newStart;
  uint64_t newSize = info->newSize;
  if (flags & (MOVE_LEFT | MOVE_RIGHT)) {
    PlaceInSpan(part, flags, info->newSize, &newStart, &newSize);
  }
  // A resizing move that asks to keep the partition's end (the partner of
  // a redistribution: its start moves, its end stays) keeps it also when
  // the start is aligned below the one asked for. So does one that asks
  // for an end right up to what follows (the next partition, or the end of
  // the usable sectors): that is where the partner ended before a restart
  // left it shrunk at its old place, and aligning it could only leave a
  // sliver free behind it.
  CPartition* following = disk->GetNextNotFreePartition(part);
  const uint64_t reach = following ? following->GetStart() - 1 : disk->GetLastUsableSector();
  const uint64_t askedEnd = newStart + newSize - 1;
  const bool keptEnd =
      askedEnd == part->GetEnd() || (askedEnd == reach && askedEnd > part->GetEnd());
  const bool keepsEnd = (flags & MOVE_RESIZE) && newSize != 0 && keptEnd;
  const uint64_t endKept = askedEnd;
  const uint64_t cylinder = disk->GetCylinderSize();
  const uint64_t shiftAbs = newStart > oldStart ? newStart - oldStart : oldStart - newStart;
  if (shiftAbs < cylinder && dropSmallShift && info->keepSmallShift == 0) newStart = oldStart;
  bool moved = false;
  if (newStart != oldStart) {
    newStart = part->CorrectNewStart(newStart, 0);
    if (newStart != oldStart) {
      if (!part->IsMoveEnable()) return JRV_E_NOT_SUPPORTED;
      if (part->IsRestartRequiredForDynamic()) return JRV_E_RESTART_NEEDED;
      moved = true;
    }
  }
  if (JRV_STATUS refused = RefusedPlace(disk, part, flags, info->newStart, newStart, cylinder))
    return refused;
  if (newSize == 0) newSize = oldSize;
  if (keepsEnd && newStart <= endKept) newSize = endKept - newStart + 1;
  uint64_t newEnd = newStart + newSize - 1;
  if (warmlix) {
    uint64_t aligned = part->CorrectNewEnd(newEnd, 0);
    if (aligned > newEnd && newEnd > cylinder) aligned = part->CorrectNewEnd(newEnd - cylinder, 0);
    newEnd = aligned;
  } else if ((newSize != oldSize || moved) && newEnd != part->GetEnd() &&
             !(keepsEnd && newEnd == endKept)) {
    // An end that stays where it is is kept: aligning it could only cut
    // the partition short (a partition that ends at the disk's last
    // whole cylinder or on a finer grid than the working one).
    newEnd = part->CorrectNewEnd(newEnd, 0);
  }
  if (newStart >= newEnd) return JRV_E_BAD_PARAMETER;
  newSize = newEnd - newStart + 1;
  const uint64_t maxFs = part->GetMaxFSSize(false);
  if (newSize > maxFs) newSize = maxFs;
  const uint64_t minSize = part->GetMinSize(nullptr, 0);
  if (newSize < minSize) newSize = minSize;
  if (newSize != oldSize && (!(flags & MOVE_RESIZE) || !part->IsResizeEnable())) newSize = oldSize;
  if (!moved && newSize == oldSize) return JRV_OK;
  // The table never gets two entries over the same sectors: a target
  // that reaches over another partition is refused before anything moves.
  // (A shrink comes before the move, a growth after it: the volume never
  // reaches past its final extent.)
  if (newStart + newSize - 1 > disk->GetLastUsableSector() ||
      OverlapsOther(disk, part, newStart, newStart + newSize - 1))
    return JRV_E_NO_FREE_SPACE;
  if (!moved) {
    // A pure size change: the live resize first, then the library's.
    if (CPartitionResize(*part).Run(
            newSize, nullptr, OptionIf<ResizeOptionTestSurface>((flags & MOVE_SURFACE_TEST) != 0),
            ResizeOptionChangeRegistry::Yes, ResizeOptionOpenProgress::Yes,
            ResizeOptionHotResize::LiveOnly) == JRV_OK)
      return JRV_OK;
  }

  // --- Preparing ---
  const bool writing = CBaseObj::IsWriteEnable();
  std::unique_ptr<CJrvRestartSaver> saver;
  if (warmlix && writing && !CWarmlix::IsAvailable(true)) rc = JRV_E_RESTART_NEEDED;
  if (rc == JRV_OK && writing && disk->IsRestartRecordEnable()) {
    // A move never runs without its record: where the disk has no room
    // for one, nothing is moved.
    saver.reset(new (std::nothrow) CJrvRestartSaver);
    if (!saver) {
      rc = JRV_E_NO_MEMORY;
    } else if (uint32_t st = saver->Init(disk)) {
      rc = st == OMVL::OMVL_E_NO_SPACE ? JRV_E_NO_RESTART_AREA : MapOMVLError(st);
    } else if (!saver->IsRunning() && saver->AreaOverlaps(newStart, newStart + newSize - 1)) {
      rc = JRV_E_NO_RESTART_AREA;
    }
    if (rc != JRV_OK)
      logprintf("CDisk::MovePartition: no restart record on disk %u (0x%x); nothing is moved.\n",
                disk->GetDiskNumber(), rc);
  }
  bool removed = false;
  if (rc == JRV_OK) {
    rc = part->LockToWriteEx();
    if (rc != JRV_OK) {
      JrvError(rc, kMoveSource, __LINE__);
    } else if ((rc = CheckFSFreeingLeakedClusters(part)) != JRV_OK) {
      part->UnLockEx();
    } else {
      rc = CTableCommit(*disk).DeletePartitionAndDisableCommit(part, saver.get());
      removed = rc == JRV_OK;
      // Without commits (a dynamic disk) the lock is held to the end.
      if (disk->IsCommitSupported() || !removed) part->UnLock();
    }
  }

  // Each stage gets an equal share of the progress.
  const bool testSurface = (flags & MOVE_SURFACE_TEST) != 0;
  const int stages =
      (moved ? 1 : 0) + (moved && testSurface ? 1 : 0) + (newSize != oldSize ? 1 : 0);
  const float share = 100.0f / static_cast<float>(stages > 0 ? stages : 1);
  float at = 0.0f;
  auto nextStage = [&]() {
    stub1PutStatPercentLimits(at, at + share);
    at += share;
  };
  if (rc == JRV_OK && warmlix && (!moved || newSize > oldSize)) {
    logprintf("CDisk::MovePartition. Operation could not be performed with Warmlix.\n");
    rc = JRV_E_BAD_PARAMETER;
  }

  // --- Moving ---
  bool keepRecord = false;
  bool cutDone = false;
  if (rc == JRV_OK &&
      CutsOnTheWay(part, flags, saver.get(), oldStart, oldSize, newStart, newSize, moved)) {
    // One pass: the whole bar, unless the library declines.
    stub1PutStatPercentLimits(0.0f, 100.0f);
    rc = MoveCutting(disk, part, oldStart, oldSize, newStart, newSize, flags, saver.get(),
                     &keepRecord);
    // The library declined before it wrote anything: the volume shrinks
    // and moves the other way.
    if (rc == JRV_E_NOT_SUPPORTED && !keepRecord)
      rc = JRV_OK;
    else
      cutDone = true;
  }
  if (rc == JRV_OK && !cutDone && newSize < oldSize) {
    nextStage();
    rc = CPartitionResize(*part).Run(
        newSize, saver.get(), OptionIf<ResizeOptionTestSurface>(testSurface != 0),
        ResizeOptionChangeRegistry::No, OptionIf<ResizeOptionOpenProgress>(!moved),
        ResizeOptionHotResize::OfflineOnly);
  }
  if (rc == JRV_OK && moved && !cutDone) {
    if (testSurface && writing) {
      nextStage();
      int found = 0;
      const JRV_STATUS test = disk->TestSurface(newStart, part->GetSize(), &found);
      if (test != JRV_OK && test != JRV_E_BROKEN_BY_USER) found = 1;
      if (found && CallCritAns(CRITANS_BAD_SECTORS, nullptr) == 0) rc = JRV_E_BROKEN_BY_USER;
    }
    if (rc == JRV_OK) rc = CheckFSFreeingLeakedClusters(part);
    uint64_t target = newStart;
    if (rc == JRV_OK) {
      rc = CPartitionEntryMove(*part).Move(target);
      if (rc != JRV_OK && target > oldStart) {
        target = newStart - cylinder;
        rc = CPartitionEntryMove(*part).Move(target);
      }
      target = part->GetStart();
      // The table's planner may still keep the entry where it was: that is
      // no move, and never a success.
      if (rc == JRV_OK && target == oldStart) rc = JRV_E_OUT_OF_RANGE;
    }
    if (writing && rc == JRV_OK && target != oldStart) {
      if (warmlix) {
        rc = JRV_E_WARMLIX_UNAVAILABLE;
      } else {
        nextStage();
        // The window covers the volume as it is now: a shrink before the
        // move has already made it smaller than the old extent.
        rc = MoveData(disk, part, oldStart, part->GetSize(), target, flags, saver.get(),
                      &keepRecord);
      }
    }
    if (writing && rc != JRV_OK && !keepRecord) {
      // Back exactly where the volume lies: aligning the old start again
      // could put the entry beside its data.
      CPartitionEntryMove(*part).Place(oldStart, part->GetSize());
    } else if (writing && rc == JRV_OK) {
      part->NotifyChanged();
      if (disk->IsDynamic() && disk->IsRetained()) disk->BootIni_SetCorrect(1);
    }
  }
  if (rc == JRV_OK && !cutDone && newSize > oldSize) {
    nextStage();
    rc = CPartitionResize(*part).Run(
        newSize, saver.get(), OptionIf<ResizeOptionTestSurface>(testSurface != 0),
        ResizeOptionChangeRegistry::No, OptionIf<ResizeOptionOpenProgress>(!moved),
        ResizeOptionHotResize::OfflineOnly);
  }

  // --- Finishing ---
  if (keepRecord) {
    // The record stays in sector 0 and the entry out of the table: the
    // work after a restart finishes the move from where it stopped.
    logprintf(
        "CDisk::MovePartition: the move stopped half-way (0x%x); it is finished after a "
        "restart.\n",
        rc);
  } else if (removed) {
    // The entry is written while the record stands, and the record goes
    // only once it is on the disk; a failed write leaves the record, which
    // the next start uses to write the entry.
    const JRV_STATUS committed = CTableCommit(*disk).EnableCommitAndCommitEx(part, nullptr);
    // The entry must be on the disk before the move counts as done.
    if (rc == JRV_OK) rc = committed;
    if (!disk->IsCommitSupported()) part->UnLock();
    // The boot record is fitted to the new place while the record still
    // stands, so that a correction that failed (or was cut off between
    // the boot sector and its backup) is made again by the next start,
    // which writes the entry and corrects the boot record from the record.
    const JRV_STATUS corrected = rc == JRV_OK && writing ? CorrectMovedBootRecord(part) : JRV_OK;
    if (rc == JRV_OK) rc = corrected;
    // The record's own writes count too: a move whose record could not be
    // taken away is not reported as done.
    if (committed == JRV_OK && corrected == JRV_OK && saver && saver->IsRunning()) {
      const uint32_t stopped = saver->Stop();
      if (stopped != 0 && rc == JRV_OK) rc = MapOMVLError(stopped);
    }
  }
  if (writing && correctRegistry && (rc == JRV_OK || part->GetStart() != oldStart))
    part->Reg_Correct_PartMovRsz(oldStart * ss, oldSize * ss);
  return rc;
}
