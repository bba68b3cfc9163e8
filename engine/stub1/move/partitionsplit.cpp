// SPDX-License-Identifier: GPL-2.0-or-later
// CPartitionSplit: the partition cut in two, the chosen files moved into
// the new volume behind it.
//
// Crash invariant: at every write each file is readable, whole, in its
// old place or in the new volume, and the table on the disk is a valid one
// that holds the partition at its old size, or at its new size with the
// new partition behind it. The order:
//   1. the file system shrinks to the first part and a new volume
//      ("SPLITVOL") is formatted in the room it gave up (the file-system
//      library, SPLIT_MAKE_VOLUME): the old entry still covers both, its
//      file system is consistent at every write and reaches no further
//      than the first part once shrunk; the new volume holds nothing yet;
//   2. the table (one commit): the entry shrinks to the first part and the
//      new entry is made over the new volume; no file has moved yet;
//   3. the chosen files move (SPLIT_MOVE_FILES): each is copied, flushed,
//      read back and compared before its old copy is removed, and the new
//      volume has its own partition before the first copy is made;
//   4. each boot sector is fitted to its partition (its start, the disk's
//      geometry), the new entry's type follows its volume and the Windows
//      records follow the installation that was split.
// A split cut in step 1 leaves a smaller file system in the old entry and
// every file where it was; one cut in step 3 leaves both partitions with
// each file in one of them, which the user moves on by hand.
#include "engine/stub1/move/partitionsplit.h"

#include <cstring>
#include <memory>
#include <new>

#include "compat/omvl/omvl_fs.h"
#include "engine/api/fscodes.h"
#include "engine/api/questioncodes.h"
#include "engine/base/enginestate.h"
#include "engine/base/errmap.h"
#include "engine/base/globallogs.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/platform/disks/rwstat.h"
#include "engine/platform/omvl/hostservices.h"
#include "engine/platform/omvl/msghandler.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/part/partlog.h"
#include "engine/stub1/model/table/tablecommit.h"
#include "engine/stub1/model/volume/filesystem.h"
#include "engine/stub1/model/volume/leakedclusters.h"
#include "engine/stub1/move/partitionentrymove.h"
#include "engine/stub1/services/fscodemap.h"
#include "mirel/mirel.h"

namespace {

constexpr char kSplitSource[] = "jrv/jrvsdk/stub1/disk";
constexpr uint32_t kMsgSplitSystem = 28;
constexpr char kSplitVolumeLabel[] = "SPLITVOL";
// The lowest Windows version code that makes a partition a system one.
constexpr uint32_t kSplitWindowsFloor = 3;

// The file systems whose split is proven through the library, cut at
// every write (FAT and NTFS): another volume is refused rather than
// risked.
bool SplittableVolume(CPartition* part) { return part->IsFAT() || part->IsNTFS(); }

bool SplitHoldsWindows(CPartition* part) {
  return (part->GetWindowsVersionOffline(nullptr) & 0xFF) >= kSplitWindowsFloor;
}

bool AskSplitText(uint32_t message) {
  MESSAGE_BOX_QUESTION record{getMessage(message), MESSAGE_BOX_YES_NO};
  return CallCritAns(CRITANS_MESSAGE_BOX, &record) != 0;
}

}  // namespace

JRV_STATUS CPartitionSplit::Refusal(CPartition* part, uint64_t asked, Places* places) {
  if (!part || asked == 0) return JRV_E_BAD_PARAMETER;
  if (part->GetDisk() != &m_disk) return JRV_E_BAD_PARTITION_ID;
  if (part->IsFreeSpace() || part->IsExtended() || !SplittableVolume(part))
    return JRV_E_BAD_PARAMETER;
  const uint64_t start = part->GetStart();
  const uint64_t end = m_disk.CorrectPartitionEnd(start + asked - 1);
  if (end < start) return JRV_E_BAD_PARAMETER;
  places->firstLength = end - start + 1;
  if (places->firstLength >= part->GetSize()) return JRV_E_BAD_PARAMETER;
  const uint64_t next = start + places->firstLength;
  places->secondStart =
      part->IsPrimary() ? m_disk.CorrectPrimaryStart(next) : m_disk.CorrectLogicalStart(next);
  if (places->secondStart < next || places->secondStart > part->GetEnd())
    return JRV_E_BAD_PARAMETER;
  places->secondLength = part->GetEnd() - places->secondStart + 1;
  return JRV_OK;
}

JRV_STATUS CPartitionSplit::Run(CPartition* part, CPartition** made, const SplitRequest& request) {
  Places places;
  if (JRV_STATUS rc = Refusal(part, request.firstLength, &places); rc != JRV_OK) return rc;
  if (!CBaseObj::IsWriteEnable() && SplitHoldsWindows(part) && !AskSplitText(kMsgSplitSystem))
    return JRV_E_BROKEN_BY_USER;
  JRV_STATUS rc = part->LockToWriteEx();
  if (rc != JRV_OK) {
    JrvError(rc, kSplitSource, __LINE__);
  } else {
    // A damaged volume is never split: the check's finding is the answer,
    // but what a split cut short in its shrink leaves (clusters marked in
    // use that no file owns, a table's copy one write behind) is mended
    // first.
    rc = CheckFSFreeingLeakedClusters(part);
    if (rc == JRV_OK) rc = SplitLocked(part, places, request, made);
    part->UnLockEx();
  }
  m_disk.BootIni_SetCorrect(1);
  return rc;
}

