// SPDX-License-Identifier: GPL-2.0-or-later
// The image drive list: virtual drives opened by the back-ends, each
// wrapped in a disk RW block of the engine's so that the partition-table
// library and the disk model treat it like a physical disk. The list counts
// references per drive and offers each one to the shared-disk gate.
#pragma once
#include <cstdint>

namespace FDISK {
class CDiskRWBlock;
}
namespace OMVL {
class CRWBlock;
}
class VIMRWBlock;
struct _VIRTUAL_DRIVE_LOCATOR;

class ExtDriveList {
 public:
  // Frees every entry and the list. The disk RW blocks still listed are
  // not destroyed.
  virtual void Destroy() = 0;
  virtual uint32_t GetNumberOfDrives() = 0;
  // The disk RW block of the index-th drive added (0 first), or null; image,
  // when given, receives the drive's image RW block (untouched on null).
  virtual FDISK::CDiskRWBlock* GetDrive(uint32_t index, OMVL::CRWBlock** image) = 0;
  // Wraps image (which the new disk RW block then owns) as drive
  // driveNumber, with one reference. locator only names the drive for the
  // gate and may be null. 0, or JRV_E_NO_MEMORY when memory runs out.
  virtual uint32_t AddDrive(VIMRWBlock* image, uint32_t driveNumber,
                            _VIRTUAL_DRIVE_LOCATOR* locator, FDISK::CDiskRWBlock** out) = 0;
  // One more reference; false when the block is not listed.
  virtual bool AddDriveRef(FDISK::CDiskRWBlock* block) = 0;
  virtual VIMRWBlock* GetInternalRWBlock(FDISK::CDiskRWBlock* block) = 0;
  // Drops one reference; the last one unlists the drive and, with destroy
  // set, ends its disk RW block and image. True when the drive was unlisted.
  virtual bool RemoveDrive(FDISK::CDiskRWBlock* block, int destroy) = 0;

 protected:
  ~ExtDriveList() = default;
};

// A new, empty list, or null when memory runs out.
ExtDriveList* CreateExtDriveList();

// The process-wide list, created at the first engine call; null before.
extern ExtDriveList* g_VDList;
