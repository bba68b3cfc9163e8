// SPDX-License-Identifier: GPL-2.0-or-later
// The RW block over one partition of a disk object: block 0 is the
// partition's first sector, and nothing outside the partition is reached.
#pragma once
#include <cstdint>

#include "engine/api/fdisk/volumerwblock.h"
#include "engine/platform/disks/dprms.h"
#include "engine/platform/rwblocks/biorwblock.h"

class CPartitionBase;
class CDiskBase;

class CPartRWBlock : public FDISK::CVolumeRWBlock {
 public:
  explicit CPartRWBlock(bool readOnly) : m_block(readOnly) {}
  CPartRWBlock(const CPartRWBlock&) = delete;
  CPartRWBlock& operator=(const CPartRWBlock&) = delete;

  uint32_t ReadBlocks(const uint64_t& first, void* buffer, uint32_t count) override;
  uint32_t WriteBlocks(const uint64_t& first, const void* buffer, uint32_t count) override;
  uint32_t GetBlockSize() override { return m_block.GetBlockSize(); }
  void SetBlockSize(uint32_t size) override { m_block.SetBlockSize(size); }
  uint64_t GetNumberOfBlocks() override { return m_block.GetNumberOfBlocks(); }
  uint32_t Flush() override { return m_block.Flush(); }
  bool IsReadOnly() const override;
  uint32_t GetSectorSize() const override { return m_block.GetSectorSize(); }
  uint32_t Verify(const uint64_t& first, uint32_t count) override {
    return m_block.Verify(first, count);
  }
  // Answers the library's question where the window lies on its disk
  // (OMVL::RWBLOCK_IOCTL_DISK_START): a move puts that place into the
  // volume's own record of it; and on which descriptor and at which byte
  // offset (OMVL::RWBLOCK_IOCTL_HOST_FILE), so that a move reads ahead on
  // a thread of its own while it writes. Every other code is not
  // supported.
  uint32_t IoControl(uint32_t code, const void* in, uint32_t inLength, void* out,
                     uint32_t outLength, uint32_t* returned) override;
  void Destroy() override { delete this; }
  void SetReadWriteMode(bool readOnly) override;

  // JRV_E_BAD_PARAMETER for an absent or dead partition, JRV_E_INTERNAL for one without a
  // disk, else the window's own result.
  virtual uint32_t Create(CPartitionBase* partition);
  virtual ~CPartRWBlock() = default;

 protected:
  // The window [start, end) of disk.
  uint32_t CreateWindow(CDiskBase* disk, uint64_t start, uint64_t end);

  mutable CBIORWBlock m_block;

 private:
  // The disk object's parameter record as it was when the window was
  // made; the disk hands out copies only.
  dprms_ m_diskParams{};
};
