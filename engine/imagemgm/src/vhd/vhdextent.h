// SPDX-License-Identifier: GPL-2.0-or-later
// The extent of a dynamic or differencing VHD image: sectors reach their
// blocks through the block allocation table; each block starts with a
// bitmap that says which of its sectors this image holds (the others come
// from the parent, or read as zeros). A block is appended where the footer
// lies when one of its sectors is first written, and the footer moves
// behind it.
//
// Crash invariant: the file always reads as the old or the new data. A new
// block's data and bitmap go first, then its table entry, then the footer,
// with a flush between; a written sector's bitmap bit is set only after
// its data is on disk. Until its entry is written a new block is unused
// space: the image opens through the footer copy at byte 0 and the block
// is skipped.
#pragma once
#include <cstdint>

#include "engine/imagemgm/src/base/imalloctable.h"
#include "engine/imagemgm/src/base/imdisk.h"
#include "engine/imagemgm/src/base/imfileextent.h"

namespace VIM {

// What the extent shares with its disk: the footer it rewrites behind new
// blocks and the data end, where the footer lies and the next block goes.
struct VhdTail {
  uint8_t* footer = nullptr;  // footerLength bytes
  uint32_t footerLength = 512;
  uint64_t dataEnd = 0;
  // The first byte a block may use: behind the headers and the table.
  uint64_t metadataEnd = 0;
};

class ImExtentVhd final : public ImFileExtent {
 public:
  ImExtentVhd(OMVL::CLog* log, OMVL::CMemoryManager* mm, ImDisk* disk, VhdTail* tail)
      : ImFileExtent(log, mm, disk, "VHD sparse extent"), m_tail(tail) {}
  ~ImExtentVhd() override;

  uint32_t Open(ImFile* file, uint64_t tableOffset, uint32_t entries, uint32_t blockBytes);

  uint32_t Read(uint64_t sector, uint32_t count, void* buffer, uint32_t* flags) override;
  uint32_t Write(uint64_t sector, uint32_t count, const void* data, uint32_t writeFlags) override;
  uint32_t GetBlockAllocRange(uint64_t block, uint32_t offset, uint32_t* sectors,
                              bool* allocated) override;
  uint64_t GetCapacity() override { return uint64_t{m_entries} * m_sectorsPerBlock; }
  uint32_t GetBlockSize() override { return m_sectorsPerBlock; }

 private:
  // The block's first sector in the file, or kVhdUnallocated; an entry
  // that points into the headers or past the data is a damaged image.
  uint32_t Entry(uint64_t block, uint32_t* sector);
  uint32_t LoadBitmap(uint64_t block, uint32_t sector);
  // Grows the file by a block (and the footer's room) at the data end.
  uint32_t AddBlock(uint32_t* sector);
  uint32_t WritePiece(uint64_t block, uint32_t sector, uint32_t offset, uint32_t count,
                      const uint8_t* data, bool isNew, bool record);
  uint32_t ReadStored(uint32_t sector, uint32_t offset, uint32_t count, uint8_t* buffer);

  VhdTail* m_tail;
  ImDWORDAllocTable* m_table = nullptr;
  uint32_t m_entries = 0;
  uint32_t m_sectorsPerBlock = 0;
  uint32_t m_bitmapSectors = 0;
  uint8_t* m_bitmap = nullptr;
  uint64_t m_cached = UINT64_MAX;  // the block whose bitmap m_bitmap holds
};

// Bits from `first` on (at most count) before the first one equal to value
// (bit i: byte i / 8, mask 0x80 >> i % 8).
uint32_t ScanBitmap(const uint8_t* bitmap, uint32_t first, uint32_t count, uint8_t value);
void SetBitmap(uint8_t* bitmap, uint32_t first, uint32_t count, uint8_t value);

}  // namespace VIM
