// SPDX-License-Identifier: GPL-2.0-or-later
// CPartitionMerge: the second partition's files into a folder of the
// first, and the first partition over both.
//
// Crash invariant: at every write each file of the second volume is
// readable, whole, in its old place or in its new one, and the table on
// the disk is a valid one that holds both partitions or the first alone.
// The order:
//   1. the files are copied into the folder of the first volume, flushed,
//      read back and compared, and only then removed from the second (the
//      file-system library, MERGE_MOVE_FILES): both entries stay in the
//      table, both volumes are consistent file systems throughout;
//   2. the second entry leaves the table (one table write): its files are
//      all in the first volume by then;
//   3. an NTFS volume's boot sector is copied to the last sector of the
//      freed room (PlaceBootCopy), where the tools look for its copy once
//      the entry has grown;
//   4. the first partition grows over the freed room: its entry first,
//      then its file system (CPartitionResize, whose file system never
//      reaches past its entry).
// A merge cut in step 1 is run again by the user as it was asked: the
// copies a cut left short are made again, nothing of the first volume is
// overwritten (an NTFS volume first has what the cut left mended: clusters
// no file owns, its $MFTMirr a record behind). A cut in steps 2 to 4 leaves the first volume with
// every file and the room behind it free or already its own.
#include "engine/stub1/move/partitionmerge.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "compat/omvl/omvl_fs.h"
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
#include "engine/stub1/model/volume/leakedclusters.h"
#include "engine/stub1/move/partitionresize.h"
#include "mirel/mirel.h"
#include "unitext/unitext.h"

namespace {

constexpr char kMergeSource[] = "jrv/jrvsdk/stub1/disk";
constexpr uint32_t kMsgMergeSystem = 27;
constexpr uint32_t kMsgFat32Size = 44;
// FAT32 volumes beyond this are not made by Windows itself.
constexpr uint64_t kMergeFat32Limit = 0x800000000ull;
// The lowest Windows version code that makes a partition a system one.
constexpr uint32_t kMergeWindowsFloor = 3;

// The file systems whose merge is proven through the library, cut at
// every write (FAT and NTFS): another volume is refused rather than
// risked.
bool MergeableVolume(CPartition* part) { return part->IsFAT() || part->IsNTFS(); }

bool MergeHoldsWindows(CPartition* part) {
  return (part->GetWindowsVersionOffline(nullptr) & 0xFF) >= kMergeWindowsFloor;
}

bool AskMergeText(uint32_t message) {
  MESSAGE_BOX_QUESTION record{getMessage(message), MESSAGE_BOX_YES_NO};
  return CallCritAns(CRITANS_MESSAGE_BOX, &record) != 0;
}

// The folder text as the library takes it: UTF-16 from the root; empty
// for the root itself. False when the text is no valid UTF-8.
bool MergeFolder(const char* text, std::vector<char16_t>* out) {
  out->clear();
  if (!text || !*text) return true;
  const std::string path = text[0] == '/' ? std::string(text) : std::string("/") + text;
  out->assign(path.size() + 1, u'\0');
  return utf8stoutf16s(out->data(), path.c_str(), static_cast<uint32_t>(out->size())) >= 0;
}

}  // namespace

JRV_STATUS CPartitionMerge::Refusal(CPartition* first, CPartition* second) {
  if (!first || !second || first == second) return JRV_E_BAD_PARAMETER;
  if (first->GetDisk() != &m_disk || second->GetDisk() != &m_disk) return JRV_E_BAD_PARTITION_ID;
  // A volume whose files cannot be moved would be lost under the grown
  // partition.
  if (!MergeableVolume(first) || !MergeableVolume(second)) return JRV_E_BAD_PARAMETER;
  if (second->GetStart() < first->GetStart()) return JRV_E_BAD_PARAMETER;
  // Only free space may lie between them, on the same level of the table:
  // the first partition grows over all of it.
  if (m_disk.GetNextNotFreePartition(first) != second) return JRV_E_BAD_PARAMETER;
  return JRV_OK;
}

JRV_STATUS CPartitionMerge::Ask(CPartition* first, CPartition* second) {
  if (MergeHoldsWindows(second) && !AskMergeText(kMsgMergeSystem)) return JRV_E_BROKEN_BY_USER;
  const uint64_t span = (second->GetEnd() - first->GetStart()) * first->GetSectorSize();
  if (first->IsFAT() && span > kMergeFat32Limit && !AskMergeText(kMsgFat32Size))
    return JRV_E_BROKEN_BY_USER;
  return JRV_OK;
}

