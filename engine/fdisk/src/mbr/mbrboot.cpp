// SPDX-License-Identifier: GPL-2.0-or-later
// Disk signatures, the boot code of sector 0 and clearing stale boot
// sectors.
#include <cstring>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_rwblock.h"
#include "compat/omvl/services/omvl_services.h"
#include "engine/api/fdisk/mbrsector.h"
#include "engine/fdisk/mbrrecord.h"
#include "engine/fdisk/sectorzero.h"
#include "engine/fdisk/src/layout/dlbuffer.h"
#include "engine/fdisk/src/layout/dlstatus.h"
#include "engine/fdisk/src/mbr/blocksectors.h"
#include "engine/fdisk/src/mbr/mbrdisk.h"

namespace FDISK {

namespace {

uint32_t SectorSizeOf(OMVL::CRWBlock* block) {
  const uint32_t size = block->GetSectorSize();
  return size > 512 ? size : 512;
}

}  // namespace

uint32_t GetNewSignature(CDiskRWBlock* disk) {
  // Zeroed first: a block that succeeds without writing gives the fallback.
  uint8_t id[16] = {};
  uint32_t returned = 0;
  uint32_t sum = 0;
  if (disk->IoCtl(DISKRW_IOCTL_NEW_DISK_ID, nullptr, 0, id, sizeof id, &returned) == FDISK_OK) {
    for (int i = 0; i < 4; ++i) sum += le::u32(id + 4 * i);
  }
  if (sum != 0) return sum;
  // Differs between the disks of one process.
  const auto address = reinterpret_cast<uintptr_t>(disk);
  const auto folded = static_cast<uint32_t>(address ^ (static_cast<uint64_t>(address) >> 32));
  return folded ? folded : 1;
}

uint32_t CreateMbrBootCode(OMVL::CRWBlock* block, OMVL::CMemoryManager* /*mm*/, bool force) {
  const uint32_t sectorSize = SectorSizeOf(block);
  block->SetBlockSize(sectorSize);
  CBlockSectors sectors(block, sectorSize);
  CSectorZero zero;
  // A sector 0 that cannot be read is made anew.
  if (zero.Read(sectors) != FDISK_OK)
    zero.Clear(sectorSize);
  else if (!force && zero.HasBootSignature())
    return FDISK_OK;
  zero.PutBootCode(s_MbrBootCode);
  const uint32_t status = zero.Write(sectors);
  if (status) FDISK_DL_ERROR(status);
  return status;
}

uint32_t ClearBoot(OMVL::CRWBlock* block, OMVL::CMemoryManager* mm, uint64_t offset) {
  const uint32_t sectorSize = SectorSizeOf(block);
  if (offset % sectorSize) {
    FDISK_DL_ERROR(FDISK_E_MISALIGNED);
    return FDISK_E_MISALIGNED;
  }
  DlBuffer zeros(mm, 3 * sectorSize);
  if (!zeros) {
    FDISK_DL_ERROR(OMVL::OMVL_E_NO_MEMORY);
    return OMVL::OMVL_E_NO_MEMORY;
  }
  block->SetBlockSize(sectorSize);
  const uint32_t status = block->WriteBlocks(offset / sectorSize, zeros.get(), 3);
  if (status) FDISK_DL_ERROR(status);
  return status;
}

}  // namespace FDISK
