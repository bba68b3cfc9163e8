// SPDX-License-Identifier: GPL-2.0-or-later
// The Windows boot entries of a partition the user deletes: where they
// point is taken while the partition is still in the model, and they are
// removed from the boot stores only once the table without it has been
// written. Removing them first would leave, after a crash between the two,
// a Windows that is still on the disk with no way to start it.
#include <cstring>

#include "engine/base/globallogs.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/winrecordslink.h"

bool CDisk::DeletedBootEntriesOf(CPartition* part, DeletedBootEntries* out) {
  if (!part || !out) return false;
  // The partition whose entries point at the deleted one: itself when it
  // holds Windows, or the boot partition of a backup area it served.
  CPartition* named = part->GetRegCorrectPartOnDelete();
  CDisk* disk = named ? named->GetDisk() : nullptr;
  if (!disk) return false;
  DeletedBootEntries e;
  e.computer = disk->GetComputer();
  e.diskMbrID = disk->GetWindowsDiskSignature();
  e.startBytes = named->GetStart() * named->GetSectorSize();
  e.byGuid = winrecords::StoresByGuid(disk);
  if (e.byGuid) {
    e.diskGuid = *disk->GetDiskGUID();
    e.partGuid = *named->GetVolumeGUID();
  }
  *out = e;
  return true;
}

void CDisk::RemoveDeletedBootEntries() {
  // Taken out of the member first: the correction may commit again.
  std::vector<DeletedBootEntries> pending;
  pending.swap(m_deletedBootEntries);
  for (const DeletedBootEntries& e : pending) {
    logprintf("Deleted partition at 0x%llX of disk 0x%08X: its boot entries are removed\n",
              static_cast<unsigned long long>(e.startBytes), e.diskMbrID);
    winrecords::AfterDelete(e.computer, e.diskMbrID, e.startBytes,
                            e.byGuid ? BootEntryRef::ByGuid : BootEntryRef::ByOffset,
                            e.byGuid ? &e.diskGuid : nullptr, e.byGuid ? &e.partGuid : nullptr);
  }
}