JRV_STATUS CPartitionSplit::SplitLocked(CPartition* part, const Places& places,
                                        const SplitRequest& request, CPartition** made) {
  const uint64_t oldStart = part->GetStart();
  const uint64_t oldSize = part->GetSize();
  const uint64_t oldUsed = part->GetUsedSize();
  LibraryCall call;
  std::unique_ptr<OMVLBasicMessagesHandler> handler;
  JRV_STATUS rc = JRV_OK;
  if (CBaseObj::IsWriteEnable()) {
    rc = PrepareMasks(part, request, call);
    if (rc == JRV_OK) {
      handler.reset(new (std::nothrow) OMVLBasicMessagesHandler(0, false, 0.0f, 100.0f));
      rc = handler ? handler->Init(&RWStat, true, nullptr, nullptr) : JRV_E_NO_MEMORY;
      call.progress = handler.get();
    }
    // One block over the whole old partition for both library steps: the
    // second part stays where the first step formatted it.
    if (rc == JRV_OK && !(call.block = part->GetVolumeRWBlock(VOLACC_PLAIN))) {
      rc = m_disk.GetLastError();
      if (rc == JRV_OK) rc = JRV_E_CANT_INIT_VOLUME_OMVL;
      JrvError(rc, kSplitSource, __LINE__);
    }
  }
  CPartition* second = nullptr;
  if (rc == JRV_OK) rc = Phases(part, places, call, &second);
  if (call.block) part->ReleaseVolumeRWBlock();
  delete[] static_cast<uint8_t*>(call.moving);
  delete[] static_cast<uint8_t*>(call.leftOut);
  if (rc != JRV_OK) return rc;
  if (CBaseObj::IsWriteEnable()) {
    // Both volumes read again as the library left them.
    rc = part->NotifyChanged();
    // A Linux boot loader finds its files by block: the disk is marked so
    // that the loader is corrected once the operation is done.
    if (rc == JRV_OK && part->IsExtFS()) m_disk.LinuxBoot_SetCorrect(1);
    if (rc == JRV_OK) rc = second->ReinitInfo(false);
    if (rc == JRV_OK) rc = CorrectBoth(part, second, oldStart, oldSize);
  } else {
    ModelOldVariant(part, places);
    rc = ModelNewVolume(part, second, places, oldSize, oldUsed, request.usedInFirst);
  }
  if (rc == JRV_OK) second->AutoMount();
  if (rc == JRV_OK && made) *made = second;
  return rc;
}

JRV_STATUS CPartitionSplit::Phases(CPartition* part, const Places& places, LibraryCall& call,
                                   CPartition** made) {
  const bool writing = CBaseObj::IsWriteEnable();
  JRV_STATUS rc = JRV_OK;
  if (writing) rc = RunLibrary(part, places, call, OMVL::SPLIT_MAKE_VOLUME);
  if (rc == JRV_OK) rc = WriteTable(part, places, made);
  // The new volume has its partition now: the files may move into it.
  if (rc == JRV_OK && writing) rc = RunLibrary(part, places, call, OMVL::SPLIT_MOVE_FILES);
  return rc;
}

JRV_STATUS CPartitionSplit::PrepareMasks(CPartition* part, const SplitRequest& request,
                                         LibraryCall& call) {
  JRV_STATUS rc = JRV_OK;
  if (request.moving && *request.moving)
    rc =
        part->GetMasksListForOmvl(request.moving, nullptr, nullptr, 0, &call.moving, 2, nullptr, 0);
  if (rc == JRV_OK && request.leftOut && *request.leftOut &&
      part->IsActionEnable(CPartition::ACTION_FS_AWARE_COPY))
    rc = part->GetMasksListForOmvl(request.leftOut, nullptr, nullptr, 0, &call.leftOut, 2, nullptr,
                                   0);
  return rc;
}

JRV_STATUS CPartitionSplit::RunLibrary(CPartition* part, const Places& places,
                                       const LibraryCall& call, uint32_t step) {
  BreakGuard guard;
  const JRV_STATUS rc = MapOMVLError(OMVL::ITE_SplitFS(
      call.block, OMVL_GetMemoryManager(), OMVL_GetStringsService(), OMVL_GetTimeService(),
      places.firstLength, places.secondStart - part->GetStart(), places.secondLength, step, nullptr,
      call.progress, nullptr, nullptr, 2, call.moving, call.leftOut));
  PartLog("CDisk::SplitPartition: (%u, 0x%llx) step %u: 0x%x.\n", part->GetDiskNumber(),
          static_cast<unsigned long long>(part->GetStart()), step, rc);
  return rc;
}

