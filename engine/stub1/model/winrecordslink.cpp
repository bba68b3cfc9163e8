// SPDX-License-Identifier: GPL-2.0-or-later
// The model's link to the Windows records (winrecordslink.h).
#include "engine/stub1/model/winrecordslink.h"

// Forwards the model's questions and change notices through one shared table of function pointers;
// each wrapper tests its own pointer, so a partly filled table works too. The pointers start as
// compile-time nulls, set before any dynamic initializer runs, so entries filled in during loading
// are not wiped by this definition.
WinRecordsLink g_winRecordsLink;

namespace winrecords {

std::vector<WindowsFound> WindowsOn(CPartition* part, WindowsProbe probe) {
  if (!g_winRecordsLink.windowsOn) return {};
  return g_winRecordsLink.windowsOn(part, probe);
}

bool StoreNames(CPartition* withStore, CPartition* lookedFor) {
  // False also covers an unset pointer, so it does not prove that a store was searched.
  return g_winRecordsLink.storeNames && g_winRecordsLink.storeNames(withStore, lookedFor);
}

bool StoresByGuid(CDisk* disk) {
  return g_winRecordsLink.storesByGuid && g_winRecordsLink.storesByGuid(disk);
}

void AfterMoveOrResize(CPartition* part, uint64_t oldStartBytes, uint64_t oldLengthBytes) {
  if (g_winRecordsLink.afterMoveOrResize)
    g_winRecordsLink.afterMoveOrResize(part, oldStartBytes, oldLengthBytes);
}

void AfterUndelete(CPartition* part) {
  if (g_winRecordsLink.afterUndelete) g_winRecordsLink.afterUndelete(part);
}

void AfterDelete(CComputer* computer, uint32_t diskMbrID, uint64_t startBytes, BootEntryRef ref,
                 const _GUID* diskGuid, const _GUID* partGuid) {
  if (g_winRecordsLink.afterDelete)
    g_winRecordsLink.afterDelete(computer, diskMbrID, startBytes, ref, diskGuid, partGuid);
}

std::unique_ptr<StyleChangeRefs> TakeRefs(CDisk* disk) {
  if (!g_winRecordsLink.takeRefs) return nullptr;
  return g_winRecordsLink.takeRefs(disk);
}

void AfterToMbr(CDisk* disk, StyleChangeRefs* before, const ConversionFix& fix) {
  // The references in before can be null, as TakeRefs returns null when its own pointer is unset;
  // they are passed on unchecked.
  if (g_winRecordsLink.afterToMbr) g_winRecordsLink.afterToMbr(disk, before, fix);
}

void AfterToGpt(CDisk* disk, StyleChangeRefs* before, const ConversionFix& fix) {
  if (g_winRecordsLink.afterToGpt) g_winRecordsLink.afterToGpt(disk, before, fix);
}

}  // namespace winrecords
