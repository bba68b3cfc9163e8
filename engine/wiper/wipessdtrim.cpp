// SPDX-License-Identifier: GPL-2.0-or-later
#include <memory>
#include <new>

#include "compat/omvl/services/omvl_rwblock.h"
#include "engine/base/baseobj.h"
#include "engine/base/diskbase.h"
#include "engine/base/globallogs.h"
#include "engine/base/partbase.h"
#include "engine/wiper/wipemasks.h"
#include "engine/wiper/wiperalgorithms.h"
#include "engine/wiper/wiperlink.h"
#include "mirel/errorcodes.h"
#include "mirel/mirel.h"

namespace WIPER {

namespace {
constexpr uint32_t kTrimNameMessage = 1022;
}  // namespace

CWiperSSDTrim::~CWiperSSDTrim() {
  if (m_partition) m_partition->ReleaseVolumeRWBlock();
}

uint32_t CWiperSSDTrim::Init(CBaseObj* object, IWipeBitmap* bitmap, uint8_t verifyPercent) {
  if (!object) return JRV_E_BAD_PARAMETER;
  OMVL::CRWBlock* block = nullptr;
  switch (object->GetObjType()) {
    case OBJ_TYPE_DISK: {
      auto* disk = static_cast<CDiskBase*>(object);
      m_diskNumber = static_cast<int32_t>(disk->GetDiskNumber());
      m_startSector = 0;
      block = g_wiperLink.diskRWBlock ? g_wiperLink.diskRWBlock(disk) : nullptr;
      break;
    }
    case OBJ_TYPE_BASIC_VOLUME:
    case OBJ_TYPE_DYNAMIC_VOLUME: {
      auto* part = static_cast<CPartitionBase*>(object);
      CDiskBase* disk = part->GetDisk();
      m_diskNumber = disk ? static_cast<int32_t>(disk->GetDiskNumber()) : -1;
      m_startSector = part->GetStart();
      block = part->GetVolumeRWBlock(RWBlockLoan{.readOnly = true, .lock = true});
      if (block) m_partition = part;
      break;
    }
    default:
      return JRV_E_BAD_PARAMETER;
  }
  if (!block) return object->GetLastError();
  return CWiper::Init(block, bitmap, verifyPercent);
}

uint32_t CWiperSSDTrim::GetStages(StageList& stages) {
  const uint32_t sectorSize = m_block->GetSectorSize();
  std::unique_ptr<uint8_t[]> sector(new (std::nothrow) uint8_t[sectorSize]);
  if (!sector) return JRV_E_NO_MEMORY;
  OMVL::CRWBlock::CBlockSize blockSize(m_block, sectorSize);
  const uint32_t rc = m_block->ReadBlocks(0, sector.get(), 1);
  if (rc != 0) return rc;
  stages.addToTail(
      new CWipeStage(new WIPEMASKS::CRepeatedMask(sector.get(), sectorSize), WIPE_STAGE_VERIFY));
  return 0;
}

uint32_t CWiperSSDTrim::Wipe() {
  errprintf("jrvsdk/stub1/wiper", 1095, JRV_E_NOT_IMPLEMENTED,
            "Trim SSD is not supported for this platform");
  return JRV_E_NOT_IMPLEMENTED;
}

uint32_t CWiperSSDTrim::GetWiperAlgorithmInfo(_WIPE_ALGORITHM& info) {
  info.name = getMessage(kTrimNameMessage);
  info.description = getMessage(kTrimNameMessage + 1);
  info.verifiedPasses = 1;
  info.passes = 0;
  return 0;
}

}  // namespace WIPER
