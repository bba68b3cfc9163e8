// SPDX-License-Identifier: GPL-2.0-or-later
// The drive-layout workers: they ask the disk block for the system's own
// view first (disk images may answer) and otherwise read and write the
// tables on the disk themselves.
#include "engine/fdisk/drivelayout.h"

#include <cstring>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_services.h"
#include "engine/fdisk/hybridmbr.h"
#include "engine/fdisk/src/gpt/gptdisk.h"
#include "engine/fdisk/src/layout/dlbuffer.h"
#include "engine/fdisk/src/layout/dlstatus.h"
#include "engine/fdisk/src/layout/layoututils.h"
#include "engine/fdisk/src/mbr/mbrdisk.h"

namespace FDISK {

namespace {

// Sizes of one layout record kind for the buffer protocol of the getters.
struct BufferPlan {
  uint32_t minimum;  // room for one entry
  uint32_t first;    // room for 32 entries
  uint32_t grown;    // room for 256 entries
  uint32_t header;   // bytes before the entries
  uint32_t entry;    // bytes per entry
  uint32_t countAt;  // offset of the entry count
};

constexpr BufferPlan kMbrPlan{40, 1032, 8200, 8, 32, 0};
constexpr BufferPlan kExPlan{184, 4524, 35884, 44, 140, 4};

uint32_t Reallocate(OMVL::CMemoryManager* mm, void** buffer, uint32_t* size, uint32_t newSize) {
  DlFree(mm, *buffer);
  *buffer = mm->Malloc(newSize);
  if (!*buffer) {
    FDISK_DL_ERROR(2);
    return FDISK_E_NO_MEMORY;
  }
  std::memset(*buffer, 0, newSize);
  *size = newSize;
  return FDISK_OK;
}

// Asks the block for the system's layout into *buffer, growing the buffer
// as the block asks. Returns 0 with the system's layout, another block
// answer, or 8 when memory ran out (the buffer is then null).
uint32_t AskSystemLayout(CDiskRWBlock* disk, OMVL::CMemoryManager* mm, DISKRW_IOCONTROL code,
                         const BufferPlan& plan, void** buffer, uint32_t* size, bool* noMemory) {
  *noMemory = false;
  if (!*buffer || *size < plan.minimum) {
    if (Reallocate(mm, buffer, size, plan.first)) {
      *noMemory = true;
      return FDISK_E_NO_MEMORY;
    }
  }
  uint32_t returned = 0;
  uint32_t status = disk->IoCtl(code, nullptr, 0, *buffer, *size, &returned);
  while (status == OMVL::OMVL_E_BUFFER_TOO_SMALL) {
    if (*size > 0x40000000u) break;  // a block that is never satisfied
    const uint32_t newSize = *size > plan.first ? *size * 2 : plan.grown;
    if (Reallocate(mm, buffer, size, newSize)) {
      *noMemory = true;
      return FDISK_E_NO_MEMORY;
    }
    returned = 0;
    status = disk->IoCtl(code, nullptr, 0, *buffer, *size, &returned);
  }
  if (status == OMVL::OMVL_E_MORE_DATA && returned >= plan.header) {
    const uint32_t count = le::u32(static_cast<uint8_t*>(*buffer) + plan.countAt);
    if (count <= (0x40000000u - plan.header) / plan.entry) {
      if (Reallocate(mm, buffer, size, plan.header + plan.entry * count)) {
        *noMemory = true;
        return FDISK_E_NO_MEMORY;
      }
      status = disk->IoCtl(code, nullptr, 0, *buffer, *size, &returned);
    }
  }
  return status;
}

bool IsGptLayout(const DRIVE_LAYOUT_INFORMATION_EX* layout) {
  return layout && layout->PartitionStyle == PARTITION_STYLE_GPT;
}

// The system's MBR view of a GPT disk still stands for the GPT found on the
// disk: no partitions there, or the view is its hybrid MBR.
bool GptMatchesSystemView(OMVL::CMemoryManager* mm, const DRIVE_LAYOUT_INFORMATION_EX* disk,
                          const DRIVE_LAYOUT_INFORMATION_EX* system) {
  if (!IsGptLayout(disk) || system->PartitionStyle != PARTITION_STYLE_MBR) return false;
  DRIVE_LAYOUT_INFORMATION* view = nullptr;
  if (TranslateDriveLayout(system, mm, &view)) return false;
  const bool match = disk->PartitionCount == 0 || IsGptRetained(view, disk);
  mm->Free(view);
  return match;
}

// Writes a GPT layout to a disk whose sector 0 holds a hybrid MBR and puts
// the hybrid back over the new extents. view is the MBR read just before.
uint32_t WriteGptKeepingHybrid(CDiskRWBlock* disk, OMVL::CMemoryManager* mm,
                               const DISK_INFORMATION* info, DRIVE_LAYOUT_INFORMATION_EX* layout,
                               DRIVE_LAYOUT_INFORMATION* view,
                               const DRIVE_LAYOUT_INFORMATION_EX* oldLayout) {
  RETAIN_DISK retain;
  RETAIN_KEEP keep;
  BuildRetainFromMbr(view, oldLayout, layout, &retain, &keep);
  uint32_t status = WritePartitionTableEx(disk, mm, info, layout);
  if (status) {
    FDISK_DL_FAIL(status);
    return status;
  }
  if (CanGptBeRetained(mm, layout, &retain))
    status = RetainGptDiskKeep(disk, mm, info, layout, &retain, &keep);
  else
    status = CreateGptProtectiveMbr(disk, mm, info, view);
  if (status) FDISK_DL_FAIL(status);
  return status;
}

}  // namespace

uint32_t QueryDiskInformation(CDiskRWBlock* disk, DISK_INFORMATION* out) {
  std::memset(out, 0, sizeof *out);
  uint32_t returned = 0;
  const uint32_t status =
      disk->IoCtl(DISKRW_IOCTL_DISK_INFORMATION, nullptr, 0, out, sizeof *out, &returned);
  if (status) FDISK_DL_ERROR(status);
  return status;
}

uint32_t QueryDiskInformationUnlessGiven(CDiskRWBlock* disk, const DISK_INFORMATION*& info,
                                         DISK_INFORMATION& local) {
  if (info) return FDISK_OK;
  if (const uint32_t status = QueryDiskInformation(disk, &local)) return status;
  info = &local;
  return FDISK_OK;
}

uint32_t GetDriveLayoutInt(CDiskRWBlock* disk, OMVL::CMemoryManager* mm,
                           const DISK_INFORMATION* info, DRIVE_LAYOUT_INFORMATION** buffer,
                           uint32_t* size) {
  if (!buffer) {
    FDISK_DL_ERROR(1);
    return FDISK_E_INVALID_PARAMETER;
  }
  uint32_t noSize = 0;
  if (!size) size = &noSize;
  bool noMemory = false;
  void* raw = *buffer;
  const uint32_t status =
      AskSystemLayout(disk, mm, DISKRW_IOCTL_GET_LAYOUT, kMbrPlan, &raw, size, &noMemory);
  *buffer = static_cast<DRIVE_LAYOUT_INFORMATION*>(raw);
  if (noMemory) return FDISK_E_NO_MEMORY;
  if (status == FDISK_OK) return FDISK_OK;
  return ReadPartitionTable(disk, mm, info, buffer, size);
}

uint32_t GetDriveLayoutExInt(CDiskRWBlock* disk, OMVL::CMemoryManager* mm,
                             const DISK_INFORMATION* info, DRIVE_LAYOUT_INFORMATION_EX** buffer,
                             uint32_t* size) {
  if (!buffer) {
    FDISK_DL_ERROR(1);
    return FDISK_E_INVALID_PARAMETER;
  }
  uint32_t noSize = 0;
  if (!size) size = &noSize;

  DRIVE_LAYOUT_INFORMATION_EX* fromDisk = nullptr;
  uint32_t fromDiskSize = 0;
  const uint32_t diskStatus = ReadPartitionTableEx(disk, mm, info, false, &fromDisk, &fromDiskSize);

  bool noMemory = false;
  void* raw = *buffer;
  const uint32_t systemStatus =
      AskSystemLayout(disk, mm, DISKRW_IOCTL_GET_LAYOUT_EX, kExPlan, &raw, size, &noMemory);
  *buffer = static_cast<DRIVE_LAYOUT_INFORMATION_EX*>(raw);
  if (noMemory) {
    DlFree(mm, fromDisk);
    return FDISK_E_NO_MEMORY;
  }
  if (diskStatus) {
    DlFree(mm, fromDisk);
    return systemStatus;
  }
  const bool takeDisk = systemStatus != FDISK_OK || GptMatchesSystemView(mm, fromDisk, *buffer) ||
                        fromDisk->PartitionStyle == PARTITION_STYLE_APT;
  if (takeDisk) {
    DlFree(mm, *buffer);
    *buffer = fromDisk;
    *size = fromDiskSize;
  } else {
    DlFree(mm, fromDisk);
  }
  return FDISK_OK;
}

uint32_t SetDriveLayoutInt(CDiskRWBlock* disk, OMVL::CMemoryManager* mm,
                           const DISK_INFORMATION* info, const DRIVE_LAYOUT_INFORMATION* layout) {
  if (!layout) {
    FDISK_DL_ERROR(1);
    return FDISK_E_INVALID_PARAMETER;
  }
  const uint32_t status = disk->IoCtl(DISKRW_IOCTL_SET_LAYOUT, layout,
                                      DriveLayoutSize(layout->PartitionCount), nullptr, 0, nullptr);
  if (status == OMVL::OMVL_E_NOT_SUPPORTED) return WritePartitionTable(disk, mm, info, layout);
  return status;
}

uint32_t SetDriveLayoutExInt(CDiskRWBlock* disk, OMVL::CMemoryManager* mm,
                             const DISK_INFORMATION* info, DRIVE_LAYOUT_INFORMATION_EX* layout) {
  if (!layout) {
    FDISK_DL_ERROR(1);
    return FDISK_E_INVALID_PARAMETER;
  }
  if (IsGptLayout(layout)) {
    DRIVE_LAYOUT_INFORMATION* view = nullptr;
    uint32_t viewSize = 0;
    if (GetDriveLayoutInt(disk, mm, info, &view, &viewSize) == FDISK_OK) {
      // A hybrid is recognised against the GPT the disk holds now as well:
      // a mirror whose partition moves must follow it, not be dropped.
      DRIVE_LAYOUT_INFORMATION_EX* old = nullptr;
      uint32_t oldSize = 0;
      if (ReadPartitionTableEx(disk, mm, info, false, &old, &oldSize) != FDISK_OK ||
          !IsGptLayout(old)) {
        DlFree(mm, old);
        old = nullptr;
      }
      if (IsGptRetained(view, layout) || (old && IsGptRetained(view, old))) {
        const uint32_t status = WriteGptKeepingHybrid(disk, mm, info, layout, view, old);
        DlFree(mm, old);
        DlFree(mm, view);
        return status;
      }
      DlFree(mm, old);
    }
    DlFree(mm, view);
  }
  return ReplaceDriveLayoutExInt(disk, mm, info, layout);
}

uint32_t ReplaceDriveLayoutExInt(CDiskRWBlock* disk, OMVL::CMemoryManager* mm,
                                 const DISK_INFORMATION* info,
                                 DRIVE_LAYOUT_INFORMATION_EX* layout) {
  if (!layout) {
    FDISK_DL_ERROR(1);
    return FDISK_E_INVALID_PARAMETER;
  }
  const uint32_t status =
      disk->IoCtl(DISKRW_IOCTL_SET_LAYOUT_EX, layout, DriveLayoutExSize(layout->PartitionCount),
                  nullptr, 0, nullptr);
  if (status == OMVL::OMVL_E_NOT_SUPPORTED || layout->PartitionStyle == PARTITION_STYLE_APT)
    return WritePartitionTableEx(disk, mm, info, layout);
  return status;
}

}  // namespace FDISK

