// SPDX-License-Identifier: GPL-2.0-or-later
// CDisk::InstallNewOs: a disk made ready for a new Windows installation.
// Either the whole disk is given to it (every partition deleted, a GPT
// disk made MBR) or the Mac volume, the last partition of a GPT disk,
// gives up room behind it (the disk keeps its GPT and gets a hybrid MBR,
// which Windows boots from). Then one partition fills the free block, is
// formatted NTFS with the label "Windows", and the host is told.
//
// Each phase ends with the layout committed, so a cut leaves the disk at
// the end of a phase or inside one table write; a user who starts again
// meets a disk that the first phase accepts as it is (an erased disk is
// erased again; a shrunk Mac volume leaves the free block the size asked
// for, and the shrink is not repeated when the block is already there).
#include <cstring>

#include "engine/api/actblocks_part.h"
#include "engine/base/enginestate.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/table/tablecommit.h"
#include "engine/stub1/services/fscodemap.h"
#include "mirel/errorcodes.h"

namespace {

// Every partition of the disk locked for writing.
constexpr int kLockAllForWrite = 2;
// The primary slots a converted MBR offers.
constexpr uint8_t kMbrPrimaries = 4;
constexpr uint8_t kTypeFat16 = 6;  // the entry's type until the format sets its own
constexpr uint32_t kNoticeNewWindowsPartition = 282;
constexpr uint32_t kBuiltInFormatFirst = 1u << 1;  // second flags word of the description
constexpr char kWindowsLabel[] = "Windows";

// A run cut after the Windows partition's entry was written leaves the
// Mac volume followed by one partition and nothing else. Started again with
// the same size, that partition is taken up where the run stopped rather
// than the whole request refused. Only one that begins within the
// alignment step behind the Mac volume and has the size asked for, less at
// most that step, is taken, and only in one of two states:
//  - it holds no file system: the run stopped before the new volume's boot
//    sector (written last) reached the disk, so it is formatted;
//  - it holds the NTFS volume this action makes: its hybrid MBR entry still
//    has the placeholder type the entry was made with, or it carries the
//    label this action gives. The run stopped after the format, before the
//    label, the type or the boot flag were written: those are finished and
//    the volume is never formatted over.
// Any other volume there is the user's, and the request is refused.
constexpr uint64_t kAlignmentSlack = 2048;

struct UnfinishedWindows {
  CPartition* partition = nullptr;
  bool formatted = false;  // holds the new NTFS volume already
};

bool IsThisActionsVolume(CPartition* win) {
  if (!win->IsNTFS()) return false;
  const char* label = win->GetLabel();
  return win->GetType() == kTypeFat16 || (label && std::strcmp(label, kWindowsLabel) == 0);
}

UnfinishedWindows FindUnfinishedWindows(CDisk* disk, uint64_t size) {
  if (!disk->IsGPT() || disk->IsDynamic()) return {};
  CPartition* mac = nullptr;
  for (CPartition* p = disk->GetFirstNotFreePartitionEx(); p;
       p = disk->GetNextNotFreePartitionEx(p))
    if (p->IsHFS()) {
      mac = p;
      break;
    }
  if (!mac) return {};
  CPartition* win = disk->GetNextNotFreePartitionEx(mac);
  if (!win || disk->GetNextNotFreePartitionEx(win)) return {};
  const uint64_t macEnd = mac->GetStart() + mac->GetSize();
  if (win->GetStart() < macEnd || win->GetStart() > macEnd + kAlignmentSlack) return {};
  if (win->GetSize() > size || win->GetSize() + kAlignmentSlack < size) return {};
  if (!win->IsFormatted()) return {win, false};
  if (IsThisActionsVolume(win)) return {win, true};
  return {};
}

// The new volume is there: what the format would have done after it.
JRV_STATUS FinishFormattedWindows(CDisk* disk, CPartition* win, bool bootable) {
  JRV_STATUS rc = JRV_OK;
  const char* label = win->GetLabel();
  if (!label || std::strcmp(label, kWindowsLabel) != 0) {
    _PARTITION_INFO request{};
    std::memcpy(request.VolumeLabel, kWindowsLabel, sizeof kWindowsLabel);
    if ((rc = win->ChangeLabel(&request)) != JRV_OK) return rc;
  }
  if (bootable && !win->IsBootable() && (rc = win->MakeBootable(0)) != JRV_OK) return rc;
  if (disk->IsRetained() && (rc = win->SetPartType(win->GetTypeByFSType(FS_NTFS))) != JRV_OK)
    return rc;
  return JRV_OK;
}

}  // namespace

