// SPDX-License-Identifier: GPL-2.0-or-later
// A dynamic volume as one block device. Requests on the volume's 512-byte
// sectors are cut at plex, stripe and extent boundaries and carried out on
// the member disks; run without I/O the same walk translates a range of
// the volume into the disk extents that hold it.
//
// Mirrors: a read comes from the first plex that serves it; a write goes
// to every plex in turn. A plex that a write failed on, or that a failing
// write left behind while another plex took the data, is marked stale in
// the model and is never read again (its copy is out of date).
#pragma once
#include <cstdint>

#include "compat/omvl/services/omvl_base.h"
#include "engine/api/fdisk/volumerwblock.h"
#include "engine/fdisk/src/layout/objlist.h"

namespace FDISK {

class CLdmVolume;
class CLdmPlex;
class CLdmPartition;
class CLdmVolumeRW;

// One disk extent of a translated range.
struct LDM_VOLUME2DISK_MAP {
  uint64_t DiskSector;  // the disk's own sectors from the start of the disk
  LDM_VOLUME2DISK_MAP* Next;
  uint32_t DiskIndex;
  uint32_t Sectors;  // the disk's own sectors
  uint32_t Reserved1;
  uint32_t Reserved2;
  uint32_t Plex;
};

enum LdmRwMode : uint32_t {
  LDM_RW_READ = 0,
  LDM_RW_WRITE = 1,
  LDM_RW_MAP = 2,
  LDM_RW_VERIFY = 3,
};

// The reader of one plex: simple, spanned, and the base of the others.
class CPlexRW : public OMVL::CMemBased {
 public:
  explicit CPlexRW(OMVL::CMemoryManager* mm);
  virtual ~CPlexRW();
  virtual uint32_t ReadWriteLdm(uint64_t sector, uint32_t count, uint8_t* buffer, uint32_t mode);
  virtual uint32_t Init(CLdmVolumeRW* owner, CLdmPlex* plex, uint32_t number);

  // A request inside one column of the plex (column sectors).
  uint32_t ReadWritePartitionsByIndex(uint64_t sector, uint32_t count, uint8_t* buffer,
                                      uint32_t mode, uint32_t column);
  uint32_t ReadWritePartition(CLdmPartition* part, uint64_t sector, uint32_t count, uint8_t* buffer,
                              uint32_t mode, uint32_t* done);

  ObjLink<CPlexRW> m_link;
  CLdmVolumeRW* m_owner;
  CLdmPlex* m_plex;
  uint32_t m_number;
};

class CPlexStripeRW final : public CPlexRW {
 public:
  explicit CPlexStripeRW(OMVL::CMemoryManager* mm) : CPlexRW(mm) {}
  uint32_t ReadWriteLdm(uint64_t sector, uint32_t count, uint8_t* buffer, uint32_t mode) override;
  uint32_t Init(CLdmVolumeRW* owner, CLdmPlex* plex, uint32_t number) override;
};

// RAID-5: N columns, rows of N - 1 data units and one parity unit.
class CPlexStripeParityRW final : public CPlexRW {
 public:
  explicit CPlexStripeParityRW(OMVL::CMemoryManager* mm);
  ~CPlexStripeParityRW() override;
  uint32_t ReadWriteLdm(uint64_t sector, uint32_t count, uint8_t* buffer, uint32_t mode) override;
  uint32_t Init(CLdmVolumeRW* owner, CLdmPlex* plex, uint32_t number) override;

  uint32_t m_columns;
  uint8_t** m_buffers;
  int32_t m_missing;  // -1: every column present

 private:
  uint32_t ReadColumn(uint32_t column, uint64_t sector, uint32_t count);
};

class CLdmVolumeRW final : public CVolumeRWBlock, public OMVL::CMemBased {
 public:
  explicit CLdmVolumeRW(OMVL::CMemoryManager* mm);

  uint32_t ReadBlocks(const uint64_t& block, void* buffer, uint32_t count) override;
  uint32_t WriteBlocks(const uint64_t& block, const void* buffer, uint32_t count) override;
  uint32_t GetBlockSize() override { return 1u << m_blockShift; }
  void SetBlockSize(uint32_t size) override;
  uint64_t GetNumberOfBlocks() override;
  bool IsReadOnly() const override { return m_readOnly; }
  uint32_t GetSectorSize() const override { return 1u << m_sectorShift; }
  uint32_t DiscardBlocks(const uint64_t&, uint32_t) override { return 0; }
  uint32_t Verify(const uint64_t& block, uint32_t count) override;
  void Destroy() override;
  void SetReadWriteMode(bool readOnly) override { m_readOnly = readOnly; }
  virtual uint32_t DiscardRange(uint64_t, uint64_t) { return 0; }

  uint32_t Init(CLdmVolume* volume, bool readOnly);
  uint32_t ReadWriteBlocks(uint64_t block, uint8_t* buffer, uint32_t count, uint32_t mode);
  uint32_t TranslateLdm2Lsn(uint64_t sector, uint32_t count, OMVL::CMemoryManager* mm,
                            LDM_VOLUME2DISK_MAP** out);
  uint32_t AddMapping(uint64_t diskSector, uint32_t diskIndex, uint32_t sectors, uint32_t plex);

  OMVL::CMemoryManager* m_mm;
  ObjList<CPlexRW> m_readers;
  CLdmVolume* m_volume;
  uint32_t m_blockShift;
  uint32_t m_sectorShift;
  bool m_readOnly;
  LDM_VOLUME2DISK_MAP* m_mapping;
  OMVL::CMemoryManager* m_mappingMm;

 private:
  ~CLdmVolumeRW();
  uint32_t Mirror(uint64_t sector, uint32_t count, uint8_t* buffer, uint32_t mode);
};

}  // namespace FDISK

extern "C" {
uint32_t CreateLdmVolumeRWBlock(FDISK::CLdmVolume* volume, FDISK::CVolumeRWBlock** block,
                                bool readOnly);
// The byte range as mapping entries from mm (first entry in *out; the
// caller frees each entry to mm).
uint32_t TranslateLdmVolumeBytes(FDISK::CVolumeRWBlock* block, const uint64_t* firstByte,
                                 const uint64_t* bytes, OMVL::CMemoryManager* mm,
                                 FDISK::LDM_VOLUME2DISK_MAP** out);
}
