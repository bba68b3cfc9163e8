// SPDX-License-Identifier: GPL-2.0-or-later
// CPartition: the refresh of an NTFS volume's boot code after a copy, a
// restore or a split (UpdateNtfsBoot) and the NT 2000 form of it
// (SetNTFS2KBootCode).
//
// The engine carries no boot code that starts the Windows loader
// (kNtfsBootCodeStartsLoader): writing its stand-in over a volume's own
// code would leave a bootable Windows unbootable, so both refreshes leave
// the volume as it is and say so in the log, whatever the settings ask.
#include <algorithm>
#include <cstring>
#include <vector>

#include "compat/omvl/omvl_volume.h"
#include "compat/omvl/services/omvl_rwblock.h"
#include "engine/base/errmap.h"
#include "engine/base/globallogs.h"
#include "engine/boot/ntfsboot.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/platform/omvl/hostservices.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/services/enginesettings.h"

namespace {

constexpr uint32_t kMaxSectorsPerCluster = 8;
constexpr uint32_t kFsTypeNtfs = 2;  // the bridge's file-system type of NTFS

bool RefusedForLoader(CPartition* p) {
  if (kNtfsBootCodeStartsLoader) return false;
  logprintf(
      "NTFS boot code of Hard Disk %u, Partition %u left as it is: the engine has no code "
      "that starts the Windows loader.\n",
      p->GetDiskNumber(), p->GetPartNumber());
  return true;
}

}  // namespace

JRV_STATUS CPartition::SetNTFS2KBootCode() {
  if (!IsNTFS() || !IsWriteEnable()) return JRV_OK;
  if (RefusedForLoader(this)) return JRV_OK;
  OMVL::CRWBlock* block = GetVolumeRWBlock(0u);
  if (!block) return m_lastError ? m_lastError : JRV_E_INTERNAL;
  const uint32_t sector = block->GetSectorSize();
  const uint32_t count = (kNtfs2KBootCodeSize + sector - 1) / sector;
  std::vector<uint8_t> buffer(static_cast<size_t>(count) * sector);
  JRV_STATUS rc = JRV_OK;
  {
    OMVL::CRWBlock::CBlockSize size(block, sector);
    rc = MapOMVLError(block->ReadBlocks(1, buffer.data(), count));
    if (rc == JRV_OK) {
      // Blocks 1 on carry the code that follows the boot sector's own.
      std::memcpy(buffer.data(), NtfsBootCode + (512 - kNtfsBootCodeAt), kNtfs2KBootCodeSize);
      rc = MapOMVLError(block->WriteBlocks(1, buffer.data(), count));
    }
  }
  ReleaseVolumeRWBlock();
  return rc;
}

JRV_STATUS CPartition::UpdateNtfsBoot(int readVolumeInfo) {
  const t_Layout* layout = EngineSettings::GetLayout();
  if (!layout || !layout->setVistaNtfsBootcode) return JRV_OK;
  if (RefusedForLoader(this)) return JRV_OK;
  JRV_STATUS rc = LockToWriteEx();
  if (rc != JRV_OK) {
    JrvError(rc, __FILE__, __LINE__);
    return rc;
  }
  if (IsWriteEnable()) {
    uint32_t sectorsPerCluster = GetClusterSize();
    bool ntfs = IsNTFS();
    if (readVolumeInfo) {
      ntfs = false;
      if (OMVL::COMVL* volume = GetVolumeOMVL(VOLACC_READ_ONLY)) {
        uint64_t freeClusters = 0, total = 0;
        uint32_t clusterBytes = 0;
        uint32_t fsType = 0, returned = 0;
        if (volume->GetVolumeInfo(&freeClusters, &total, &clusterBytes, nullptr, 2, nullptr, 0) ==
            0)
          sectorsPerCluster = clusterBytes / std::max<uint32_t>(GetSectorSize(), 1);
        ntfs = volume->FsIoControl(OMVL::FSCTL_GET_FS_TYPE, nullptr, 0, &fsType, sizeof fsType,
                                   &returned) == 0 &&
               fsType == kFsTypeNtfs;
        ReleaseVolumeOMVL();
      }
    }
    if (sectorsPerCluster <= kMaxSectorsPerCluster && ntfs) {
      if (OMVL::CRWBlock* block = GetVolumeRWBlock(0u)) {
        BreakGuard guard;
        rc = MapOMVLError(::UpdateNtfsBoot(block, OMVL_GetMemoryManager(), NTFS_BOOT_CODE_VISTA));
        ReleaseVolumeRWBlock();
      } else {
        rc = m_lastError ? m_lastError : JRV_E_INTERNAL;
      }
    }
  }
  UnLockEx();
  return rc;
}