JRV_STATUS CDisk::InstallNewOs(int wholeDisk, uint64_t size) {
  if (IsDynamic() || (!IsMBR() && !IsGPT())) return JRV_E_DISK_NOT_VALID;

  // Phase 1: the room.
  CPartition* mac = nullptr;
  CPartition* made = nullptr;  // the Windows partition
  bool madeFormatted = false;  // taken up with its new volume
  uint64_t macStart = 0;
  JRV_STATUS rc = JRV_OK;
  if (wholeDisk) {
    if (!IsEmpty()) {
      if ((rc = Lock(kLockAllForWrite)) != JRV_OK) return rc;
      if ((rc = UnLock()) != JRV_OK) return rc;
    }
    DeleteAllPartitions(1);
    if ((rc = CorrectPartitionsList()) != JRV_OK) return rc;
    if ((rc = CTableCommit(*this).Commit()) != JRV_OK) return rc;
  } else if (const UnfinishedWindows left =
                 size ? FindUnfinishedWindows(this, size) : UnfinishedWindows{};
             left.partition) {
    // Started again after a cut: the room and the partition are there.
    made = left.partition;
    madeFormatted = left.formatted;
  } else {
    if (!CanCreateNewPartDueToMacHfsResize(&mac)) return JRV_E_INCOMPATIBLE_DATA;
    CPartition* behind = GetNextPartition(mac);
    const uint64_t freeBehind = behind && behind->IsFreeSpace() ? behind->GetSize() : 0;
    // The Windows partition cannot take more than the Mac volume and the
    // free block behind it hold; a size of 0 leaves it nothing.
    if (size == 0 || size >= mac->GetSize() + freeBehind) return JRV_E_BAD_PARAMETER;
    macStart = mac->GetStart();
    if (freeBehind < size) {
      rc = RedistributePartitions(mac, mac->GetSize() + freeBehind - size, 1);
      if (rc != JRV_OK) return rc;
    }
  }

  // Phase 2: the table style Windows starts from.
  const uint64_t resumedStart = made ? made->GetStart() : 0;
  bool madeMbr = false;
  if (IsGPT()) {
    if (wholeDisk) {
      if ((rc = ConvertToBasicMbr(kMbrPrimaries, 0)) != JRV_OK) return rc;
      if (!IsMBR()) return JRV_E_INTERNAL;
      madeMbr = true;
    } else if (!IsRetained() || (made && !made->IsRetained())) {
      // A run cut between the partition's GPT entry and its hybrid MBR
      // entry left it out of the MBR, which Windows starts from: the
      // hybrid MBR is made again with it.
      if ((rc = Retain(1)) != JRV_OK) return rc;
      if (!IsRetained()) return JRV_E_INTERNAL;
    }
  }

  // Phase 3: the partition over the free block.
  if (made) made = GetPartByStart(resumedStart);  // the table style may have renewed the list
  if (resumedStart && !made) return JRV_E_INTERNAL;
  if (!made) {
    CPartition* block = nullptr;
    if (wholeDisk) {
      block = GetFirstPartition();
    } else if (CPartition* m = GetPartByStart(macStart)) {
      block = GetNextPartition(m);
    }
    if (!block || !block->IsFreeSpace()) return JRV_E_NO_FREE_SPACE;
    rc = CreatePartition(kTypeFat16, block->CorrectNewStart(block->GetStart(), 0), block->GetSize(),
                         block, &made, PartitionPlacement{.atBlockStart = true, .clearBoot = true});
    if (rc != JRV_OK) return rc;
    if ((rc = CTableCommit(*this).Commit()) != JRV_OK) return rc;
  }
  CPartition* active = nullptr;
  if (DoesContainPart(0, &active) && active && active != made) active->MakeNotBootable(0);

  // Phase 4: the volume.
  if (!made) return JRV_E_INCOMPATIBLE_DATA;
  if (madeFormatted) {
    rc = FinishFormattedWindows(this, made, !madeMbr);
  } else {
    _PARTITION_INFO request{};
    request.FSType = FS_NTFS;
    request.actFlags[1] = kBuiltInFormatFirst;
    if (!madeMbr) request.stateFlags = PINFO_BOOTABLE;
    std::memcpy(request.VolumeLabel, kWindowsLabel, sizeof kWindowsLabel);
    if ((rc = made->GetFormatInfo(&request)) == JRV_OK)
      rc = made->Format(&request, FsCodeMap::GetOmvlFsVersion(0), FormatOptions{});
  }
  if (rc != JRV_OK) return rc;
  if ((rc = CTableCommit(*this).Commit()) != JRV_OK) return rc;

  if (IsWriteEnable()) CallCritAns(kNoticeNewWindowsPartition, nullptr);
  return JRV_OK;
}
