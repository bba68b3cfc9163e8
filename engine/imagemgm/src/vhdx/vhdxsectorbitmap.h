// SPDX-License-Identifier: GPL-2.0-or-later
// The sector bitmaps of a differencing VHDX image. A bitmap on file is
// seen through a 4 KiB window that is written back when it is dirty and
// another window is needed, when it is flushed or when it goes
// (BitmapProxy). One sector bitmap block of 1 MiB covers 2^23 sectors and
// is made, zero-filled, on its first change (SectorBitmap); all of them
// together are one bitmap over every virtual sector (ConcatenatedSector-
// Bitmap). A set bit means the sector of a partially present block is
// stored in this file, a clear one that it comes from the parent. Bit n is
// bit n % 8 of byte n / 8, least significant first.
//
// Everything read from the file is untrusted: a bitmap block must lie
// inside the file, on a whole MiB, apart from the head and the regions.
#pragma once
#include <cstdint>

#include "compat/omvl/services/omvl_fileio.h"
#include "engine/imagemgm/src/base/imbase.h"
#include "engine/imagemgm/src/vhdx/vhdxallocator.h"
#include "engine/imagemgm/src/vhdx/vhdxbat.h"

namespace VIM::VHDX {

class IBitmap : public ImBase {
 public:
  using ImBase::ImBase;
  virtual uint32_t GetBitState(uint64_t bit, bool& set) = 0;
  // offset: from start, the first bit that is set (used) or clear (not
  // used) among count bits; count when there is none.
  virtual uint32_t LookupBit(uint64_t start, uint64_t count, bool used, uint64_t& offset) = 0;
  virtual uint32_t SetBitSequence(uint64_t start, uint64_t count, bool set) = 0;
  virtual uint64_t GetCapacity() = 0;
  virtual uint32_t FlushCache() = 0;
};

class BitmapProxy : public IBitmap {
 public:
  using IBitmap::IBitmap;
  ~BitmapProxy() override;
  // A bitmap of `size` bytes at `offset` of the file, seen through a
  // window of `window` bytes; a dirty window of the bitmap bound before is
  // written back first.
  uint32_t Init(OMVL::IFile* file, uint64_t offset, uint64_t size, uint32_t window);
  uint32_t GetBitState(uint64_t bit, bool& set) override;
  uint32_t LookupBit(uint64_t start, uint64_t count, bool used, uint64_t& offset) override;
  uint32_t SetBitSequence(uint64_t start, uint64_t count, bool set) override;
  uint64_t GetCapacity() override { return m_size * 8; }
  uint32_t FlushCache() override;
  // Makes the window hold byte `index` of the bitmap.
  uint32_t ReplaceWindow(uint64_t index);

 private:
  uint32_t WriteBack();

  OMVL::IFile* m_file = nullptr;
  uint64_t m_offset = 0;
  uint64_t m_size = 0;
  uint8_t* m_window = nullptr;
  uint32_t m_windowSize = 0;
  uint64_t m_windowStart = 0;
  bool m_valid = false;
  bool m_dirty = false;
};

// One sector bitmap block: bits relative to the block (below 2^23).
class SectorBitmap : public BitmapProxy {
 public:
  static constexpr uint64_t kBitsPerPart = uint64_t{1} << 23;
  static constexpr uint32_t kPartBytes = 0x100000;
  static constexpr uint32_t kWindowBytes = 4096;

  using BitmapProxy::BitmapProxy;
  // file: the one bitmap changes go through (the log's face when the image
  // is writable); reserved: what no bitmap block may overlap.
  uint32_t Init(OMVL::IFile* file, VhdxBat* bat, IAllocater* allocator, uint64_t part,
                const ReservedRanges* reserved);
  uint32_t SwitchToAnotherPart(uint64_t part, bool force);
  uint32_t GetBitState(uint64_t bit, bool& set) override;
  uint32_t LookupBit(uint64_t start, uint64_t count, bool used, uint64_t& offset) override;
  // A part that is not present is made first when a bit is to be set; its
  // bits are all clear already, so clearing them needs none.
  uint32_t SetBitSequence(uint64_t start, uint64_t count, bool set) override;
  // A zero-filled block for the current part, on the disk before its
  // entry names it.
  uint32_t Allocate();
  uint32_t Unallocate();
  uint64_t GetCurrentBitmapPartId() const { return m_part; }

 private:
  OMVL::IFile* m_work = nullptr;
  VhdxBat* m_bat = nullptr;
  IAllocater* m_allocator = nullptr;
  const ReservedRanges* m_reserved = nullptr;
  uint64_t m_part = 0;
  uint32_t m_state = SB_BLOCK_NOT_PRESENT;
};

// Every sector bitmap block as one bitmap: bit = virtual sector.
class ConcatenatedSectorBitmap : public IBitmap {
 public:
  ConcatenatedSectorBitmap(OMVL::CMemoryManager* mm, OMVL::CLog* log)
      : IBitmap(mm, log), m_part(mm, log) {}
  uint32_t Init(VhdxBat* bat, OMVL::IFile* file, IAllocater* allocator, uint64_t capacity,
                const ReservedRanges* reserved);
  uint32_t GetBitState(uint64_t sector, bool& set) override;
  uint32_t LookupBit(uint64_t start, uint64_t count, bool used, uint64_t& offset) override;
  uint32_t SetBitSequence(uint64_t start, uint64_t count, bool set) override;
  uint64_t GetCapacity() override { return m_capacity; }
  uint32_t FlushCache() override { return m_part.FlushCache(); }

 private:
  SectorBitmap m_part;
  VhdxBat* m_bat = nullptr;
  uint64_t m_capacity = 0;
};

}  // namespace VIM::VHDX
