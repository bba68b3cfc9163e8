// SPDX-License-Identifier: GPL-2.0-or-later
// The block device over the top of a drive's layer stack: blocks of any
// size over the layers' sectors. A transfer that starts or ends inside a
// sector goes through a one-sector work buffer; the whole sectors between
// go straight to or from the caller's buffer.
#pragma once
#include <cstdint>

#include "compat/omvl/services/omvl_rwblock.h"
#include "engine/qbfrwb/src/bitmaprw.h"

namespace VDRIVE {

class BitmapRWBlock : public OMVL::CRWBlock {
 public:
  // Releases the block and the layer stack under it.
  virtual void Destroy() = 0;
  // The layers' answer, in sectors (not blocks).
  virtual uint32_t QueryAllocSectors(uint64_t first, uint64_t count, uint64_t& run,
                                     bool& allocated) = 0;

  BitmapRWBlock(const BitmapRWBlock&) = delete;
  BitmapRWBlock& operator=(const BitmapRWBlock&) = delete;

 protected:
  BitmapRWBlock() = default;
  virtual ~BitmapRWBlock() = default;
};

class CBitmapRWBlock final : public BitmapRWBlock {
 public:
  // Takes the source over; its size and write protection are read once.
  explicit CBitmapRWBlock(IBitmapRW* source);

  uint32_t ReadBlocks(const uint64_t& first, void* buffer, uint32_t count) override;
  uint32_t WriteBlocks(const uint64_t& first, const void* buffer, uint32_t count) override;
  uint32_t GetBlockSize() override { return m_blockSize; }
  void SetBlockSize(uint32_t size) override;
  uint64_t GetNumberOfBlocks() override;
  uint32_t Flush() override { return m_source->Flush(); }
  bool IsReadOnly() const override { return m_readOnly; }
  uint32_t GetSectorSize() const override { return m_sectorSize; }
  void Destroy() override;
  uint32_t QueryAllocSectors(uint64_t first, uint64_t count, uint64_t& run,
                             bool& allocated) override {
    return m_source->QueryAllocSectors(first, count, run, allocated);
  }

 private:
  ~CBitmapRWBlock() override;

  // The bytes [offset, offset + length) of the source, read or written.
  uint32_t Transfer(uint64_t offset, uint64_t length, uint8_t* data, bool write);
  // One partial sector through the work buffer.
  uint32_t TransferPartial(uint64_t sector, uint32_t within, uint32_t length, uint8_t* data,
                           bool write);
  // Whole sectors straight from or into the caller's bytes.
  uint32_t TransferWhole(uint64_t sector, uint64_t sectors, uint8_t* data, bool write);

  IBitmapRW* m_source;
  uint64_t m_sectors;
  uint32_t m_sectorSize;
  bool m_readOnly;
  uint32_t m_blockSize;
  uint8_t* m_work = nullptr;  // one sector, allocated on first use
};

// A block over the source (engine codes); on success the block owns it.
uint32_t CreateBitmapRwblock(IBitmapRW* source, BitmapRWBlock** out);

}  // namespace VDRIVE
