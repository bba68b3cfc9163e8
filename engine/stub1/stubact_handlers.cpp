// SPDX-License-Identifier: GPL-2.0-or-later
// Routing of the disk and partition codes whose handlers live in
// stubact_*.cpp. Each handler checks its own block (null, then length)
// before it reads a field, so the dispatcher hands blocks on unchecked.
#include "engine/stub1/stubman.h"

JRV_STATUS CStubMan::ServeHandlers(int32_t code, void* block, uint32_t length,
                                   _STUBACTION* stored) {
  switch (code) {
    case 11: return UpdateMBR(block, length, stored);
    case 18: return GetAddressInfo(block, length);
    case 19: return PreserveMBR(block, length, stored);
    case 21: return GetDiskHandle(block, length);
    case 24: return GetSetDiskLayout(false, block, length, stored);
    case 25: return GetSetDiskLayout(true, block, length, stored);
    case 36: return CheckDiskLayout(block, length, stored);
    case 181: return CheckFS(block, length, stored);
    case 183: return PartSetType(block, length, stored);
    case 184: return GetPartIndex(block, length);
    case 290: return GetPrimarySlots(block, length);
    case 291: return SetPrimarySlots(block, length, stored);
    case 327: return FixFS(block, length, stored);
    case 523: return CorrectBootRecord(block, length, stored);
    case 527: return GetNeighbourPartition(block, length);
    case 543: return GetRedistributeInfo(block, length);
    case 544: return RedistributePartitions(block, length, stored);
    default: return kNotHere;
  }
}