JRV_STATUS CPartitionSplit::WriteTable(CPartition* part, const Places& places, CPartition** made) {
  const uint8_t type = part->GetType();
  uint64_t size = places.firstLength;
  JRV_STATUS rc = CPartitionEntryMove(*part).PrepareResize(size);
  if (rc == JRV_OK && size != places.firstLength) rc = JRV_E_INTERNAL;
  if (rc != JRV_OK) return rc;
  CPartition* after = m_disk.GetNextPartition(part);
  if (!after || !after->IsFreeSpace()) return JRV_E_INTERNAL;
  // The new volume's boot sector is already there: the entry must not
  // clear it.
  rc = m_disk.CreatePartition1(type, places.secondStart, places.secondLength, made, 0);
  if (rc == JRV_OK && !*made) rc = JRV_E_INTERNAL;
  if (rc == JRV_OK) rc = CTableCommit(m_disk).Commit();
  return rc;
}

JRV_STATUS CPartitionSplit::CorrectBoth(CPartition* part, CPartition* made, uint64_t oldStart,
                                        uint64_t oldSize) {
  // The new volume was made inside the old partition: its boot sector
  // names that partition's place, not its own, until it is fitted.
  JRV_STATUS rc = made->UpdateNtfsBoot(1);
  if (rc == JRV_OK) rc = made->CorrectBootRecord();
  if (rc == JRV_OK) rc = made->CorrectBootStatFile(1);
  if (rc == JRV_OK) {
    const uint8_t type = made->GetType();
    // The new entry took the old one's type; a FAT of another width, or
    // another file system, takes its own.
    made->CorrectPartIDByFSType();
    if (made->GetType() != type) rc = CTableCommit(m_disk).Commit();
  }
  if (rc == JRV_OK) rc = part->CorrectBootRecord();
  if (rc == JRV_OK) rc = part->CorrectBootStatFile(1);
  // The Windows records of the installation that was split follow the
  // partition it now lies in: the old one when it still holds Windows.
  CPartition* windows = SplitHoldsWindows(part) ? part : made;
  const uint64_t ss = part->GetSectorSize();
  windows->Reg_Correct_PartMovRsz(oldStart * ss, oldSize * ss);
  PartLog("CDisk::SplitPartition: boot records of (%u, 0x%llx) corrected: 0x%x.\n",
          part->GetDiskNumber(), static_cast<unsigned long long>(made->GetStart()), rc);
  return rc;
}

void CPartitionSplit::ModelOldVariant(CPartition* part, const Places& places) {
  if (!part->IsFAT()) return;
  // The part kept is a FAT of its width when it is large enough to keep
  // the file system and its clusters fit what that width allows at the
  // new size; otherwise the model takes the other width.
  _PARTITION_INFO info{};
  info.FSType = static_cast<uint8_t>(part->GetFSType());
  bool keeps = places.firstLength >= part->GetMinSizeWithSaveFS();
  if (keeps) {
    const JRV_STATUS rc = part->GetFormatInfo(&info);
    const uint32_t cluster = part->GetClusterSize();
    keeps = rc == JRV_OK && cluster >= uint32_t(info.minClusterSize) &&
            cluster <= uint32_t(info.maxClusterSize);
  }
  if (keeps) return;
  _PARTITION_INFO flipped{};
  flipped.FSType = part->IsFAT32() ? uint8_t(FS_FAT16) : uint8_t(FS_FAT32);
  if (part->GetFormatInfo(&flipped) != JRV_OK) return;
  // The partition's facts are read from its file-system object: both
  // carry the new width.
  part->SetCachedFsType(flipped.FSType);
  if (CFileSystem* fs = part->GetFileSystem()) fs->Record().FSType = flipped.FSType;
}

JRV_STATUS CPartitionSplit::ModelNewVolume(CPartition* part, CPartition* made, const Places& places,
                                           uint64_t oldSize, uint64_t oldUsed,
                                           uint64_t usedInFirst) {
  _PARTITION_INFO request{};
  request.FSType = static_cast<uint8_t>(part->GetFSType());
  std::memcpy(request.VolumeLabel, kSplitVolumeLabel, sizeof kSplitVolumeLabel);
  JRV_STATUS rc = made->GetFormatInfo(&request);
  if (rc == JRV_E_UNKNOWN_FS_TYPE && part->IsFAT()) {
    request.FSType = request.FSType == FS_FAT32 ? FS_FAT16 : FS_FAT32;
    rc = made->GetFormatInfo(&request);
  }
  if (rc == JRV_OK) rc = made->Format(&request, FsCodeMap::GetOmvlFsVersion(0), FormatOptions{});
  if (rc != JRV_OK) return rc;
  uint64_t first = oldUsed * places.firstLength / oldSize;
  uint64_t second = first * (oldSize - places.firstLength) / places.firstLength;
  if (usedInFirst != 0 && usedInFirst <= oldUsed) {
    first = usedInFirst;
    second = oldUsed - usedInFirst;
  }
  part->SetVolumeUsedSize(first);
  made->SetVolumeUsedSize(second);
  return JRV_OK;
}
