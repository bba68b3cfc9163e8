// SPDX-License-Identifier: GPL-2.0-or-later
// CComputer: the CoreStorage groups, found among the partitions of every
// disk by the group identifier each volume carries.
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/services/enginetexts.h"
#include "prim/ptrslist.h"

int CComputer::CoreStorageGetLogicalVolumesForGroup(const char* groupUuid,
                                                    PtrsList<CPartition>* out) {
  if (!out || !groupUuid || groupUuid[0] == '\0') return 0;
  for (CDisk* disk = GetFirstDisk(); disk; disk = GetNextDisk(disk))
    for (CPartition* p = disk->GetFirstPartition(); p; p = disk->GetNextPartition(p))
      if (p->IsCoreStorageLogicalVolume() &&
          EngineTexts::AreUUIDsEqual(p->GetCoreStorageGroupUuid(), groupUuid))
        out->addToTail(p);
  // 1 says that the search ran, not that it found anything: a group with no logical volume on
  // these disks also gives 1, so callers look at the list.
  return 1;
}

int CComputer::CheckCoreStoragePhysicalVolumeHostsSimpleGroup(CPartition* volume,
                                                              CPartition** logical) {
  if (!volume || !volume->IsCoreStoragePhysicalVolume()) return 0;
  PtrsList<CPartition> volumes;
  // The list only borrows the partitions, which belong to their disks; it must not delete them
  // when it goes out of scope.
  volumes.setNoDelete(true);
  if (!CoreStorageGetLogicalVolumesForGroup(volume->GetCoreStorageGroupUuid(), &volumes) ||
      volumes.getCount() != 1)
    return 0;
  // Reached with exactly one entry, so the first is the one. On a return of 0, *logical stays as
  // the caller left it.
  if (logical) *logical = volumes.begin().get();
  return 1;
}
