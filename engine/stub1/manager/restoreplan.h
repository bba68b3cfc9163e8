// SPDX-License-Identifier: GPL-2.0-or-later
// The values one restore planning works with, and its ways of restoring a
// partition archive: into a dynamic volume, and by re-creating the
// partition (clear the place, size it, make room in the extended
// partition, create, restore, move to the requested place).
#pragma once
#include <cstdint>

#include "engine/api/actblocks_backup.h"
#include "engine/stub1/arc/arcinfo.h"
#include "mirel/errorcodes.h"

class CArchive;
class CDisk;
class CPartition;

// What is kept of a partition deleted to be re-created, so that the new
// one looks to the user as the old one did.
struct ReplacedPartition {
  bool replaced = false;
  bool hidden = false;
  bool bootable = false;
  uint16_t letter = 0;
  uint64_t start = 0;
};

struct PartRestorePlan {
  CArchive* archive = nullptr;
  // The archive's copy of the caller's parameters: the requested start
  // and size are filled in or lowered here. A restore without stored
  // parameters points at a zeroed block of the plan's own.
  _RESTORE_INFO* stored = nullptr;
  bool haveStored = false;
  _RESTORE_INFO* caller = nullptr;  // offset 12 receives the restored partition
  CPartition* target = nullptr;
  CDisk* disk = nullptr;
  _GET_ARCHIVE_INFO record{};
  bool asIs = false;

  uint64_t needed = 0;           // sectors of the new partition
  uint64_t minimal = 0;          // what the archived file system can be shrunk to
  uint8_t type = 0;              // MBR partition type of the new partition
  bool rwBlocks = false;         // the archive file can be read out of order
  bool useLibrary = false;       // the file-system library writes the volume
  bool fileCopy = false;         // ... file by file
  CPartition* holder = nullptr;  // the partition that holds the archive file

  ReplacedPartition replaced;
  CPartition* place = nullptr;  // where the new partition is created
  uint64_t placeEnd = 0;
  CPartition* made = nullptr;

  uint32_t Flags() const { return stored->flags; }
  uint64_t RequestedStart() const { return stored->start; }
  uint64_t RequestedSize() const { return stored->size; }
};

namespace restoreplan {

// The needed and minimal sizes, the partition type and the archive's
// access, from the archive's information record.
void SetValues(PartRestorePlan& plan);
// A volume of a dynamic disk takes the archive as it stands.
JRV_STATUS IntoDynamicVolume(PartRestorePlan& plan);
// A partition of a basic disk of exactly the archived size takes it in
// place; anything else is re-created. Errors end the steps; the closing
// step (boot correction, mount) runs in any case.
JRV_STATUS IntoBasicDisk(PartRestorePlan& plan, JRV_STATUS earlier);

}  // namespace restoreplan
