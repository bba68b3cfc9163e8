// SPDX-License-Identifier: GPL-2.0-or-later
// The mirror slots of a hybrid MBR put back in place (hybridwrite.h).
#include "engine/fdisk/hybridwrite.h"

#include <memory>
#include <new>

#include "engine/api/fdisk/fdiskstatus.h"
#include "engine/fdisk/mbrrecord.h"

namespace FDISK {

namespace {

// One sector at 0, read or written in units of the disk's sectors; the
// block size the caller had is given back.
uint32_t HybridSectorZero(CDiskRWBlock* disk, uint8_t* buffer, bool write) {
  const uint32_t blockSize = disk->GetBlockSize();
  const uint32_t sectorSize = disk->GetSectorSize();
  if (sectorSize && blockSize != sectorSize) disk->SetBlockSize(sectorSize);
  const uint32_t status = write ? disk->WriteBlocks(0, buffer, 1) : disk->ReadBlocks(0, buffer, 1);
  if (sectorSize && blockSize != sectorSize) disk->SetBlockSize(blockSize);
  return status;
}

}  // namespace

uint32_t PutHybridSlots(CDiskRWBlock* disk, const HybridSlotEntry* entries, size_t count,
                        const HybridSlotsOptions& options, bool* changed) {
  if (changed) *changed = false;
  if (!disk || !changed || (count && !entries)) return FDISK_E_INVALID_PARAMETER;
  for (size_t i = 0; i < count; ++i)
    if (entries[i].slot >= kMbrEntryCount) return FDISK_E_INVALID_PARAMETER;
  const uint32_t sectorSize = disk->GetSectorSize();
  const std::unique_ptr<uint8_t[]> sector(new (std::nothrow)
                                              uint8_t[sectorSize < 512 ? 512 : sectorSize]());
  if (!sector) return FDISK_E_NO_MEMORY;
  if (const uint32_t status = HybridSectorZero(disk, sector.get(), false)) return status;
  MbrTable table = TakeMbrTable(sector.get());
  for (size_t i = 0; i < count; ++i) *table.Slot(entries[i].slot) = entries[i].entry;
  if (SameMbrTable(sector.get(), table)) return FDISK_OK;
  PutMbrTable(sector.get(), table);
  if (options.write)
    if (const uint32_t status = HybridSectorZero(disk, sector.get(), true)) return status;
  *changed = true;
  return FDISK_OK;
}

}  // namespace FDISK