using FDISK::DISK_INFORMATION;

extern "C" uint32_t GetDriveLayout(FDISK::CDiskRWBlock* disk, OMVL::CMemoryManager* mm,
                                   FDISK::DRIVE_LAYOUT_INFORMATION** buffer, uint32_t* size) {
  if (!disk || !mm || !buffer || !size) return FDISK::FDISK_E_INVALID_PARAMETER;
  return FDISK::GetDriveLayoutInt(disk, mm, nullptr, buffer, size);
}

extern "C" uint32_t GetDriveLayoutEx(FDISK::CDiskRWBlock* disk, OMVL::CMemoryManager* mm,
                                     FDISK::DRIVE_LAYOUT_INFORMATION_EX** buffer, uint32_t* size) {
  if (!disk || !mm || !buffer) return FDISK::FDISK_E_INVALID_PARAMETER;
  return FDISK::GetDriveLayoutExInt(disk, mm, nullptr, buffer, size);
}

extern "C" uint32_t SetDriveLayout(FDISK::CDiskRWBlock* disk, OMVL::CMemoryManager* mm,
                                   const FDISK::DRIVE_LAYOUT_INFORMATION* layout) {
  if (!disk || !mm || !layout) return FDISK::FDISK_E_INVALID_PARAMETER;
  DISK_INFORMATION info;
  if (const uint32_t status = FDISK::QueryDiskInformation(disk, &info)) return status;
  return FDISK::SetDriveLayoutInt(disk, mm, &info, layout);
}

extern "C" uint32_t SetDriveLayoutEx(FDISK::CDiskRWBlock* disk, OMVL::CMemoryManager* mm,
                                     FDISK::DRIVE_LAYOUT_INFORMATION_EX* layout) {
  if (!disk || !mm || !layout) return FDISK::FDISK_E_INVALID_PARAMETER;
  DISK_INFORMATION info;
  if (const uint32_t status = FDISK::QueryDiskInformation(disk, &info)) return status;
  return FDISK::SetDriveLayoutExInt(disk, mm, &info, layout);
}

extern "C" uint32_t RepairGptCopies(FDISK::CDiskRWBlock* disk, OMVL::CMemoryManager* mm) {
  if (!disk || !mm) return FDISK::FDISK_E_INVALID_PARAMETER;
  FDISK::DRIVE_LAYOUT_INFORMATION_EX* layout = nullptr;
  uint32_t size = 0;
  const uint32_t status = FDISK::ReadPartitionTableEx(disk, mm, nullptr, true, &layout, &size);
  FDISK::DlFree(mm, layout);
  return status;
}
