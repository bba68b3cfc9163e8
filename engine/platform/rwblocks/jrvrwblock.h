// SPDX-License-Identifier: GPL-2.0-or-later
// The RW block over one whole physical disk, named by its index in the disk
// table. Besides sectors it answers the disk controls of the partition-table
// library: a new disk identifier, the disk information and the disk
// parameter record.
#pragma once
#include <cstdint>

#include "engine/fdisk/blocks/diskinformation.h"
#include "engine/fdisk/blocks/diskrwblock.h"
#include "engine/platform/disks/dprms.h"
#include "engine/platform/rwblocks/biorwblock.h"

class CJrvRWBlock final : public FDISK::CDiskRWBlock {
 public:
  explicit CJrvRWBlock(bool readOnly);
  CJrvRWBlock(const CJrvRWBlock&) = delete;
  CJrvRWBlock& operator=(const CJrvRWBlock&) = delete;

  uint32_t ReadBlocks(const uint64_t& first, void* buffer, uint32_t count) override;
  uint32_t WriteBlocks(const uint64_t& first, const void* buffer, uint32_t count) override;
  uint32_t GetBlockSize() override { return m_block.GetBlockSize(); }
  void SetBlockSize(uint32_t size) override { m_block.SetBlockSize(size); }
  uint64_t GetNumberOfBlocks() override { return m_block.GetNumberOfBlocks(); }
  uint32_t Flush() override { return m_block.Flush(); }
  bool IsReadOnly() const override;
  uint32_t GetSectorSize() const override { return m_params.blockSize; }
  uint32_t Verify(const uint64_t& first, uint32_t count) override {
    return m_block.Verify(first, count);
  }
  void Destroy() override { delete this; }
  void SetReadWriteMode(bool readOnly) override;
  uint32_t IoCtl(FDISK::DISKRW_IOCONTROL code, const void* in, uint32_t inLength, void* out,
                 uint32_t outLength, uint32_t* returned) override;

  // Opens the disk with that table index: 0, or the status of the failing
  // step (JRV_E_NO_SUCH_DISK for an index the table does not hold).
  virtual uint32_t Create(uint32_t diskIndex);

 private:
  ~CJrvRWBlock() = default;

  // The settings may replace the geometry that the disk information shows
  // (not the one transfers use).
  uint32_t OverrideGeometry();
  void NewDiskId(uint8_t* out);

  dprms_ m_params{};
  FDISK::DISK_INFORMATION m_info{};
  mutable CBIORWBlock m_block;
  uint32_t m_idSeed;
};
