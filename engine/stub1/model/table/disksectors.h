// SPDX-License-Identifier: GPL-2.0-or-later
// A disk of the model as the partition-table library's writers of sector 0
// and of the extended boot records see it: their transfers go through the
// disk's own, so a simulated step writes nothing and every status is the
// engine's.
#pragma once
#include "engine/api/fdisk/sectordevice.h"

class CDisk;

class CDiskSectors final : public FDISK::CSectorDevice {
 public:
  explicit CDiskSectors(CDisk* disk) : m_disk(disk) {}
  uint32_t SectorSize() const override;
  uint32_t ReadSectors(uint64_t first, uint32_t count, void* buffer) override;
  uint32_t WriteSectors(uint64_t first, uint32_t count, const void* buffer) override;

 private:
  CDisk* m_disk;
};
