// SPDX-License-Identifier: GPL-2.0-or-later
// The hybrid MBR of a GPT disk (a "retained" disk): slot 0 covers LBA 1 to
// the end of the EFI system partition with type 0xEE, and up to three more
// slots mirror GPT partitions so that a system reading only the MBR sees
// them.
#pragma once
#include <cstdint>

#include "engine/api/fdisk/diskinformation.h"
#include "engine/api/fdisk/diskrwblock.h"
#include "engine/fdisk/dlrecords.h"

namespace OMVL {
class CMemoryManager;
}

namespace FDISK {

// The MBR view is a hybrid that fits this GPT layout.
bool IsGptRetained(const DRIVE_LAYOUT_INFORMATION* view, const DRIVE_LAYOUT_INFORMATION_EX* layout);
// Slot 0 names the EFI system (or Microsoft reserved) partition, another
// slot names a partition, and every named GUID is in the layout.
bool CanGptBeRetained(OMVL::CMemoryManager* mm, const DRIVE_LAYOUT_INFORMATION_EX* layout,
                      const RETAIN_DISK* retain);
// Rewrites the MBR primaries as the request says (new mirrors get type
// 0x06). The GPT itself is not written.
uint32_t RetainGptDisk(CDiskRWBlock* disk, OMVL::CMemoryManager* mm, const DISK_INFORMATION* info,
                       const DRIVE_LAYOUT_INFORMATION_EX* layout, const RETAIN_DISK* retain);
// Replaces a hybrid MBR by a protective one (87 on a disk that has none).
uint32_t UnretainGptDisk(CDiskRWBlock* disk, OMVL::CMemoryManager* mm, const DISK_INFORMATION* info,
                         const DRIVE_LAYOUT_INFORMATION_EX* layout);

// What each slot of an existing hybrid MBR looked like, so that a rebuilt
// mirror keeps the type byte and active flag it had.
struct RETAIN_KEEP {
  bool Keep[4];
  uint8_t PartitionType[4];
  uint8_t BootIndicator[4];
  // Where slot 0's 0xEE cover from LBA 1 ended (bytes), 0 without one: a
  // cover that reaches over free space behind the partition it stands for
  // (as gdisk makes it) keeps that end while nothing else starts there.
  uint64_t CoverEnd;
};

// Builds the request that keeps the partitions the view mirrors, naming
// them by identity: each used primary slot is matched to a partition of the
// new layout by exact extent, else through the layout the disk had before
// (exact extent, then end), else by end in the new layout. keep receives
// each matched slot's type and active flag. oldLayout may be null.
void BuildRetainFromMbr(const DRIVE_LAYOUT_INFORMATION* view,
                        const DRIVE_LAYOUT_INFORMATION_EX* oldLayout,
                        const DRIVE_LAYOUT_INFORMATION_EX* newLayout, RETAIN_DISK* retain,
                        RETAIN_KEEP* keep);
// Cuts the 0xEE cover of slot 0 (from LBA 1) so that it ends before the
// first partition that has a slot of its own: a mirrored partition is never
// also claimed by the cover. Answers whether the cover changed; a changed
// cover is flagged for rewriting.
bool FitProtectiveCover(DRIVE_LAYOUT_INFORMATION* view, uint32_t bytesPerSector);
// The view's slot 0 is the 0xEE cover that starts at LBA 1.
bool IsProtectiveCover(const PARTITION_INFORMATION& slot, uint32_t bytesPerSector);

// RetainGptDisk whose mirrors take the type and active flag from keep
// (slot 0 stays the 0xEE cover); keep may be null.
uint32_t RetainGptDiskKeep(CDiskRWBlock* disk, OMVL::CMemoryManager* mm,
                           const DISK_INFORMATION* info, const DRIVE_LAYOUT_INFORMATION_EX* layout,
                           const RETAIN_DISK* retain, const RETAIN_KEEP* keep);

}  // namespace FDISK
