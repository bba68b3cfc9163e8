// SPDX-License-Identifier: GPL-2.0-or-later
// The VHDX block allocation table: one 64-bit entry per payload block, a
// sector bitmap entry after every chunk of payload entries, read through a
// window of 2,048 entries and written straight through (through the log
// when the image is writable: the disk hands the table that face of the
// file). The entries of new data blocks may be held back in memory and
// written together (DeferEntryForDataBlock, CommitDeferred).
#pragma once
#include <cstdint>

#include "engine/imagemgm/src/base/imalloctable.h"
#include "engine/imagemgm/src/vhdx/vhdxformat.h"

namespace VIM::VHDX {

// The writable table of 8-byte entries, a window of 2,048 of them.
class ImUint64AllocTable : public ImAllocTable {
 public:
  using ImAllocTable::ImAllocTable;
  using ImAllocTable::Init;
  virtual uint32_t Init(OMVL::IFile* file, uint64_t tableOffset, uint64_t entryCount);
};

class VhdxBat : public ImUint64AllocTable {
 public:
  using ImUint64AllocTable::ImUint64AllocTable;
  using ImUint64AllocTable::Init;
  ~VhdxBat() override;
  // The table's shape for a disk; false when it has none. Any output may
  // be null.
  static bool CalculateBatMetric(uint64_t diskSize, uint32_t blockSize, uint32_t logicalSectorSize,
                                 bool hasParent, uint64_t* totalEntries, uint64_t* payloadBlocks,
                                 uint64_t* sectorBitmapBlocks, uint64_t* chunkRatio);
  // The table of a disk at batOffset inside a region of batLength bytes;
  // VIM_E_BAD_ARGUMENT when the disk has no table or it leaves the region.
  virtual uint32_t Init(OMVL::IFile* file, uint64_t batOffset, uint64_t batLength,
                        uint64_t diskSize, uint32_t blockSize, uint32_t logicalSectorSize,
                        bool hasParent);
  uint32_t GetEntryForDataBlock(uint64_t block, BatTableEntry& entry);
  uint32_t SetEntryForDataBlock(uint64_t block, const BatTableEntry& entry);
  // In an image without a parent a sector bitmap entry must be empty.
  uint32_t GetEntryForSBBlock(uint64_t part, BatTableEntry& entry);
  // Only an image with a parent has sector bitmap blocks to enter.
  uint32_t SetEntryForSBBlock(uint64_t part, const BatTableEntry& entry);
  // Raw access by entry number.
  uint32_t GetEntryHelper(uint64_t number, BatTableEntry& entry);
  uint32_t SetEntryHelper(uint64_t number, const BatTableEntry& entry);
  // A new data block's entry, held in memory: it reads back at once and
  // reaches the file with the others at CommitDeferred. Each entry held
  // saves the flush and the logged write of its own that a block entered
  // at once costs. VIM_E_BAD_ARGUMENT when DeferredFull: commit first.
  uint32_t DeferEntryForDataBlock(uint64_t block, const BatTableEntry& entry);
  bool DeferredFull() const { return m_deferredCount >= kMaxDeferred; }
  bool HasDeferred() const { return m_deferredCount != 0; }
  // Writes the held entries, those of neighbouring blocks in one write of
  // the table's file (one logged change when that is the log's face). The
  // caller has made the data of their blocks durable before.
  uint32_t CommitDeferred();
  uint64_t GetDataBlockCount() const { return m_payloadBlocks; }
  uint64_t GetSectorBitmapBlockCount() const { return m_sectorBitmapBlocks; }
  uint64_t GetChunkRatio() const { return m_chunkRatio; }

 private:
  struct Deferred {
    uint64_t number;
    BatTableEntry entry;
  };
  // 4 GiB of new data at the smallest block size, in 64 KiB: a backup's
  // container of a few GiB is entered once, on close, and its data flushed
  // once, as a copy ends.
  static constexpr uint32_t kMaxDeferred = 4096;
  // Entries in one write: 63 log sectors, 64 once rounded out to whole
  // sectors, the most one logged change takes.
  static constexpr uint64_t kRunEntries = 63 * 512;

  Deferred* FindDeferred(uint64_t number);
  void DropDeferred(uint64_t number);
  // One write of the held entries [from, to) of one run.
  uint32_t WriteDeferredRun(uint32_t from, uint32_t to);

  Deferred* m_deferred = nullptr;  // kMaxDeferred slots once one is held
  uint32_t m_deferredCount = 0;
  uint64_t m_payloadBlocks = 0;
  uint64_t m_sectorBitmapBlocks = 0;
  uint64_t m_chunkRatio = 0;
  bool m_hasParent = false;
};

}  // namespace VIM::VHDX
