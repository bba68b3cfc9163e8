// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/imagemgm/src/vhd/vhdextent.h"

#include <algorithm>
#include <cstring>

#include "engine/api/imagemgm/vimerrors.h"
#include "engine/imagemgm/src/base/vimlog.h"
#include "engine/imagemgm/src/vhd/vhdformat.h"

namespace VIM {

namespace {

// Reads and writes the sectors of a sparse VHD, block by block, through an allocation table and a
// sector bitmap in front of each block's data. Data goes to the file during Write, while changed
// bitmaps, new table entries and the end footer wait in memory until Settle. Settle flushes the
// data before it writes what names it, so after a cut the metadata does not point at data that
// never arrived. Lookups have to ask the waiting entries and bitmaps before the file, whose copies
// may be older. New blocks are placed at m_tail->dataEnd, which the owning disk shares.
#define VIM_SOURCE "vhd/vhdextent"
constexpr uint32_t kExtentSector = 512;
// Data written while its bitmaps and entries wait: past this much they are
// settled. A cut loses at most so much of the last writes.
constexpr uint64_t kSettleBytes = 64u << 20;
// New blocks whose entries may wait at once.
constexpr uint32_t kStagedBlocks = 8192;
// Room for the changed bitmaps of blocks on the disk.
constexpr uint32_t kStagedBitmaps = 64;
// Caps the memory when bitmaps are large: 64 slots of 128 KiB would take 8 MiB, so just 32 are
// made.
constexpr uint64_t kStagedBitmapBytes = 4u << 20;
// New blocks' bitmaps and data gathered into one write.
constexpr uint32_t kGatheredBytes = 4u << 20;

// The highest bit of a byte is the first sector: sector 10 is bit 0x20 of byte 1.
bool Bit(const uint8_t* bitmap, uint32_t i) { return bitmap[i / 8] & (0x80 >> (i % 8)); }

}  // namespace

// Counts the bits from `first` up to the nearest one equal to value, or returns count if there is
// none. For the byte 0xF0 from bit 0, looking for 0 gives 4 and looking for 1 gives 0.
uint32_t ScanBitmap(const uint8_t* bitmap, uint32_t first, uint32_t count, uint8_t value) {
  if (!bitmap || count == 0) return 0;
  const bool want = value != 0;
  for (uint32_t i = 0; i < count; ++i)
    if (Bit(bitmap, first + i) == want) return i;
  return count;
}

void SetBitmap(uint8_t* bitmap, uint32_t first, uint32_t count, uint8_t value) {
  if (!bitmap || count == 0) return;
  for (uint32_t i = first; i < first + count; ++i) {
    const uint8_t mask = static_cast<uint8_t>(0x80 >> (i % 8));
    if (value)
      bitmap[i / 8] |= mask;
    else
      bitmap[i / 8] &= static_cast<uint8_t>(~mask);
  }
}

// Frees memory without calling Settle, so the owner settles first; ImDiskVhd does it in
// CloseInternal. Open may have stopped half-way, hence the null checks.
ImExtentVhd::~ImExtentVhd() {
  if (m_bitmap) m_mm->Free(m_bitmap);
  if (m_bitmapBlock) m_mm->Free(m_bitmapBlock);
  if (m_bitmapSector) m_mm->Free(m_bitmapSector);
  if (m_bitmaps) m_mm->Free(m_bitmaps);
  delete m_gathered;
  delete m_staged;
  delete m_table;
}

// Sizes the buffers from the block size and attaches the table. m_tail's dataEnd and metadataEnd
// must be set by then, as entries are checked against them. m_file is set after every step that
// can fail, and Read and Write refuse to run without it.
uint32_t ImExtentVhd::Open(ImFile* file, uint64_t tableOffset, uint32_t entries,
                           uint32_t blockBytes) {
  if (!file || blockBytes == 0 || blockBytes % kExtentSector != 0 || blockBytes > kVhdMaxBlockBytes)
    return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  m_sectorsPerBlock = blockBytes / kExtentSector;
  m_bitmapSectors = VhdBitmapSectors(m_sectorsPerBlock);
  const uint64_t bitmapBytes = uint64_t{m_bitmapSectors} * kExtentSector;
  // A 2 MiB block has 4096 sectors and a one-sector bitmap, so the cap of 64 slots applies. At
  // least one slot is kept however large the bitmap, or StageBitmap would have nowhere to put it.
  m_bitmapCapacity = static_cast<uint32_t>(
      std::max<uint64_t>(1, std::min<uint64_t>(kStagedBitmaps, kStagedBitmapBytes / bitmapBytes)));
  m_bitmap = static_cast<uint8_t*>(AllocZeroed(m_mm, bitmapBytes));
  m_bitmapBlock = static_cast<uint64_t*>(AllocZeroed(m_mm, m_bitmapCapacity * sizeof(uint64_t)));
  m_bitmapSector = static_cast<uint32_t*>(AllocZeroed(m_mm, m_bitmapCapacity * sizeof(uint32_t)));
  m_bitmaps = static_cast<uint8_t*>(AllocZeroed(m_mm, m_bitmapCapacity * bitmapBytes));
  m_table = new (m_mm) ImDWORDAllocTable(m_mm, m_log);
  m_staged = new (m_mm) ImStagedEntries(m_mm, m_log);
  m_gathered = new (m_mm) ImGatheredWrites(m_mm, m_log);
  if (!m_bitmap || !m_bitmapBlock || !m_bitmapSector || !m_bitmaps || !m_table || !m_staged ||
      !m_gathered)
    return VIM_FAIL(m_log, VIM_E_NO_MEMORY);
  if (const uint32_t rc = m_table->Init(file, tableOffset, entries)) return VIM_FAIL(m_log, rc);
  if (const uint32_t rc = m_staged->Init(m_table, 4, kStagedBlocks)) return VIM_FAIL(m_log, rc);
  if (const uint32_t rc = m_gathered->Init(file, kGatheredBytes)) return VIM_FAIL(m_log, rc);
  m_file = file;
  m_entries = entries;
  // No block has this number, since the entry count is 32 bits wide; it marks m_bitmap as holding
  // no block.
  m_cached = UINT64_MAX;
  m_fileEnd = m_tail->dataEnd + m_tail->footerLength;
  return 0;
}

// Gives the sector where a block's bitmap starts, or kVhdUnallocated, which is a success and not
// an error. Waiting entries are asked first, because the table in the file does not know new
// blocks until Settle.
uint32_t ImExtentVhd::Entry(uint64_t block, uint32_t* sector) {
  if (block >= m_entries) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  uint8_t raw[4];
  if (!m_staged->Find(block, raw))
    if (const uint32_t rc = m_table->Read(block, raw)) return VIM_FAIL(m_log, rc);
  *sector = be::u32(raw);
  if (*sector == kVhdUnallocated) return 0;
  // A block must lie whole between the headers and the footer: anything
  // else would read or overwrite the image's own structures.
  const uint64_t start = uint64_t{*sector} * kExtentSector;
  if (start < m_tail->metadataEnd || start + BlockBytes() > m_tail->dataEnd)
    return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
  return 0;
}

// Returns m_bitmapCount when the block has no slot, which is also the index of the next free one.
uint32_t ImExtentVhd::FindStagedBitmap(uint64_t block) const {
  for (uint32_t i = 0; i < m_bitmapCount; ++i)
    if (m_bitmapBlock[i] == block) return i;
  return m_bitmapCount;
}

uint32_t ImExtentVhd::LoadBitmap(uint64_t block, uint32_t sector) {
  if (m_cached == block) return 0;
  // Cleared before the buffer is touched, so a failed read does not leave half a bitmap that
  // passes for a block's.
  m_cached = UINT64_MAX;
  const uint64_t bytes = uint64_t{m_bitmapSectors} * kExtentSector;
  const uint32_t slot = FindStagedBitmap(block);
  // A waiting bitmap is newer than the one in the file, which still lacks the bits set since the
  // last Settle.
  if (slot < m_bitmapCount) {
    std::memcpy(m_bitmap, m_bitmaps + slot * bytes, bytes);
  } else if (const uint32_t rc = m_file->ReadBytes(uint64_t{sector} * kExtentSector, m_bitmap,
                                                   static_cast<uint32_t>(bytes))) {
    return VIM_FAIL(m_log, rc);
  }
  m_cached = block;
  return 0;
}

// The data follows the bitmap. With a block at sector 10, one bitmap sector and offset 3, reading
// starts at sector 14, byte 7168.
uint32_t ImExtentVhd::ReadStored(uint32_t sector, uint32_t offset, uint32_t count,
                                 uint8_t* buffer) {
  return m_file->ReadBytes((uint64_t{sector} + m_bitmapSectors + offset) * kExtentSector, buffer,
                           count * kExtentSector);
}

// Fills the buffer from this image where sectors are stored, and from the parent or with zeros
// where they are not. *flags starts at 1 and bit 0 is cleared once a sector comes from this image,
// so 1 at the end means that nothing was stored here.
uint32_t ImExtentVhd::Read(uint64_t first, uint32_t count, void* buffer, uint32_t* flags) {
  if (!m_file || !buffer || m_sectorsPerBlock == 0) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  uint32_t local = 0;
  if (!flags) flags = &local;
  *flags = 1;
  VimDisk* parent = m_disk->GetParent();
  if (parent) {
    // The parent is read in 512-byte sectors: one of another sector size
    // would fill the buffer by its own count.
    VimInfo info{};
    parent->GetInfo(&info);
    if (info.sectorSize != kExtentSector) return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
  }
  auto* out = static_cast<uint8_t*>(buffer);
  // An absent run: the parent's sectors, or zeros.
  auto absent = [&](uint64_t at, uint32_t n, uint8_t* to) -> uint32_t {
    if (!parent) {
      std::memset(to, 0, size_t{n} * kExtentSector);
      return 0;
    }
    const uint32_t rc = parent->Read(at, n, to);
    return rc ? VIM_FAIL(m_log, rc) : 0;
  };
  return ForEachBlockPiece(first, count, m_sectorsPerBlock, [&](const BlockPiece& b) -> uint32_t {
    uint8_t* to = out + size_t{b.done} * kExtentSector;
    uint32_t sector = 0;
    if (const uint32_t rc = Entry(b.block, &sector)) return rc;
    if (sector == kVhdUnallocated) return absent(b.at, b.count, to);
    if (const uint32_t rc = LoadBitmap(b.block, sector)) return rc;
    for (uint32_t p = 0; p < b.count;) {
      const bool stored = Bit(m_bitmap, b.offset + p);
      // Looks for the first bit of the opposite state, so each run is read with one call: bits 1 1
      // 1 0 0 give a stored run of 3 and an absent run of 2. The bit at p has the state itself, so
      // a run is at least 1 and the loop moves on.
      const uint32_t run = ScanBitmap(m_bitmap, b.offset + p, b.count - p, stored ? 0 : 1);
      uint8_t* runTo = to + size_t{p} * kExtentSector;
      uint32_t rc = 0;
      if (stored) {
        *flags &= ~1u;
        rc = ReadStored(sector, b.offset + p, run, runTo);
        if (rc) rc = VIM_FAIL(m_log, rc);
      } else {
        rc = absent(b.at + p, run, runTo);
      }
      if (rc) return rc;
      p += run;
    }
    return 0;
  });
}

// Grows the file once for the blocks the rest of the write will add, instead of once per block:
// for three new blocks the first call makes room and the next two return at once. `end` is the
// sector after the last one written. Afterwards the end of the file holds no footer until Settle;
// ReadFooter would use the copy at byte 0.
uint32_t ImExtentVhd::MakeRoom(uint64_t block, uint64_t end) {
  const uint64_t need = m_tail->dataEnd + BlockBytes() + m_tail->footerLength;
  if (m_fileEnd >= need) return 0;
  // The new blocks the rest of the write places, as many as may wait.
  uint64_t fresh = 0;
  // With 4096 sectors a block, an end of 8192 gives block 1, as sector 8192 is not itself written.
  const uint64_t last = (end - 1) / m_sectorsPerBlock;
  for (uint64_t b = block; b <= last && fresh < m_staged->Room(); ++b) {
    uint32_t sector = 0;
    if (const uint32_t rc = Entry(b, &sector)) return rc;
    if (sector == kVhdUnallocated) ++fresh;
  }
  const uint64_t size = m_tail->dataEnd + fresh * BlockBytes() + m_tail->footerLength;
  if (const uint32_t rc = m_file->SetSize(size)) return VIM_FAIL(m_log, rc);
  m_fileEnd = size;
  return 0;
}

uint32_t ImExtentVhd::WriteNewBlock(const BlockPiece& b, const uint8_t* data, uint64_t end) {
  // Settling here empties the list of waiting entries, so that Stage below finds room.
  if (m_staged->Room() == 0)
    if (const uint32_t rc = Settle()) return rc;
  // The block starts where the end footer stood. Its place has to be a whole sector whose number
  // fits an entry and differs from the unallocated mark.
  const uint64_t place = m_tail->dataEnd;
  if (place % kExtentSector != 0 || place / kExtentSector >= kVhdUnallocated)
    return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
  if (const uint32_t rc = MakeRoom(b.block, end)) return rc;
  // Nothing on the disk names the block yet: its bitmap goes with its data.
  m_cached = UINT64_MAX;
  std::memset(m_bitmap, 0, size_t{m_bitmapSectors} * kExtentSector);
  // Just the written sectors are marked. The others still read from the parent or as zeros, so
  // their part of the data area needs no filling.
  SetBitmap(m_bitmap, b.offset, b.count, 1);
  if (const uint32_t rc = m_gathered->Write(place, m_bitmap, m_bitmapSectors * kExtentSector))
    return VIM_FAIL(m_log, rc);
  if (const uint32_t rc =
          m_gathered->Write(place + (uint64_t{m_bitmapSectors} + b.offset) * kExtentSector, data,
                            b.count * kExtentSector))
    return VIM_FAIL(m_log, rc);
  uint8_t raw[4];
  be::put<uint32_t>(raw, static_cast<uint32_t>(place / kExtentSector));
  if (!m_staged->Stage(b.block, raw)) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  // State moves on after the entry is staged: an earlier error leaves dataEnd unchanged, and the
  // next new block takes the same place.
  m_cached = b.block;
  m_tail->dataEnd += BlockBytes();
  // The old footer has been overwritten or left inside the data, so Settle owes a new one at the
  // new end.
  m_footerDue = true;
  m_waiting += uint64_t{b.count} * kExtentSector;
  return 0;
}

uint32_t ImExtentVhd::StageBitmap(uint64_t block, uint32_t sector) {
  const uint64_t bytes = uint64_t{m_bitmapSectors} * kExtentSector;
  // A block that already waits reuses its slot, so many small writes to it cost one bitmap write
  // at Settle.
  uint32_t slot = FindStagedBitmap(block);
  if (slot == m_bitmapCount) {
    if (m_bitmapCount == m_bitmapCapacity)
      // The data just written is flushed with the rest before the bitmaps
      // that wait go out; this one waits after them.
      if (const uint32_t rc = Settle()) return rc;
    // Settle resets the count to 0, so the slot is taken after it. m_bitmap still holds this
    // block's bits, as Settle writes from m_bitmaps.
    slot = m_bitmapCount++;
    m_bitmapBlock[slot] = block;
    m_bitmapSector[slot] = sector;
  }
  std::memcpy(m_bitmaps + slot * bytes, m_bitmap, bytes);
  return 0;
}

uint32_t ImExtentVhd::WriteStoredBlock(uint64_t block, uint32_t sector, uint32_t offset,
                                       uint32_t count, const uint8_t* data) {
  // What was gathered for earlier blocks goes out first, so that LoadBitmap below reads a file
  // that has it.
  if (const uint32_t rc = m_gathered->WriteOut()) return VIM_FAIL(m_log, rc);
  // The data first: until a bit or an entry names it, nobody reads it.
  if (const uint32_t rc =
          m_file->WriteBytes((uint64_t{sector} + m_bitmapSectors + offset) * kExtentSector, data,
                             count * kExtentSector))
    return VIM_FAIL(m_log, rc);
  if (const uint32_t rc = LoadBitmap(block, sector)) return rc;
  // Overwriting sectors that are already stored changes no metadata, so nothing has to wait and
  // m_waiting does not grow.
  if (ScanBitmap(m_bitmap, offset, count, 0) == count) return 0;  // every bit set already
  SetBitmap(m_bitmap, offset, count, 1);
  m_waiting += uint64_t{count} * kExtentSector;
  uint8_t raw[4];
  if (!m_staged->Find(block, raw)) return StageBitmap(block, sector);
  // A block whose entry waits is nobody's on the disk yet: its bitmap may
  // change there at once.
  if (const uint32_t rc = m_file->WriteBytes(uint64_t{sector} * kExtentSector, m_bitmap,
                                             m_bitmapSectors * kExtentSector)) {
    // The buffer has bits that the file may lack. Forgetting it makes the next access read the
    // bitmap again.
    m_cached = UINT64_MAX;
    return VIM_FAIL(m_log, rc);
  }
  return 0;
}

// Walks the range block by block: stored blocks are written in place, absent ones are added at the
// data end. Without VIM_WRITE_DATA nothing is done and 0 is returned; without VIM_WRITE_RECORD an
// absent block is an error, so no block is allocated.
uint32_t ImExtentVhd::Write(uint64_t first, uint32_t count, const void* data, uint32_t flags) {
  if (!m_file || !data || !m_tail->footer || m_sectorsPerBlock == 0)
    return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  if (!(flags & VIM_WRITE_DATA)) return 0;
  const bool record = flags & VIM_WRITE_RECORD;
  const auto* in = static_cast<const uint8_t*>(data);
  const uint32_t walked =
      ForEachBlockPiece(first, count, m_sectorsPerBlock, [&](const BlockPiece& b) -> uint32_t {
        uint32_t sector = 0;
        if (const uint32_t rc = Entry(b.block, &sector)) return rc;
        const uint8_t* from = in + size_t{b.done} * kExtentSector;
        if (sector != kVhdUnallocated)
          return WriteStoredBlock(b.block, sector, b.offset, b.count, from);
        if (!record) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
        return WriteNewBlock(b, from, first + count);
      });
  // What was gathered goes out whether or not the walk finished: a new
  // block staged without its bitmap on the disk would read as absent.
  const uint32_t gathered = m_gathered->WriteOut();
  if (walked != 0) return walked;
  if (gathered != 0) return VIM_FAIL(m_log, gathered);
  // A long run of writes settles itself once 64 MiB of newly named data waits.
  return m_waiting >= kSettleBytes ? Settle() : 0;
}

// Brings the waiting metadata to the disk in order: data, flush, bitmaps and entries, footer,
// flush. State is cleared step by step after each success, so a call after an error tries the rest
// again. It can run on an extent whose Open failed.
uint32_t ImExtentVhd::Settle() {
  if (m_gathered)
    if (const uint32_t rc = m_gathered->WriteOut()) return VIM_FAIL(m_log, rc);
  // With no metadata waiting it returns without a flush; InternalCommit does its own.
  if (!m_file || (m_staged->Empty() && m_bitmapCount == 0 && !m_footerDue)) {
    m_waiting = 0;
    return 0;
  }
  // The data on the disk first, then what names it: the bitmaps of blocks
  // on the disk and the new blocks' entries; last the footer behind them.
  if (const uint32_t rc = m_file->Flush()) return VIM_FAIL(m_log, rc);
  const uint64_t bytes = uint64_t{m_bitmapSectors} * kExtentSector;
  for (uint32_t i = 0; i < m_bitmapCount; ++i)
    if (const uint32_t rc = m_file->WriteBytes(uint64_t{m_bitmapSector[i]} * kExtentSector,
                                               m_bitmaps + i * bytes, static_cast<uint32_t>(bytes)))
      return VIM_FAIL(m_log, rc);
  m_bitmapCount = 0;
  if (const uint32_t rc = m_staged->WriteOut()) return rc;
  if (m_footerDue) {
    const uint64_t end = m_tail->dataEnd + m_tail->footerLength;
    // Cuts off room that MakeRoom added and no block took, so the footer ends the file exactly.
    if (m_fileEnd != end)
      if (const uint32_t rc = m_file->SetSize(end)) return VIM_FAIL(m_log, rc);
    m_fileEnd = end;
    if (const uint32_t rc =
            m_file->WriteBytes(m_tail->dataEnd, m_tail->footer, m_tail->footerLength))
      return VIM_FAIL(m_log, rc);
    m_footerDue = false;
  }
  if (const uint32_t rc = m_file->Flush()) return VIM_FAIL(m_log, rc);
  m_waiting = 0;
  return 0;
}

// Tells whether the sector at offset is stored in this image, and for how many sectors up to the
// block's end that stays so; the parent is not asked. With sectors 0 to 7 of 4096 stored, offset 0
// gives 8 and true, offset 8 gives 4088 and false. Either output may be null.
uint32_t ImExtentVhd::GetBlockAllocRange(uint64_t block, uint32_t offset, uint32_t* sectors,
                                         bool* allocated) {
  const uint32_t s = GetBlockSize();
  if (offset >= s) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  uint32_t sector = 0;
  if (const uint32_t rc = Entry(block, &sector)) return rc;
  bool isAllocated = false;
  uint32_t run = s - offset;
  if (sector != kVhdUnallocated) {
    if (const uint32_t rc = LoadBitmap(block, sector)) return rc;
    run = ScanBitmap(m_bitmap, offset, s - offset, 1);
    // A zero run means the first sector itself is stored, so the scan is repeated for the end of
    // the stored run.
    if (run == 0) {
      isAllocated = true;
      run = ScanBitmap(m_bitmap, offset, s - offset, 0);
    }
  }
  if (sectors) *sectors = run;
  if (allocated) *allocated = isAllocated;
  return 0;
}

}  // namespace VIM

#undef VIM_SOURCE
