// SPDX-License-Identifier: GPL-2.0-or-later
// An LVM2 logical volume as one block device: requests on its 512-byte
// sectors go through its segments to the data areas of the physical
// volumes (or to the logical volumes a mirror is made of); without I/O the
// same walk translates sectors into the disk extents that hold them.
//
// Mirrored volumes are read from the first leg that holds a range and are
// never written: a write would have to reach every leg, and the legs'
// synchronisation is kept in a log this reader does not write.
#pragma once
#include <cstdint>

#include "compat/omvl/services/omvl_base.h"
#include "engine/api/fdisk/volumerwblock.h"

namespace FDISK {

class CLvmLv;

struct LVM_VOLUME2DISK_MAP {
  uint64_t DiskSector;  // 512-byte sectors from the start of the disk
  LVM_VOLUME2DISK_MAP* Next;
  uint32_t DiskIndex;
  uint32_t Sectors;
  uint32_t Reserved[3];
};

enum LvmRwMode : uint32_t {
  LVM_RW_READ = 0,
  LVM_RW_WRITE = 1,
  LVM_RW_MAP = 2,
  LVM_RW_VERIFY = 3,
};

class CLvmVolumeRW final : public CVolumeRWBlock, public OMVL::CMemBased {
 public:
  CLvmVolumeRW(OMVL::CMemoryManager* mm, CLvmLv* volume, bool readOnly);

  uint32_t ReadBlocks(const uint64_t& block, void* buffer, uint32_t count) override;
  uint32_t WriteBlocks(const uint64_t& block, const void* buffer, uint32_t count) override;
  uint32_t GetBlockSize() override { return 1u << m_blockShift; }
  void SetBlockSize(uint32_t size) override;
  uint64_t GetNumberOfBlocks() override;
  bool IsReadOnly() const override { return m_readOnly; }
  uint32_t GetSectorSize() const override { return 512; }
  uint32_t Verify(const uint64_t& block, uint32_t count) override;
  void Destroy() override;
  void SetReadWriteMode(bool readOnly) override { m_readOnly = readOnly; }

  uint32_t Init();
  uint32_t ReadWriteBlocks(uint64_t block, uint8_t* buffer, uint32_t count, uint32_t mode);
  uint32_t TranslateSectors(const uint64_t& sector, uint32_t count, OMVL::CMemoryManager* mm,
                            LVM_VOLUME2DISK_MAP** out);
  uint32_t AddMapping(uint64_t diskSector, uint32_t diskIndex, uint32_t sectors);

  OMVL::CMemoryManager* m_mm;
  CLvmLv* m_volume;
  uint32_t m_blockShift;
  uint32_t m_sectorShift;
  bool m_readOnly;
  LVM_VOLUME2DISK_MAP* m_mapping;
  OMVL::CMemoryManager* m_mappingMm;

 private:
  ~CLvmVolumeRW() = default;
};

}  // namespace FDISK

extern "C" {
uint32_t CreateLvmVolumeRWBlock(FDISK::CLvmLv* volume, FDISK::CVolumeRWBlock** block,
                                bool readOnly);
uint32_t TranslateLvmVolumeSectors(FDISK::CVolumeRWBlock* block, const uint64_t* sector,
                                   uint32_t count, OMVL::CMemoryManager* mm,
                                   FDISK::LVM_VOLUME2DISK_MAP** out);
}
