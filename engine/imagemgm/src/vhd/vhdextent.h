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
//
// The flushes are shared: new blocks' entries and the bitmaps of blocks
// already on the disk wait, staged, while data is written, and are settled
// together (a flush, the bitmaps and the entries, the footer, a flush)
// when enough data waits, when room for them runs out, and when the image
// is committed, re-linked or closed. Reads see the staged state. A cut
// loses the writes since the last settling, never the image.
//
// New blocks placed one after another by a write go out in one write of
// their bitmaps and data together, at the latest when the write returns.
#pragma once
#include <cstdint>

#include "engine/imagemgm/src/base/imalloctable.h"
#include "engine/imagemgm/src/base/imdisk.h"
#include "engine/imagemgm/src/base/imfileextent.h"
#include "engine/imagemgm/src/base/imgatheredwrites.h"
#include "engine/imagemgm/src/base/imstagedentries.h"

namespace VIM {

// What the extent shares with its disk: the footer it rewrites behind new
// blocks and the data end, where the next block goes and, once the extent
// has settled, the footer lies.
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

  uint32_t Read(uint64_t first, uint32_t count, void* buffer, uint32_t* flags) override;
  uint32_t Write(uint64_t first, uint32_t count, const void* data, uint32_t flags) override;
  uint32_t GetBlockAllocRange(uint64_t block, uint32_t offset, uint32_t* sectors,
                              bool* allocated) override;
  uint64_t GetCapacity() override { return uint64_t{m_entries} * m_sectorsPerBlock; }
  uint32_t GetBlockSize() override { return m_sectorsPerBlock; }
  // Puts what waits on the disk in its order; the footer goes behind the
  // new blocks.
  uint32_t Settle();
  // Every table entry (vhdcheck.cpp): each block whole between the headers
  // and the footer, and no two blocks over each other.
  // VIM_E_INVALID_IMAGE with *check naming the block.
  uint32_t CheckEntries(VimLayoutCheck* check);

 private:
  // The block's first sector in the file (staged or on the disk), or
  // kVhdUnallocated; an entry that points into the headers or past the
  // data is a damaged image.
  uint32_t Entry(uint64_t block, uint32_t* sector);
  uint32_t LoadBitmap(uint64_t block, uint32_t sector);
  uint64_t BlockBytes() const {
    return (uint64_t{m_bitmapSectors} + m_sectorsPerBlock) * kVhdSector;
  }
  // Grows the file, once for the new blocks of the write up to `end`, when
  // the next new block does not fit.
  uint32_t MakeRoom(uint64_t block, uint64_t end);
  uint32_t WriteNewBlock(const BlockPiece& b, const uint8_t* data, uint64_t end);
  uint32_t WriteStoredBlock(uint64_t block, uint32_t sector, uint32_t offset, uint32_t count,
                            const uint8_t* data);
  // The bitmap in m_bitmap as the new one of a block on the disk.
  uint32_t StageBitmap(uint64_t block, uint32_t sector);
  // The slot of the block's staged bitmap, or m_bitmapCount.
  uint32_t FindStagedBitmap(uint64_t block) const;
  uint32_t ReadStored(uint32_t sector, uint32_t offset, uint32_t count, uint8_t* buffer);

  static constexpr uint32_t kVhdSector = 512;

  VhdTail* m_tail;
  ImDWORDAllocTable* m_table = nullptr;
  ImStagedEntries* m_staged = nullptr;
  ImGatheredWrites* m_gathered = nullptr;  // new blocks' bitmaps and data
  uint32_t m_entries = 0;
  uint32_t m_sectorsPerBlock = 0;
  uint32_t m_bitmapSectors = 0;
  uint8_t* m_bitmap = nullptr;
  uint64_t m_cached = UINT64_MAX;  // the block whose bitmap m_bitmap holds
  // Bitmaps of blocks on the disk, changed and waiting: the block, its
  // first sector, its bitmap bytes.
  uint32_t m_bitmapCapacity = 0;
  uint32_t m_bitmapCount = 0;
  uint64_t* m_bitmapBlock = nullptr;
  uint32_t* m_bitmapSector = nullptr;
  uint8_t* m_bitmaps = nullptr;
  uint64_t m_fileEnd = 0;    // the file's size as last set
  uint64_t m_waiting = 0;    // bytes written since the last settling
  bool m_footerDue = false;  // blocks were added since the last settling
};

// Bits from `first` on (at most count) before the first one equal to value
// (bit i: byte i / 8, mask 0x80 >> i % 8).
uint32_t ScanBitmap(const uint8_t* bitmap, uint32_t first, uint32_t count, uint8_t value);
void SetBitmap(uint8_t* bitmap, uint32_t first, uint32_t count, uint8_t value);

}  // namespace VIM
