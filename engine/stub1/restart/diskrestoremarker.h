// SPDX-License-Identifier: GPL-2.0-or-later
// CDiskRestoreMarker: the mark of a whole-disk restore under way. Such a
// restore empties the disk's table, brings back its boot records and then
// its partitions one after another; a cut anywhere in between leaves a
// disk that is neither what it was nor the archive. The restore record of
// one partition covers only that partition's data, and the boot-record
// restore overwrites the sectors that record lives in, so this mark lives
// outside the disk: a small file in the engine's state folder, on the disk
// (written and flushed, its folder too) before the restore's first write.
// It names the disk as the disk table does (its path) and the archive by
// its GUID: never the archive's path, password or credentials. The restore
// takes it away when it ends well (or fails before it wrote); otherwise
// the next start reports the disk as unfinished (question 4), whatever
// the answer, until the same restore runs again and ends well.
#pragma once
#include <cstdint>
#include <string>

#include "mirel/errorcodes.h"

class CDisk;

class CDiskRestoreMarker {
 public:
  CDiskRestoreMarker() = default;
  ~CDiskRestoreMarker() = default;
  CDiskRestoreMarker(const CDiskRestoreMarker&) = delete;
  CDiskRestoreMarker& operator=(const CDiskRestoreMarker&) = delete;

  // Marks the disk's restore unfinished; a mark an earlier cut restore of
  // this disk left is taken over. Nothing may be written to the disk when
  // this fails.
  JRV_STATUS Start(CDisk& disk, uint64_t archiveGuid);
  // The restore ended well, or failed before it wrote: the mark goes.
  JRV_STATUS Stop();
  bool IsStarted() const { return !m_path.empty(); }

  // The mark a cut restore of the disk left: true, with the archive's
  // GUID, when one stands.
  static bool Find(CDisk& disk, uint64_t* archiveGuid);
  // The mark's file for the disk (in the engine's state folder).
  static std::string PathFor(CDisk& disk);
  // The disk's name in the mark: the disk table's path of it.
  static std::string DiskName(CDisk& disk);

 private:
  std::string m_path;
};
