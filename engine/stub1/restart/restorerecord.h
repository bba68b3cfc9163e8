// SPDX-License-Identifier: GPL-2.0-or-later
// CRestoreRecord: the restart record of an archive's restore onto a
// partition. A restore cut off while it writes leaves a partition that is
// neither what it was nor the archive: the record in sector 0 says so to
// the next start, which reports it (question 4) and keeps it, whatever the
// answer, until the restore onto that partition is run again and ends
// well. It keeps only the archive's GUID and the partition's place: never
// the archive's path, password or credentials.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/stub1/model/disk/restartsaver.h"
#include "mirel/errorcodes.h"
#include "prim/byteorder.h"

class CDisk;
class CPartition;

#pragma pack(push, 1)
// The record's spare bytes while a restore stands in it.
struct RestorePlan {
  uint8_t magic[4];  // kRestorePlanMagic
  le::U32 guidLow;   // the archive's GUID
  le::U32 guidHigh;
  le::U64 firstSector;  // the target partition's place
  le::U64 lastSector;   // inclusive
};
#pragma pack(pop)
static_assert(sizeof(RestorePlan) == 28);
static_assert(offsetof(RestorePlan, firstSector) == 12);
static_assert(sizeof(RestorePlan) <= kRestartPlanSize);
inline constexpr uint8_t kRestorePlanMagic[4] = {'R', 'R', 's', 't'};

// Whether the bytes are a plan this code wrote.
bool IsRestorePlan(const RestorePlan& plan);

class CRestoreRecord {
 public:
  CRestoreRecord() = default;
  ~CRestoreRecord() = default;
  CRestoreRecord(const CRestoreRecord&) = delete;
  CRestoreRecord& operator=(const CRestoreRecord&) = delete;

  // Marks the target unfinished before the restore's first write. A
  // record of an earlier restore onto the same place is taken over, so
  // that this restore's Stop clears it; any other record stands under
  // this one and stays when it stops.
  JRV_STATUS Start(CPartition* target, uint64_t archiveGuid);
  // The restore ended well, or failed before it wrote: the mark goes.
  JRV_STATUS Stop();
  bool IsStarted() const { return m_started; }

  // Which records a whole-disk restore takes away before it writes.
  enum class CutRecords {
    restoreOnly,  // a partition's restore record
    // also a step of the growth that ends a spread restore of the whole
    // disk (a resize, or an entry still to be written back), when the
    // disk's mark says that restore was cut off: the restore run again
    // replaces every partition such a record names
    withGrowth,
  };
  // Takes away the record a cut restore left on the disk, before a restore
  // of the whole disk replaces the partition it names: the disk's boot
  // records are written back over the record's sectors, and a record left
  // standing there would be read from another operation's bytes. Records
  // of other operations are left alone.
  static JRV_STATUS ClearCutRestore(CDisk* disk, CutRecords which = CutRecords::restoreOnly);

 private:
  CJrvRestartSaver m_saver;
  bool m_started = false;
};