JRV_STATUS CPartitionMerge::Run(CPartition* first, CPartition* second, const char* folder,
                                const char* masks) {
  if (JRV_STATUS rc = Refusal(first, second); rc != JRV_OK) return rc;
  if (!CBaseObj::IsWriteEnable()) {
    if (JRV_STATUS rc = Ask(first, second); rc != JRV_OK) return rc;
  }
  const bool wasActive = first->IsBootable();
  const bool wasHidden = first->IsHidden();
  const uint64_t mergedSize = second->GetEnd() - first->GetStart() + 1;
  const uint64_t mergedEnd = second->GetEnd();
  const uint64_t usedTogether = first->GetUsedSize() + second->GetUsedSize();

  JRV_STATUS rc = MoveFiles(first, second, folder, masks);
  if (rc != JRV_OK) return rc;
  // Every file of the second volume is in the first now: its entry goes.
  rc = m_disk.DeletePartition(second, DeleteOptions{});
  if (rc == JRV_OK) rc = CTableCommit(m_disk).Commit();
  if (rc == JRV_OK) rc = PlaceBootCopy(first, mergedEnd);
  if (rc == JRV_OK) {
    first->SetVolumeUsedSize(usedTogether);
    rc = CPartitionResize(*first).Run(mergedSize, nullptr, ResizeOptionTestSurface::No,
                                      ResizeOptionChangeRegistry::Yes, ResizeOptionOpenProgress::No,
                                      ResizeOptionHotResize::OfflineOnly);
  }
  if (rc == JRV_OK) {
    bool changed = false;
    if (wasActive && !first->IsBootable()) {
      rc = first->MakeBootable(0);
      changed = true;
    }
    if (rc == JRV_OK && wasHidden != first->IsHidden()) {
      rc = wasHidden ? first->HidePartition() : first->UnHidePartition();
      changed = true;
    }
    if (rc == JRV_OK && changed) rc = CTableCommit(m_disk).Commit();
  }
  m_disk.BootIni_SetCorrect(1);
  return rc;
}

// The last sector of the merged partition still holds the second
// volume's boot sector copy, which NTFS tools would take for the first
// volume's once its entry grows, before its file system does. With the
// second entry gone that sector is free space: the first volume's boot
// sector goes there first, so that at every write the partition ends in
// a copy of its own volume's boot sector (the grow then writes the new
// one there before the boot sector itself).
JRV_STATUS CPartitionMerge::PlaceBootCopy(CPartition* first, uint64_t mergedEnd) {
  if (!first->IsNTFS() || !CBaseObj::IsWriteEnable()) return JRV_OK;
  std::vector<uint8_t> boot(first->GetSectorSize());
  JRV_STATUS rc = m_disk.DirectRead(first->GetStart(), 1, boot.data());
  if (rc == JRV_OK) rc = m_disk.DirectWrite(mergedEnd, 1, boot.data());
  if (rc == JRV_OK) m_disk.Flush();
  return rc;
}

JRV_STATUS CPartitionMerge::MoveFiles(CPartition* first, CPartition* second, const char* folder,
                                      const char* masks) {
  JRV_STATUS rc = first->LockToWriteEx();
  if (rc != JRV_OK) {
    JrvError(rc, kMergeSource, __LINE__);
    return rc;
  }
  rc = second->LockToWriteEx();
  if (rc != JRV_OK) {
    JrvError(rc, kMergeSource, __LINE__);
    first->UnLockEx();
    return rc;
  }
  // A damaged volume is never merged: the check's finding is the answer,
  // but what a merge cut short leaves is mended first.
  rc = CheckFSFreeingLeakedClusters(first);
  if (rc == JRV_OK) rc = CheckFSFreeingLeakedClusters(second);
  if (rc == JRV_OK && CBaseObj::IsWriteEnable()) rc = CallLibrary(first, second, folder, masks);
  second->UnLockEx();
  first->UnLockEx();
  return rc;
}

JRV_STATUS CPartitionMerge::CallLibrary(CPartition* first, CPartition* second, const char* folder,
                                        const char* masks) {
  std::vector<char16_t> folder16;
  if (!MergeFolder(folder, &folder16)) return JRV_E_INVALID_PATH;
  JRV_STATUS rc = JRV_OK;
  void* maskList = nullptr;
  if (masks && *masks && second->IsActionEnable(CPartition::ACTION_FS_AWARE_COPY))
    rc = second->GetMasksListForOmvl(masks, nullptr, nullptr, 0, &maskList, 2, nullptr, 0);
  std::unique_ptr<OMVLBasicMessagesHandler> handler;
  if (rc == JRV_OK) {
    handler.reset(new (std::nothrow) OMVLBasicMessagesHandler(0, false, 0.0f, 100.0f));
    rc = handler ? handler->Init(&RWStat, true, nullptr, nullptr) : JRV_E_NO_MEMORY;
  }
  OMVL::CRWBlock* into = nullptr;
  OMVL::CRWBlock* from = nullptr;
  if (rc == JRV_OK && !(into = first->GetVolumeRWBlock(VOLACC_PLAIN))) rc = m_disk.GetLastError();
  if (rc == JRV_OK && !(from = second->GetVolumeRWBlock(VOLACC_PLAIN))) rc = m_disk.GetLastError();
  if (rc == JRV_OK && (!into || !from)) rc = JRV_E_CANT_INIT_VOLUME_OMVL;
  if (rc != JRV_OK) {
    JrvError(rc, kMergeSource, __LINE__);
  } else {
    BreakGuard guard;
    rc = MapOMVLError(OMVL::ITE_MergeFS(
        into, OMVL_GetMemoryManager(), OMVL_GetStringsService(), OMVL_GetTimeService(), from,
        second->GetStart() - first->GetStart(), second->GetEnd() - first->GetStart() + 1,
        OMVL::MERGE_MOVE_FILES, nullptr, handler.get(), nullptr, nullptr, 2,
        folder16.empty() ? nullptr : folder16.data(), maskList));
    PartLog("CDisk::MergePartitions: the files of (%u, 0x%llx) moved: 0x%x.\n",
            second->GetDiskNumber(), static_cast<unsigned long long>(second->GetStart()), rc);
  }
  if (from) second->ReleaseVolumeRWBlock();
  if (into) first->ReleaseVolumeRWBlock();
  delete[] static_cast<uint8_t*>(maskList);
  return rc;
}
