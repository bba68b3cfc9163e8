// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/imagemgm/src/vhdx/vhdxdatablock.h"

#include <algorithm>
#include <cstring>

#include "engine/api/imagemgm/vimerrors.h"
#include "engine/imagemgm/src/base/vimlog.h"

namespace VIM::VHDX {

namespace {
// Reads and writes the sectors of a VHDX disk through the blocks that hold them, giving a block
// space in the file when it is first written. ConcatenatedDataBlock splits a request at block
// borders and steers its single VhdxDataBlock from block to block. That one loads the block's
// table entry, decides by its state where the sectors come from, and leaves the file access to
// DataBlock, which knows only an offset and a capacity. New blocks follow a fixed order: space,
// data or cleared bits, then the table entry, so that an entry never points at something not yet
// prepared.
#define VIM_SOURCE "vhdxblocks"
}  // namespace

// The last block may be cut short by the end of the disk. With 100 sectors in blocks of 30, blocks
// 0 to 2 have 30, block 3 has 10, and block 4 lies outside and has 0.
uint64_t BlockAddressSpaceToDiskAddressSpaceConverter::GetBlockActualCapacity(uint64_t block,
                                                                              uint64_t total,
                                                                              uint32_t units) {
  if (units == 0 || block >= (total + units - 1) / units) return 0;
  return std::min<uint64_t>(units, total - block * units);
}

// ---- One block at a known place ----

uint32_t DataBlock::Init(ImFile* file, uint64_t offset, uint32_t capacity, uint32_t sectorSize) {
  // Only notes the place: nothing is read or checked against the file here, so the caller checks
  // the offset before.
  if (!file) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  m_file = file;
  m_offset = offset;
  m_capacity = capacity;
  m_sectorSize = sectorSize;
  return 0;
}

uint32_t DataBlock::Read(uint64_t sector, uint32_t count, void* buffer, uint32_t& got) {
  got = 0;
  // Compared by subtraction, so a huge sector number cannot wrap around and pass. The first test
  // keeps the subtraction from going below zero.
  if (sector > m_capacity || m_capacity - sector < count || !m_file || m_sectorSize == 0)
    return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  if (count == 0) return 0;
  if (const uint32_t rc =
          m_file->ReadBytes(m_offset + sector * m_sectorSize, buffer, count * m_sectorSize))
    return VIM_FAIL(m_log, rc);
  got = count;
  return 0;
}

uint32_t DataBlock::Write(uint64_t sector, uint32_t count, const void* buffer) {
  if (sector > m_capacity || m_capacity - sector < count) return VIM_E_BAD_ARGUMENT;
  if (const uint32_t rc =
          m_file->WriteBytes(m_offset + sector * m_sectorSize, buffer, count * m_sectorSize))
    return VIM_FAIL(m_log, rc);
  return 0;
}

// ---- The current block of the image ----

uint32_t VhdxDataBlock::Init(ImFile* file, IAllocater* allocator, VhdxBat* bat,
                             ConcatenatedSectorBitmap* bitmap, uint32_t capacity,
                             uint32_t sectorSize, bool hasParent, uint64_t firstBlock,
                             uint64_t totalSectors, const ReservedRanges* reserved) {
  // The sector bitmap may be null only without a parent, where no path below uses it.
  if (!file || !bat || !allocator || (hasParent && !bitmap) || sectorSize == 0 || capacity == 0 ||
      !reserved)
    return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  m_file = file;
  m_allocator = allocator;
  m_bat = bat;
  m_bitmap = bitmap;
  m_capacity = capacity;
  m_sectorSize = sectorSize;
  m_hasParent = hasParent;
  m_totalSectors = totalSectors;
  m_reserved = reserved;
  // Forced, because the first block may equal the number m_block already has, and its entry must
  // still be loaded.
  return SwitchToAnotherBlock(firstBlock, true);
}

// Run first by the methods that use the block, so one used before a successful Init fails with an
// error instead of following a null pointer.
uint32_t VhdxDataBlock::Check() const {
  if (!m_file || !m_bat || !m_allocator || (m_hasParent && !m_bitmap) || m_sectorSize == 0 ||
      m_capacity == 0)
    return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  return 0;
}

// Makes `block` the current one by loading its table entry. m_block and m_state are set last, so a
// switch refused for a bad entry leaves the former block current.
uint32_t VhdxDataBlock::SwitchToAnotherBlock(uint64_t block, bool force) {
  if (const uint32_t rc = Check()) return rc;
  // The loaded state is trusted while the block stays the same. Whoever changes the current
  // block's entry must therefore switch with force, as Enter and Unallocate do.
  if (block == m_block && !force) return 0;
  BatTableEntry entry{};
  if (const uint32_t rc = m_bat->GetEntryForDataBlock(block, entry)) return rc;
  uint32_t state = entry.State();
  // An image that stopped being a child (a detach cut before it made its
  // blocks whole) holds the whole block: it reads as present.
  if (state == PAYLOAD_BLOCK_PARTIALLY_PRESENT && !m_hasParent) state = PAYLOAD_BLOCK_FULLY_PRESENT;
  if (state == PAYLOAD_BLOCK_FULLY_PRESENT || state == PAYLOAD_BLOCK_PARTIALLY_PRESENT) {
    // Only the sectors the disk really has must lie inside the file, so an image that ends right
    // after a short last block still opens.
    const uint64_t bytes = BlockAddressSpaceToDiskAddressSpaceConverter::GetBlockActualCapacity(
                               block, m_totalSectors, m_capacity) *
                           m_sectorSize;
    uint64_t fileSize = 0;
    if (const uint32_t rc = m_file->GetSize(&fileSize)) return VIM_FAIL(m_log, rc);
    if (!m_reserved->Fits(entry.FileOffset(), bytes, fileSize))
      return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
    if (const uint32_t rc = DataBlock::Init(m_file, entry.FileOffset(), m_capacity, m_sectorSize))
      return rc;
  }
  m_block = block;
  m_state = state;
  return 0;
}

uint32_t VhdxDataBlock::TakeSpace(uint64_t* offset) {
  // New space at the end of the file, read as zeros until written.
  if (const uint32_t rc = m_allocator->Allocate(uint64_t{m_capacity} * m_sectorSize, offset, false))
    return rc;
  // The table entry gives a block's place in whole MiB, so any other offset could not be entered.
  if (*offset % kMiB != 0) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  return 0;
}

// Last step of giving the current block its space; data and bitmap bits must be written before. An
// entry held back needs no flush now, because CommitNewBlocks flushes once for all of them.
uint32_t VhdxDataBlock::Enter(uint32_t state, uint64_t offset) {
  const BatTableEntry entry = BatTableEntry::Make(state, offset);
  if (!m_holdNewBlocks) {
    // The data is on the disk before the entry that makes it the block's.
    if (const uint32_t rc = m_file->Flush()) return VIM_FAIL(m_log, rc);
    if (const uint32_t rc = m_bat->SetEntryForDataBlock(m_block, entry)) return rc;
  } else {
    // When no slot is free the held entries are written out first, which empties the list for this
    // one.
    if (m_bat->DeferredFull())
      if (const uint32_t rc = CommitNewBlocks()) return rc;
    if (const uint32_t rc = m_bat->DeferEntryForDataBlock(m_block, entry)) return rc;
  }
  // Loads the entry just made, from memory if it is held, so state and offset match the table
  // again.
  return SwitchToAnotherBlock(m_block, true);
}

// Has to run before the image is closed while new blocks are held; with none held it costs no
// flush. If the flush fails, the entries stay held and can be committed later.
uint32_t VhdxDataBlock::CommitNewBlocks() {
  if (!m_bat || !m_bat->HasDeferred()) return 0;
  // The data is on the disk before the entries that make it the blocks'.
  if (const uint32_t rc = m_file->Flush()) return VIM_FAIL(m_log, rc);
  return m_bat->CommitDeferred();
}

// Gives the current block space without writing data. In a child, `full` decides what the sectors
// then show: true makes them zeros that hide the parent, false leaves them reading from the parent
// until written.
uint32_t VhdxDataBlock::Allocate(bool full) {
  if (const uint32_t rc = Check()) return rc;
  if (m_state == PAYLOAD_BLOCK_FULLY_PRESENT || m_state == PAYLOAD_BLOCK_PARTIALLY_PRESENT)
    return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  uint64_t offset = 0;
  if (const uint32_t rc = TakeSpace(&offset)) return rc;
  const bool partly = m_hasParent && !full;
  if (partly) {
    // No sector of the new block is its own until written.
    const uint64_t real = BlockAddressSpaceToDiskAddressSpaceConverter::GetBlockActualCapacity(
        m_block, m_totalSectors, m_capacity);
    // Old bits may still be set from an earlier use of the block, and would pass off the new space
    // as its data. Only the real sectors are cleared, as the bitmap ends with the disk.
    if (const uint32_t rc = m_bitmap->SetBitSequence(FirstSector(), real, false)) return rc;
    if (const uint32_t rc = m_bitmap->FlushCache()) return rc;
  }
  return Enter(partly ? PAYLOAD_BLOCK_PARTIALLY_PRESENT : PAYLOAD_BLOCK_FULLY_PRESENT, offset);
}

// Afterwards the block is undefined and reads as zeros, in a child too: it does not fall back to
// the parent.
uint32_t VhdxDataBlock::Unallocate() {
  if (const uint32_t rc = Check()) return rc;
  if (m_state != PAYLOAD_BLOCK_FULLY_PRESENT && m_state != PAYLOAD_BLOCK_PARTIALLY_PRESENT)
    return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  BatTableEntry entry{};
  if (const uint32_t rc = m_bat->GetEntryForDataBlock(m_block, entry)) return rc;
  // The loaded block must still be where the table says, or the wrong space would be released.
  if (entry.FileOffset() != m_offset) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  if (const uint32_t rc = m_allocator->Free(m_offset, uint64_t{m_capacity} * m_sectorSize))
    return rc;
  if (const uint32_t rc =
          m_bat->SetEntryForDataBlock(m_block, BatTableEntry::Make(PAYLOAD_BLOCK_UNDEFINED, 0)))
    return rc;
  return SwitchToAnotherBlock(m_block, true);
}

// Success with `got` below `count` means that the sector after the last one read is not stored in
// this image. In a child that is the parent's to supply; without a parent, absent blocks are
// filled with zeros and count as read.
uint32_t VhdxDataBlock::Read(uint64_t sector, uint32_t count, void* buffer, uint32_t& got) {
  got = 0;
  if (const uint32_t rc = Check()) return rc;
  if (count == 0 || sector > m_capacity || m_capacity - sector < count)
    return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  switch (m_state) {
    case PAYLOAD_BLOCK_NOT_PRESENT:
      // Only a differencing image takes absent blocks from its parent.
      if (m_hasParent) return 0;
      [[fallthrough]];
    case PAYLOAD_BLOCK_UNDEFINED:
    case PAYLOAD_BLOCK_ZERO:
    case PAYLOAD_BLOCK_UNMAPPED:
      std::memset(buffer, 0, uint64_t{count} * m_sectorSize);
      got = count;
      return 0;
    case PAYLOAD_BLOCK_FULLY_PRESENT:
      return DataBlock::Read(sector, count, buffer, got);
    case PAYLOAD_BLOCK_PARTIALLY_PRESENT: {
      // The leading run of sectors whose bits are set.
      uint64_t stored = 0;
      if (const uint32_t rc = m_bitmap->LookupBit(FirstSector() + sector, count, false, stored))
        return rc;
      // If the first 3 of 8 sectors have their bits set, 3 are read; if the first bit is clear,
      // none are, even when later ones are set.
      return DataBlock::Read(sector, static_cast<uint32_t>(std::min<uint64_t>(stored, count)),
                             buffer, got);
    }
    default:
      return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  }
}

// Three ways, by state: a fully present block is overwritten in place, a partly present one also
// gets its bits set, and a block without space takes new space first.
uint32_t VhdxDataBlock::Write(uint64_t sector, uint32_t count, const void* buffer) {
  if (const uint32_t rc = Check()) return rc;
  if (count == 0 || sector > m_capacity || m_capacity - sector < count) return VIM_E_BAD_ARGUMENT;
  if (m_state == PAYLOAD_BLOCK_FULLY_PRESENT) return DataBlock::Write(sector, count, buffer);
  if (m_state == PAYLOAD_BLOCK_PARTIALLY_PRESENT) {
    if (const uint32_t rc = DataBlock::Write(sector, count, buffer)) return rc;
    uint64_t stored = 0;
    // Overwriting sectors that are already the block's own changes no bit, so the flush and the
    // bitmap write below are saved.
    if (const uint32_t rc = m_bitmap->LookupBit(FirstSector() + sector, count, false, stored))
      return rc;
    if (stored >= count) return 0;  // every sector the block's own already
    // Until their bits are set the sectors read from the parent as before.
    if (const uint32_t rc = m_file->Flush()) return VIM_FAIL(m_log, rc);
    if (const uint32_t rc = m_bitmap->SetBitSequence(FirstSector() + sector, count, true))
      return rc;
    return m_bitmap->FlushCache();
  }
  // Only a block whose sectors come from the parent becomes partly
  // present; one that read as zeros keeps reading zeros around the data
  // (new space reads zero), so it becomes fully present.
  const bool full = sector == 0 && count == m_capacity;
  // A short last block never counts as full, since its count stays below m_capacity. In a child it
  // becomes partly present, with all its real bits set.
  const bool partly = m_hasParent && m_state == PAYLOAD_BLOCK_NOT_PRESENT && !full;
  uint64_t offset = 0;
  if (const uint32_t rc = TakeSpace(&offset)) return rc;
  // Aims the file access at the new space while the table still knows nothing of it. If a later
  // step fails before Enter, the table keeps describing the block as before.
  if (const uint32_t rc = DataBlock::Init(m_file, offset, m_capacity, m_sectorSize)) return rc;
  if (const uint32_t rc = DataBlock::Write(sector, count, buffer)) return rc;
  if (partly) {
    // The block's bits say which sectors are its own before its entry
    // makes them count: only the written ones.
    const uint64_t real = BlockAddressSpaceToDiskAddressSpaceConverter::GetBlockActualCapacity(
        m_block, m_totalSectors, m_capacity);
    // Clear all, then set the written range: writing sectors 8 to 15 leaves just those 8 bits set,
    // whatever the bitmap held before.
    if (const uint32_t rc = m_bitmap->SetBitSequence(FirstSector(), real, false)) return rc;
    if (const uint32_t rc = m_bitmap->SetBitSequence(FirstSector() + sector, count, true))
      return rc;
    if (const uint32_t rc = m_bitmap->FlushCache()) return rc;
  }
  return Enter(partly ? PAYLOAD_BLOCK_PARTIALLY_PRESENT : PAYLOAD_BLOCK_FULLY_PRESENT, offset);
}

// ---- Every block as one range ----

uint32_t ConcatenatedDataBlock::Init(ImFile* file, IAllocater* allocator, VhdxBat* bat,
                                     ConcatenatedSectorBitmap* bitmap, uint32_t sectorsPerBlock,
                                     uint32_t sectorSize, uint64_t totalSectors, bool hasParent,
                                     uint64_t firstBlock, const ReservedRanges* reserved) {
  if (!file || !allocator || !bat || (hasParent && !bitmap) || sectorsPerBlock == 0 ||
      sectorSize == 0 || totalSectors == 0)
    return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  // Table, bitmap and disk size must agree, or a sector inside the disk could lead to an entry or
  // a bit that does not exist.
  if (bat->GetDataBlockCount() != (totalSectors + sectorsPerBlock - 1) / sectorsPerBlock)
    return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  if (bitmap && bitmap->GetCapacity() != totalSectors) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  if (const uint32_t rc = m_block.Init(file, allocator, bat, bitmap, sectorsPerBlock, sectorSize,
                                       hasParent, firstBlock, totalSectors, reserved))
    return rc;
  m_sectorsPerBlock = sectorsPerBlock;
  m_sectorSize = sectorSize;
  m_totalSectors = totalSectors;
  return 0;
}

uint64_t ConcatenatedDataBlock::GetNumberOfBlocks() {
  return m_sectorsPerBlock ? (m_totalSectors + m_sectorsPerBlock - 1) / m_sectorsPerBlock : 0;
}

// An empty request is refused as well. A range may end exactly at the disk's last sector.
uint32_t ConcatenatedDataBlock::CheckRange(uint64_t sector, uint32_t count) const {
  if (m_sectorsPerBlock == 0 || m_sectorSize == 0 || m_totalSectors == 0 || count == 0 ||
      sector > m_totalSectors || m_totalSectors - sector < count)
    return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  return 0;
}

// On an error `got` still counts the sectors read from the blocks before the failing one.
uint32_t ConcatenatedDataBlock::Read(uint64_t sector, uint32_t count, void* buffer, uint32_t& got) {
  got = 0;
  if (const uint32_t rc = CheckRange(sector, count)) return rc;
  auto* out = static_cast<uint8_t*>(buffer);
  while (got < count) {
    const uint64_t p = sector + got;
    if (const uint32_t rc = m_block.SwitchToAnotherBlock(p / m_sectorsPerBlock, false)) return rc;
    const auto o = static_cast<uint32_t>(p % m_sectorsPerBlock);
    // With 4,096 sectors per block, 10 sectors from 4,090 become 6 at the end of block 0 and 4 at
    // the start of block 1.
    const uint32_t n = std::min(m_sectorsPerBlock - o, count - got);
    uint32_t r = 0;
    if (const uint32_t rc = m_block.Read(o, n, out + uint64_t{got} * m_sectorSize, r)) return rc;
    got += r;
    // Stops at the first sector not stored here. Going on would leave a hole in the buffer that
    // `got` cannot express.
    if (r < n) break;
  }
  return 0;
}

// Unlike Read there is no short result: it succeeds whole or returns an error, and blocks written
// before the error keep their new data.
uint32_t ConcatenatedDataBlock::Write(uint64_t sector, uint32_t count, const void* buffer) {
  if (const uint32_t rc = CheckRange(sector, count)) return rc;
  const auto* in = static_cast<const uint8_t*>(buffer);
  for (uint32_t done = 0; done < count;) {
    const uint64_t p = sector + done;
    if (const uint32_t rc = m_block.SwitchToAnotherBlock(p / m_sectorsPerBlock, false)) return rc;
    const auto o = static_cast<uint32_t>(p % m_sectorsPerBlock);
    const uint32_t n = std::min(m_sectorsPerBlock - o, count - done);
    if (const uint32_t rc = m_block.Write(o, n, in + uint64_t{done} * m_sectorSize)) return rc;
    done += n;
  }
  return 0;
}

}  // namespace VIM::VHDX

#undef VIM_SOURCE
