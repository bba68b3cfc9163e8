// SPDX-License-Identifier: GPL-2.0-or-later
// The boot fix of a restored disk: a firmware that reads the MBR starts
// the active partition, and a disk restored from another machine's archive
// (or from an archive of a disk that was started through another one) may
// have none. The first Windows found that carries its own boot files takes
// the mark; a partition the hidden backup partition boots through is left
// out, since that one starts the backup environment, not Windows.
#include "engine/stub1/arc/diskbootfix.h"

#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/winrecords/ntsearch.h"

namespace diskrestore {

namespace {

// The partition of the first installation that can start on its own.
CPartition* FirstStartableWindows(CDisk& disk) {
  NTSearcher searcher(0);
  if (!searcher.SearchForNTs(&disk, NtSearchOptions{.skipAccessCheck = true})) return nullptr;
  for (auto it = searcher.GetNTSearchList().begin(); it.isValid(); it++) {
    const _NT_SEARCH_ITEM* item = it.get();
    if (!item->has_wrb && (item->has_bcd || item->has_boot_ini)) return item->partition;
  }
  return nullptr;
}

}  // namespace

void MakeRestoredWindowsActive(CDisk& disk) {
  if (!CBaseObj::IsWriteEnable() || !disk.AreMbrSlotsUsed()) return;
  CPartition* active = nullptr;
  disk.DoesContainPart(0, &active);
  CPartition* backup = disk.GetBkPart();
  if (active && active != backup) return;
  CPartition* windows = FirstStartableWindows(disk);
  if (!windows || windows->IsFreeSpace() || !windows->IsPrimary()) return;
  // Each of these only marks the model; a refusal leaves the disk as the
  // restore made it, which still holds every volume.
  if (active) (void)active->MakeNotBootable(0);
  (void)windows->MakeBootable(0);
  (void)windows->UnHidePartition();
}

}  // namespace diskrestore
