// SPDX-License-Identifier: GPL-2.0-or-later
// Routing of the disk and partition codes whose handlers live in
// stubact_*.cpp. Each handler checks its own block (null, then length)
// before it reads a field, so the dispatcher hands blocks on unchecked.
#include "engine/api/actcodes.h"
#include "engine/stub1/manager/stubman.h"

JRV_STATUS CStubMan::ServeHandlers(int32_t code, void* block, uint32_t length,
                                   _STUBACTION* stored) {
  switch (static_cast<ActCode>(code)) {
    case ActCode::getDiskInfo:
      return GetDiskInfoAct(block, length);
    case ActCode::getPartitionHandle:
      return GetPartitionHandleAct(block, length);
    case ActCode::getPartitionInfo:
      return GetPartitionInfoAct(block, length);
    case ActCode::buildPcHandle:
      return BuildPCHandleAct(block, length);
    case ActCode::updateMBR:
      return UpdateMBR(block, length, stored);
    case ActCode::getAddressInfo:
      return GetAddressInfo(block, length);
    case ActCode::preserveMBR:
      return PreserveMBR(block, length, stored);
    case ActCode::getDiskHandle:
      return GetDiskHandle(block, length);
    case ActCode::getDiskLayout:
      return GetSetDiskLayout(false, block, length, stored);
    case ActCode::setDiskLayout:
      return GetSetDiskLayout(true, block, length, stored);
    case ActCode::checkDiskLayout:
      return CheckDiskLayout(block, length, stored);
    case ActCode::checkFilesystem:
      return CheckFS(block, length, stored);
    case ActCode::setPartitionType:
      return PartSetType(block, length, stored);
    case ActCode::getPartitionIndex:
      return GetPartIndex(block, length);
    case ActCode::getPrimarySlots:
      return GetPrimarySlots(block, length);
    case ActCode::setPrimarySlots:
      return SetPrimarySlots(block, length, stored);
    case ActCode::checkAndRepairFileSystem:
      return FixFS(block, length, stored);
    case ActCode::correctBootRecord:
      return CorrectBootRecord(block, length, stored);
    case ActCode::getNeighbourPartition:
      return GetNeighbourPartition(block, length);
    case ActCode::getRedistributeInfo:
      return GetRedistributeInfo(block, length);
    case ActCode::redistributePartition:
      return RedistributePartitions(block, length, stored);
    default:
      return kNotHere;
  }
}
